/*
 * Exercises the sale store from insert to load, and the later updates that void a sale or mark it
 * synced. Most tests build a SaleRecord from the sample helpers, write it with insert_sale, and
 * compare what load_sale returns with the record or with an adjusted copy of it. Other tests
 * change the tables through raw SQL to reach states that an insert would not produce. Tests that
 * repeat an insert or damage a row wrap each round in a savepoint or transaction, so that rounds
 * do not affect one another. The quantity parser is tested last, without a database.
 */
#include "db/sales.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/rows.hpp"
#include "tests/support/sales_fixture.hpp"

namespace {

namespace sales = repo::sales;
using testing_support::sample_line;
using testing_support::sample_payment;
using testing_support::sample_sale;

constexpr std::string_view SALE = "0192f0a0-0000-7000-8000-00000000c001";

class SalesStore : public testing_support::SalesStoreTest {
 protected:
  // A sale with two lines, two payments, a redemption and two promotions.
  SaleRecord full_sale() {
    SaleRecord sale = sample_sale(SALE, "NRB-000042");
    // Lines, payments and promotions are listed with position 2 ahead of position 1, so a load
    // that returned them in insertion order would not match as_stored.
    sale.lines = {sample_line(SALE, "line-b", 2), sample_line(SALE, "line-a", 1)};
    // Index 0 is line-b, at position 2. It carries a fractional quantity, a negative stock
    // quantity and an empty package list, while line-a covers the absent item and tax.
    sale.lines[0].quantity = {1500};
    sale.lines[0].stock_quantity = {-1000};
    sale.lines[0].package_items.clear();
    sale.lines[1].item_uuid.reset();
    sale.lines[1].tax_cents.reset();
    sale.payments = {sample_payment(SALE, "pay-2", 2, pricing::PaymentMethod::Account, 3'000),
                     sample_payment(SALE, "pay-1", 1, pricing::PaymentMethod::MpesaStk, 6'000)};
    // A pending account payment with no tendered amount covers the empty column beside the
    // ordinary payment at position 1.
    sale.payments[0].status = TenderStatus::Pending;
    sale.payments[0].tendered_cents.reset();
    sale.redemptions = {SaleRedemptionRow{.uuid = "red-1",
                                          .sale_uuid = std::string(SALE),
                                          .reward_uuid = "reward-1",
                                          .stamp_progress_uuid = std::nullopt,
                                          .title = "Free coffee",
                                          .kind = "free_item",
                                          .line_position = 1,
                                          .discount_cents = 50,
                                          .points_spent = 40,
                                          .redeemed_offline = true}};
    sale.promotions = {SalePromotionRow{std::string(SALE), 2, "promo-2", "Two for one", 1, 200},
                       SalePromotionRow{std::string(SALE), 1, "promo-1", "Bundle", 3, 100}};
    return sale;
  }

  void insert(const SaleRecord& sale) {
    auto r = sales::insert_sale(conn, sale);
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  SaleRecord load(std::string_view key) {
    auto loaded = sales::load_sale(conn, key);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded with
    // EXPECT and an empty record is returned. Comparisons in the caller may then fail as a
    // consequence.
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_TRUE(loaded.has_value() && loaded->has_value()) << key;
    return loaded.has_value() && loaded->has_value() ? **loaded : SaleRecord{};
  }

  std::string text_of(std::string_view sql) {
    // The first column must come back as text, so a query for a number has to convert it in SQL.
    auto v = repo::query_one_row(conn, sql, [](const db::Statement& s) { return db::read_column<std::string>(s, 0); });
    EXPECT_TRUE(v.has_value() && v->has_value()) << sql;
    return v.has_value() && v->has_value() ? **v : std::string();
  }

  void exec(std::string_view sql) {
    auto r = conn.execute(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

// What a stored sale reads back as: parts in position order, nothing of the void or the sync stored.
SaleRecord as_stored(SaleRecord sale) {
  // Generic because lines, payments and promotions are different types that share a position
  // member. Redemptions are not sorted, which is enough while full_sale has just one.
  auto by_position = [](const auto& a, const auto& b) { return a.position < b.position; };
  std::ranges::sort(sale.lines, by_position);
  std::ranges::sort(sale.payments, by_position);
  std::ranges::sort(sale.promotions, by_position);
  return sale;
}

TEST_F(SalesStore, StoredSaleLoadsBackWholeWithPartsInPositionOrder) {
  SaleRecord sale = full_sale();
  insert(sale);
  EXPECT_EQ(load(SALE), as_stored(sale));
}

TEST_F(SalesStore, VoidAndServerAnswerFieldsOfTheRecordAreNotStored) {
  SaleRecord sale = sample_sale(SALE, "NRB-000042");
  sale.header.status = SaleStatus::Voided;
  sale.header.voided_at = 5;
  sale.header.void_reason = "mistake";
  sale.header.voided_by_staff_uuid = "manager-1";
  sale.header.server_receipt_code = "R1";
  sale.header.server_receipt_url = "https://r.example.test/1";
  sale.header.points_awarded = 9;
  sale.header.synced_at = 6;
  insert(sale);

  // The status is not reset here: insert_sale stores Voided as given but drops the details of the
  // void. Those columns are filled by void_sale, and the server's answers by mark_sale_synced.
  SaleHeader expected = sale.header;
  expected.voided_at.reset();
  expected.void_reason.reset();
  expected.voided_by_staff_uuid.reset();
  expected.server_receipt_code.reset();
  expected.server_receipt_url.reset();
  expected.points_awarded.reset();
  expected.synced_at.reset();
  EXPECT_EQ(load(SALE).header, expected);
}

TEST_F(SalesStore, SaleWithoutPaymentsRedemptionsOrPromotionsLoadsWithEmptyLists) {
  SaleRecord sale = sample_sale(SALE, "NRB-000042");
  sale.lines = {sample_line(SALE, "line-a", 1)};
  // An absent payment method must load as absent, not as an error like the unknown names in
  // UnreadableStoredValuesFailTheLoad.
  sale.header.payment_method.reset();
  insert(sale);

  const SaleRecord loaded = load(SALE);
  EXPECT_EQ(loaded, sale);
  EXPECT_TRUE(loaded.payments.empty());
  EXPECT_TRUE(loaded.redemptions.empty());
  EXPECT_TRUE(loaded.promotions.empty());
  // Joining the count to an empty string turns the integer into text, which text_of needs.
  EXPECT_EQ(text_of("SELECT count(*) || '' FROM sale_payments"), "0");
}

TEST_F(SalesStore, QuantitiesAreStoredWithThreeDecimals) {
  struct Case {
    std::int64_t thousandths;
    std::string_view stored;
  };
  // The value -5 guards the sign when the whole part is zero: it must be stored as -0.005, since a
  // sign taken from the whole part alone would be lost.
  const Case cases[] = {{1500, "1.500"}, {-1000, "-1.000"}, {250, "0.250"}, {0, "0.000"}, {-5, "-0.005"}};
  SaleRecord sale = sample_sale(SALE, "NRB-000042");
  std::int64_t position = 0;
  for (const Case& c : cases) {
    ++position;
    SaleLineRow line = sample_line(SALE, "line-" + std::to_string(position), position);
    line.quantity = {c.thousandths};
    // Doubling makes the two quantities differ in every case but zero, so swapped columns would be
    // noticed.
    line.stock_quantity = {c.thousandths * 2};
    sale.lines.push_back(line);
  }
  insert(sale);

  const SaleRecord loaded = load(SALE);
  ASSERT_EQ(loaded.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Positions were numbered from 1 while the loop index starts at 0, so case 0 is looked up at
    // position 1.
    const std::string where = " FROM sale_lines WHERE position = " + std::to_string(i + 1);
    EXPECT_EQ(text_of("SELECT quantity" + where), cases[i].stored);
    EXPECT_EQ(loaded.lines[i].quantity.thousandths, cases[i].thousandths);
    EXPECT_EQ(loaded.lines[i].stock_quantity.thousandths, cases[i].thousandths * 2);
  }
}

TEST_F(SalesStore, LoadsByReceiptNumberAsByUuid) {
  insert(full_sale());
  SaleRecord other = sample_sale("0192f0a0-0000-7000-8000-00000000c002", "NRB-000043");
  other.lines = {sample_line(other.header.uuid, "line-other", 1)};
  insert(other);

  // One function takes either key. Comparing both loads of the same sale shows that the receipt
  // number brings back the parts too, not just the header.
  EXPECT_EQ(load("NRB-000042"), load(SALE));
  EXPECT_EQ(load("NRB-000043"), other);
  // An unknown key is a successful load with nothing inside; an error is kept for reads that fail.
  auto missing = sales::load_sale(conn, "NRB-999999");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(SalesStore, DamagedPackageListLoadsAsEmpty) {
  SaleRecord sale = sample_sale(SALE, "NRB-000042");
  sale.lines = {sample_line(SALE, "line-a", 1)};
  insert(sale);
  // Pins the exact JSON text, including key order and the lack of spaces, so a change in how
  // packages are written shows up here even if loading still works.
  EXPECT_EQ(
      text_of("SELECT package_items FROM sale_lines"),
      R"([{"service_id":9,"service_uuid":"service-1","name":"Wash","quantity":2,"vehicle_types":["car","van"]}])");

  // The three texts fail at different depths: not JSON at all, JSON that is not an array, and an
  // array whose entry lacks most fields. Each gives an empty list while the rest of the sale still
  // loads, unlike the damaged values in the next test.
  for (std::string_view stored : {"not json", "{}", "[{\"quantity\":1}]"}) {
    auto r = conn.execute("UPDATE sale_lines SET package_items = ?1", stored);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(load(SALE).lines.at(0).package_items.empty()) << stored;
  }
}

TEST_F(SalesStore, UnreadableStoredValuesFailTheLoad) {
  struct Case {
    std::string_view damage;
    std::string_view message;
  };
  // Expected messages name the kind of value and repeat the stored text. Method names are matched
  // by case, so Cash is refused, and an empty quantity is refused rather than read as zero.
  const Case cases[] = {
      {"UPDATE sales SET payment_method = 'bitcoin'", "stored data is invalid: payment method bitcoin"},
      {"UPDATE sales SET payment_method = 'Cash'", "stored data is invalid: payment method Cash"},
      {"UPDATE sale_payments SET method = 'bitcoin' WHERE uuid = 'pay-2'",
       "stored data is invalid: payment method bitcoin"},
      {"UPDATE sale_lines SET quantity = 'abc' WHERE uuid = 'line-b'",
       "stored data is invalid: quantity abc: not a number: abc"},
      {"UPDATE sale_lines SET stock_quantity = '' WHERE uuid = 'line-a'",
       "stored data is invalid: quantity : not a number: "},
      // The CHECK constraints keep these out; a database written by other means may still hold them.
      {"UPDATE sales SET status = 'refunded'", "stored data is invalid: sale status refunded"},
      {"UPDATE sale_payments SET status = 'failed' WHERE uuid = 'pay-1'",
       "stored data is invalid: tender status failed"},
  };
  insert(full_sale());
  for (const Case& c : cases) {
    // Every case damages the same stored sale, so the savepoint lets the next one start from whole
    // data. Otherwise the first damaged column would keep deciding the error.
    exec("SAVEPOINT damage");
    auto damaged = conn.execute_batch("PRAGMA ignore_check_constraints = ON; " + std::string(c.damage) +
                                      "; PRAGMA ignore_check_constraints = OFF");
    ASSERT_TRUE(damaged.has_value()) << damaged.error().message();
    auto loaded = sales::load_sale(conn, SALE);
    ASSERT_FALSE(loaded.has_value()) << c.damage;
    EXPECT_TRUE(loaded.error().is<db::dberr::InvalidData>());
    EXPECT_EQ(loaded.error().message(), c.message);
    exec("ROLLBACK TO damage");
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it.
    exec("RELEASE damage");
  }
  EXPECT_EQ(load(SALE), as_stored(full_sale()));
}

TEST_F(SalesStore, VoidSetsStatusAndVoidColumns) {
  insert(sample_sale(SALE, "NRB-000042"));
  ASSERT_TRUE(sales::void_sale(conn, SALE, 77, "wrong item", "manager-2").has_value());

  const SaleHeader h = load(SALE).header;
  EXPECT_EQ(h.status, SaleStatus::Voided);
  EXPECT_EQ(h.voided_at, 77);
  EXPECT_EQ(h.void_reason, "wrong item");
  EXPECT_EQ(h.voided_by_staff_uuid, "manager-2");
  // Voiding an unknown sale also succeeds, so success does not prove that a sale was changed. A
  // caller that needs to know has to load the sale.
  EXPECT_TRUE(sales::void_sale(conn, "no-such-sale", 1, "", "").has_value());
}

TEST_F(SalesStore, MarkSyncedFillsOnlyWhatTheBackOfficeAnswered) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt stored_customer;
    Opt given_customer;
    Opt expected_customer;
    std::optional<std::int64_t> given_points;
    std::optional<std::int64_t> expected_points;
    Opt given_code;
    Opt expected_code;
  };
  // An absent answer keeps the stored value, but zero is an answer: points go from 5 to 0 in the
  // last case. The customer follows the opposite rule, where a stored one wins over the given one,
  // as cust-a does over cust-b.
  const Case cases[] = {
      {"nothing answered", "cust-a", std::nullopt, "cust-a", std::nullopt, 5, std::nullopt, "OLD"},
      {"customer fills empty column", std::nullopt, "cust-b", "cust-b", 12, 12, "NEW", "NEW"},
      {"stored customer stays", "cust-a", "cust-b", "cust-a", 0, 0, std::nullopt, "OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases insert the same uuid and receipt number, which would clash unless each insert is
    // undone.
    exec("SAVEPOINT synced");
    SaleRecord sale = sample_sale(SALE, "NRB-000042");
    sale.header.customer_uuid = c.stored_customer;
    insert(sale);
    // An earlier answer that a later one may keep.
    exec("UPDATE sales SET points_awarded = 5, server_receipt_code = 'OLD', server_receipt_url = 'u-old'");

    // The last argument is the receipt address. It is absent in every case, so the stored u-old
    // has to survive each time.
    ASSERT_TRUE(sales::mark_sale_synced(conn, SALE, 900, c.given_points, c.given_customer, c.given_code, std::nullopt));
    const SaleHeader h = load(SALE).header;
    EXPECT_EQ(h.synced_at, 900);
    EXPECT_EQ(h.customer_uuid, c.expected_customer);
    EXPECT_EQ(h.points_awarded, c.expected_points);
    EXPECT_EQ(h.server_receipt_code, c.expected_code);
    EXPECT_EQ(h.server_receipt_url, "u-old");
    exec("ROLLBACK TO synced");
    exec("RELEASE synced");
  }
}

TEST_F(SalesStore, LineExistsOnlyForStoredLines) {
  SaleRecord sale = sample_sale(SALE, "NRB-000042");
  sale.lines = {sample_line(SALE, "line-a", 1)};
  insert(sale);
  EXPECT_EQ(sales::line_exists(conn, "line-a"), true);
  EXPECT_EQ(sales::line_exists(conn, "line-only-in-a-cart"), false);
}

TEST_F(SalesStore, StoredLinesFindsTheStoredAmongMoreThanOneReadsWorth) {
  SaleRecord sale = sample_sale(SALE, "NRB-000042");
  sale.lines = {sample_line(SALE, "line-a", 1), sample_line(SALE, "line-b", 2)};
  insert(sale);
  std::vector<std::string> asked;
  for (int i = 0; i < 20; ++i) asked.push_back("line-in-a-cart-" + std::to_string(i));
  asked.push_back("line-b");  // past the first sixteen
  // Inserted after line-b was appended, which pushes line-b to index 21 of 22. One stored line is
  // then near the front and the other at the very end, so handling only the first group of sixteen
  // would miss line-b.
  asked.insert(asked.begin() + 3, "line-a");
  const auto stored = sales::stored_lines(conn, asked);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, (std::set<std::string, std::less<>>{"line-a", "line-b"}));
  // An empty request gives an empty set, not an error.
  EXPECT_TRUE(sales::stored_lines(conn, std::vector<std::string>{})->empty());
}

TEST_F(SalesStore, DuplicateReceiptNumberLeavesNothingOfTheNewSaleAfterRollback) {
  insert(sample_sale(SALE, "NRB-000042"));
  SaleRecord second = sample_sale("0192f0a0-0000-7000-8000-00000000c002", "NRB-000042");
  second.lines = {sample_line(second.header.uuid, "line-second", 1)};

  // The caller owns the transaction: insert_sale runs inside it, and it is the rollback here that
  // guarantees nothing of the refused sale remains.
  exec("BEGIN");
  auto r = sales::insert_sale(conn, second);
  exec("ROLLBACK");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Sqlite>());
  EXPECT_NE(r.error().message().find("UNIQUE"), std::string::npos) << r.error().message();
  EXPECT_FALSE(sales::load_sale(conn, second.header.uuid)->has_value());
  EXPECT_EQ(sales::line_exists(conn, "line-second"), false);
  EXPECT_EQ(load("NRB-000042").header.uuid, SALE);
}

TEST_F(SalesStore, ForeignKeysRefuseASaleWithoutItsShiftAndPartsWithoutTheirSale) {
  SaleRecord no_shift = sample_sale(SALE, "NRB-000042");
  no_shift.header.shift_uuid = "no-such-shift";
  auto refused = sales::insert_sale(conn, no_shift);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("FOREIGN KEY"), std::string::npos) << refused.error().message();

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one attaches a
    // single part whose sale_uuid differs from the header's.
    void (*orphan)(SaleRecord&);
  };
  const Case cases[] = {
      {"line", [](SaleRecord& s) { s.lines = {sample_line("other-sale", "line-a", 1)}; }},
      {"payment",
       [](SaleRecord& s) { s.payments = {sample_payment("other-sale", "pay-1", 1, pricing::PaymentMethod::Cash, 1)}; }},
      {"redemption",
       [](SaleRecord& s) {
         // Only the keys are set; the other fields keep their defaults, since the missing sale is
         // what must cause the refusal.
         SaleRedemptionRow r;
         r.uuid = "red-1";
         r.sale_uuid = "other-sale";
         s.redemptions = {r};
       }},
      {"promotion",
       [](SaleRecord& s) {
         SalePromotionRow p;
         p.sale_uuid = "other-sale";
         s.promotions = {p};
       }},
  };
  for (const Case& c : cases) {
    SaleRecord sale = sample_sale(SALE, "NRB-000042");
    c.orphan(sale);
    // A header written before its part was refused would clash with the next case, which uses the
    // same uuid and receipt number. The rollback removes it, so the error seen stays the foreign
    // key one.
    exec("BEGIN");
    auto r = sales::insert_sale(conn, sale);
    exec("ROLLBACK");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().message().find("FOREIGN KEY"), std::string::npos) << c.name << ": " << r.error().message();
  }
}

TEST(StoredQuantity, ReadsQuantityTextAndNamesTheTextItCannotRead) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> thousandths;
    std::string_view message;
  };
  // The text 1.2345 is 1234.5 thousandths and rounds up to 1235. A decimal comma is refused, not
  // cut off at 1.
  const Case cases[] = {
      {"1.500", 1500, ""},
      {"-1.000", -1000, ""},
      {"0.000", 0, ""},
      {"1.2345", 1235, ""},  // more than three decimals round rather than fail
      {"abc", std::nullopt, "stored data is invalid: quantity abc: not a number: abc"},
      {"1,5", std::nullopt, "stored data is invalid: quantity 1,5: not a number: 1,5"},
  };
  for (const Case& c : cases) {
    auto q = sales::parse_quantity(c.text);
    // The optional picks the branch: with a number the parse must succeed and message is ignored,
    // without one the full error text must match.
    if (c.thousandths) {
      ASSERT_TRUE(q.has_value()) << c.text;
      EXPECT_EQ(q->thousandths, *c.thousandths) << c.text;
    } else {
      ASSERT_FALSE(q.has_value()) << c.text;
      EXPECT_EQ(q.error().message(), c.message);
    }
  }
}

}  // namespace
