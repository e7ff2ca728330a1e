/*
 * Tests how sale returns and deposit refunds are stored and summed. Rows are built by small
 * helpers with fixed values, written through the repository functions and read back as one joined
 * text. Returned totals are added up per original sale line over all returns of a sale, and a sum
 * that does not fit or a quantity that cannot be read fails the whole query. Several tests also
 * rely on the schema's own constraints, so a failed insert is wrapped in a transaction that the
 * test rolls back.
 */
#include <gtest/gtest.h>

#include <limits>

#include "db/deposit_refunds.hpp"
#include "db/rows.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "tests/support/sales_fixture.hpp"

namespace returns_test {

namespace {

namespace sales = repo::sales;
using testing_support::SHIFT_UUID;

constexpr std::string_view SALE = "0192f0a0-0000-7000-8000-00000000c001";

// Only the uuid and receipt number vary, as the receipt number must be unique among returns. The
// amounts are not derived from the lines, so tests may pair this header with any lines.
SaleReturnRow return_header(std::string_view uuid, std::string_view receipt_number) {
  return SaleReturnRow{.uuid = std::string(uuid),
                       .original_sale_uuid = std::string(SALE),
                       .receipt_number = std::string(receipt_number),
                       .receipt_counter = 50,
                       .device_seq = 9,
                       .shift_uuid = std::string(SHIFT_UUID),
                       .staff_uuid = "staff-1",
                       .approved_by_staff_uuid = "manager-1",
                       .reason = "faulty",
                       .refund_cents = 1'000,
                       .tax_cents = 138,
                       .refund_method = pricing::PaymentMethod::Mpesa,
                       .refund_reference = "QWE123",
                       .exchange_sale_uuid = std::nullopt,
                       .created_at = 1'700'000'100'000};
}

// The return uuid is passed separately from the header, which lets a test build a line that
// belongs to no stored return.
SaleReturnLineRow return_line(std::string_view return_uuid, std::string_view uuid, std::string_view original_line,
                              std::int64_t quantity, std::int64_t refund, std::int64_t discount,
                              std::optional<std::int64_t> tax) {
  // Quantities count thousandths, so 1500 is stored as 1.500. The stock quantity is twice the sold
  // one, so a mix-up of the two columns would show.
  return SaleReturnLineRow{.uuid = std::string(uuid),
                           .return_uuid = std::string(return_uuid),
                           .original_line_uuid = std::string(original_line),
                           .quantity = {quantity},
                           .refund_cents = refund,
                           .discount_cents = discount,
                           .tax_cents = tax,
                           .stock_quantity = {quantity * 2},
                           .restock = true};
}

// Unlike on a return line, the quantity here is a plain count: 6 at 50 cents gives the 300 in
// amount_cents.
DepositRefundRow deposit_refund(std::string_view uuid, pricing::PaymentMethod method) {
  return DepositRefundRow{.uuid = std::string(uuid),
                          .shift_uuid = std::string(SHIFT_UUID),
                          .item_uuid = "crate-deposit",
                          .item_name = "Bottle deposit",
                          .quantity = 6,
                          .unit_refund_cents = 50,
                          .amount_cents = 300,
                          .refund_method = method,
                          .refund_reference = std::nullopt,
                          .staff_uuid = "staff-1",
                          .approved_by_staff_uuid = std::nullopt,
                          .device_seq = 11,
                          .created_at = 1'700'000'200'000};
}

class ReturnsStore : public testing_support::SalesStoreTest {
 protected:
  void insert(const SaleReturnRow& header, const std::vector<SaleReturnLineRow>& lines) {
    auto r = sales::insert_return(conn, header, lines);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // ASSERT cannot be used in a function that returns a value, so a failed query is recorded as a
  // test failure and answered with an empty map.
  std::map<std::string, ReturnedTotals> returned() {
    auto totals = sales::returned_lines(conn, SALE);
    EXPECT_TRUE(totals.has_value()) << totals.error().message();
    return totals.value_or(std::map<std::string, ReturnedTotals>{});
  }

  // The text that a one-row query answers.
  std::string stored(std::string_view sql) {
    // Reads column 0 as text, which is why the queries passed in join their columns or append an
    // empty string to a number.
    auto v = repo::query_one_row(conn, sql, [](const db::Statement& s) { return db::read_column<std::string>(s, 0); });
    EXPECT_TRUE(v.has_value() && v->has_value()) << sql;
    return v.has_value() && v->has_value() ? **v : std::string();
  }

  void exec(std::string_view sql) {
    auto r = conn.execute(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

// The exchange uuid is filled in and the line's tax left out, so both a set and an unset optional
// column are covered.
TEST_F(ReturnsStore, ReturnIsStoredWithEveryColumn) {
  SaleReturnRow header = return_header("ret-1", "NRB-R-000001");
  header.exchange_sale_uuid = "exchange-sale";
  insert(header, {return_line("ret-1", "rl-1", "line-a", 1500, 300, 20, std::nullopt)});

  // In SQL a NULL in a join makes the whole text NULL, so columns that may be unset go through
  // coalesce. A fresh return has neither a server result nor a sync time.
  EXPECT_EQ(stored("SELECT uuid || '|' || original_sale_uuid || '|' || receipt_number || '|' || receipt_counter || "
                   "'|' || device_seq || '|' || shift_uuid || '|' || staff_uuid || '|' || approved_by_staff_uuid || "
                   "'|' || reason || '|' || refund_cents || '|' || tax_cents || '|' || refund_method || '|' || "
                   "refund_reference || '|' || exchange_sale_uuid || '|' || created_at || '|' || "
                   "coalesce(server_result, 'null') || '|' || coalesce(synced_at, 'null') FROM sale_returns"),
            "ret-1|" + std::string(SALE) + "|NRB-R-000001|50|9|" + std::string(SHIFT_UUID) +
                "|staff-1|manager-1|faulty|1000|138|mpesa|QWE123|exchange-sale|1700000100000|null|null");
  EXPECT_EQ(stored("SELECT uuid || '|' || return_uuid || '|' || original_line_uuid || '|' || quantity || '|' || "
                   "refund_cents || '|' || discount_cents || '|' || coalesce(tax_cents, 'null') || '|' || "
                   "stock_quantity || '|' || restock FROM sale_return_lines"),
            "rl-1|ret-1|line-a|1.500|300|20|null|3.000|1");
}

TEST_F(ReturnsStore, ReturnedLinesSumEveryReturnOfTheSalePerOriginalLine) {
  insert(return_header("ret-1", "NRB-R-000001"), {return_line("ret-1", "rl-1", "line-a", 1000, 400, 40, 55),
                                                  return_line("ret-1", "rl-2", "line-b", 2000, 900, 0, std::nullopt)});
  insert(return_header("ret-2", "NRB-R-000002"), {return_line("ret-2", "rl-3", "line-a", 500, 200, 20, 27)});
  // Being synced must not take a return out of the totals: its 500 and 200 are part of the sums
  // expected below.
  ASSERT_TRUE(sales::mark_return_synced(conn, "ret-2", 5, std::nullopt).has_value());
  // A return of another sale counts for that sale only.
  SaleReturnRow other = return_header("ret-3", "NRB-R-000003");
  // Uses the same original line uuid on purpose, so a sum by line alone, without the sale, would
  // be wrong by 9000.
  other.original_sale_uuid = "another-sale";
  insert(other, {return_line("ret-3", "rl-4", "line-a", 9000, 9, 9, 9)});

  // line-a is 1000 + 500 in quantity, 400 + 200 in refunds, 40 + 20 in discounts and 55 + 27 in
  // tax. A missing tax counts as 0, as line-b shows.
  const std::map<std::string, ReturnedTotals> expected = {
      {"line-a", ReturnedTotals{.quantity = {1500}, .refund_cents = 600, .discount_cents = 60, .tax_cents = 82}},
      {"line-b", ReturnedTotals{.quantity = {2000}, .refund_cents = 900, .discount_cents = 0, .tax_cents = 0}},
  };
  EXPECT_EQ(returned(), expected);
  EXPECT_EQ(sales::has_returns(conn, SALE), true);
}

// Each case stores two returns of the same line whose amounts land on or just past the limits of a
// signed 64-bit integer. A sum that does not fit must come back as an error, in either direction
// and for each of the four amounts.
TEST_F(ReturnsStore, ReturnedAmountsBeyondTheLargestSumAreInvalidData) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Amounts {
    std::int64_t quantity;
    std::int64_t refund;
    std::int64_t discount;
    std::int64_t tax;
  };
  struct Case {
    const char* name;
    Amounts first;
    Amounts second;
    bool fits;
  };
  // In the first case kMax - 5 plus 5 is exactly kMax and must still be accepted; the next case is
  // one cent more.
  const Case cases[] = {
      {"refunds up to the largest sum", {1000, kMax - 5, 0, 0}, {1000, 5, 0, 0}, true},
      {"refunds past the largest sum", {1000, kMax, 0, 0}, {1000, 1, 0, 0}, false},
      {"discounts below the smallest sum", {1000, 0, kMin, 0}, {1000, 0, -1, 0}, false},
      {"taxes past the largest sum", {1000, 0, 0, kMax}, {1000, 0, 0, kMax}, false},
      {"quantities past the largest", {kMax, 0, 0, 0}, {1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines go before their headers because each line refers to its return by a foreign key.
    exec("DELETE FROM sale_return_lines");
    exec("DELETE FROM sale_returns");
    int n = 0;
    for (const Amounts& a : {c.first, c.second}) {
      const std::string id = std::to_string(++n);
      // Built with quantity 1000 and corrected on the next line, because return_line doubles its
      // quantity for the stock and doubling kMax would overflow.
      SaleReturnLineRow line = return_line("ret-" + id, "rl-" + id, "line-a", 1000, a.refund, a.discount, a.tax);
      line.quantity = {a.quantity};
      insert(return_header("ret-" + id, "NRB-R-00000" + id), {line});
    }
    auto totals = sales::returned_lines(conn, SALE);
    if (c.fits) {
      ASSERT_TRUE(totals.has_value()) << totals.error().message();
      EXPECT_EQ(totals->at("line-a").refund_cents, kMax);
      continue;
    }
    ASSERT_FALSE(totals.has_value());
    EXPECT_TRUE(totals.error().is<db::dberr::InvalidData>());
    // The message names the line, not the column, so it is the same for refunds, discounts, taxes
    // and quantities.
    EXPECT_EQ(totals.error().message(),
              "stored data is invalid: the returns of line line-a add up beyond the largest sum");
  }
}

// No returns is an ordinary answer, an empty map and false, and not an error.
TEST_F(ReturnsStore, SaleWithoutReturnsHasNoTotals) {
  EXPECT_TRUE(returned().empty());
  EXPECT_EQ(sales::has_returns(conn, SALE), false);
}

// line-a is sound and only line-b is damaged, yet the query must give an error and not the totals
// of line-a alone.
TEST_F(ReturnsStore, UnreadableReturnedQuantityFailsWithoutPartialTotals) {
  insert(return_header("ret-1", "NRB-R-000001"), {return_line("ret-1", "rl-1", "line-a", 1000, 400, 40, 55),
                                                  return_line("ret-1", "rl-2", "line-b", 1000, 400, 40, 55)});
  // Written by plain SQL, since a row built through insert_return cannot hold a quantity that is
  // not a number.
  exec("UPDATE sale_return_lines SET quantity = 'abc' WHERE uuid = 'rl-2'");
  auto totals = sales::returned_lines(conn, SALE);
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error().message(), "stored data is invalid: quantity abc: not a number: abc");
}

TEST_F(ReturnsStore, MarkSyncedStoresTheAnswerAsCompactJsonOrNull) {
  insert(return_header("ret-1", "NRB-R-000001"), {});
  ASSERT_TRUE(
      sales::mark_return_synced(conn, "ret-1", 700, nlohmann::json{{"status", "applied"}, {"points", 3}}).has_value());
  // The JSON library keeps object keys sorted, so points comes before status although the test
  // gives them the other way round.
  EXPECT_EQ(stored("SELECT server_result || '|' || synced_at FROM sale_returns"),
            R"({"points":3,"status":"applied"}|700)");

  // A second answer replaces the first one: no answer is stored as NULL and wipes the earlier
  // JSON, with the new sync time beside it.
  ASSERT_TRUE(sales::mark_return_synced(conn, "ret-1", 800, std::nullopt).has_value());
  EXPECT_EQ(stored("SELECT coalesce(server_result, 'null') || '|' || synced_at FROM sale_returns"), "null|800");

  // The single byte 0xff is not valid UTF-8, so the value cannot be written as JSON text. The
  // error must come before the update, which is why the sync time still reads 800 afterwards.
  auto bad = sales::mark_return_synced(conn, "ret-1", 900, nlohmann::json("\xff"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<db::dberr::Json>());
  EXPECT_EQ(stored("SELECT synced_at || '' FROM sale_returns"), "800");

  // An unknown return uuid matches no row and still counts as success, so callers cannot use the
  // result to learn whether the return exists.
  EXPECT_TRUE(sales::mark_return_synced(conn, "no-such-return", 1, std::nullopt).has_value());
}

// The receipt number is held unique by the database, and the insert reports that as an error. The
// test opens the transaction itself and rolls it back, after which the first return must be
// untouched and no line of the second may remain.
TEST_F(ReturnsStore, ReusedReceiptNumberStoresNoneOfTheReturnAfterRollback) {
  insert(return_header("ret-1", "NRB-R-000001"), {});
  exec("BEGIN");
  auto r = sales::insert_return(conn, return_header("ret-2", "NRB-R-000001"),
                                {return_line("ret-2", "rl-1", "line-a", 1000, 1, 1, 1)});
  exec("ROLLBACK");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("UNIQUE"), std::string::npos) << r.error().message();
  EXPECT_EQ(stored("SELECT count(*) || '' FROM sale_returns"), "1");
  EXPECT_EQ(stored("SELECT count(*) || '' FROM sale_return_lines"), "0");
}

// The header is valid but its line names a return that does not exist. insert_return does not
// replace the line's return uuid with the header's, so the foreign key refuses the line.
TEST_F(ReturnsStore, ReturnLineNeedsItsReturn) {
  exec("BEGIN");
  auto r = sales::insert_return(conn, return_header("ret-1", "NRB-R-000001"),
                                {return_line("other-return", "rl-1", "line-a", 1000, 1, 1, 1)});
  exec("ROLLBACK");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("FOREIGN KEY"), std::string::npos) << r.error().message();
}

// The rule is a CHECK in the table, so card and the M-Pesa STK method come back as database errors
// and leave no row.
TEST_F(ReturnsStore, DepositRefundTakesOnlyCashOrMpesa) {
  struct Case {
    pricing::PaymentMethod method;
    bool stored;
  };
  const Case cases[] = {{pricing::PaymentMethod::Cash, true},
                        {pricing::PaymentMethod::Mpesa, true},
                        {pricing::PaymentMethod::Card, false},
                        {pricing::PaymentMethod::MpesaStk, false}};
  for (const Case& c : cases) {
    // Taking the uuid from the method keeps the rows distinct and gives the cash row the uuid
    // refund-cash that the last check expects.
    const std::string uuid = "refund-" + std::string(c.method.text());
    auto r = repo::deposits::insert_refund(conn, deposit_refund(uuid, c.method));
    EXPECT_EQ(r.has_value(), c.stored) << c.method.text();
    if (!r) {
      EXPECT_NE(r.error().message().find("CHECK"), std::string::npos) << r.error().message();
    }
  }
  // Listing every stored row proves that the refused methods left nothing behind. The inner ORDER
  // BY fixes the order of the joined text, and typeof shows that the quantity is kept as an
  // integer and not as decimal text.
  EXPECT_EQ(stored("SELECT group_concat(refund_method || ':' || typeof(quantity) || ':' || quantity, ',') FROM "
                   "(SELECT * FROM deposit_refunds ORDER BY refund_method)"),
            "cash:integer:6,mpesa:integer:6");
  // Narrowed to the cash row because the helper for stored text expects a query that answers one
  // row.
  EXPECT_EQ(stored("SELECT uuid || '|' || shift_uuid || '|' || item_uuid || '|' || item_name || '|' || "
                   "unit_refund_cents || '|' || amount_cents || '|' || coalesce(refund_reference, 'null') || '|' || "
                   "staff_uuid || '|' || coalesce(approved_by_staff_uuid, 'null') || '|' || device_seq || '|' || "
                   "created_at FROM deposit_refunds WHERE refund_method = 'cash'"),
            "refund-cash|" + std::string(SHIFT_UUID) +
                "|crate-deposit|Bottle deposit|50|300|null|staff-1|null|11|1700000200000");
}

}  // namespace

}  // namespace returns_test
