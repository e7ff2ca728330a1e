/*
 * Checks the sums taken over the rows of a shift and the cash expected from them. The fixture
 * opens a shift in a fresh database, the helpers insert sales, payments, lines, returns, refunds
 * and cash events with plain values, and totals_of reads the sums back to be compared with
 * hand-worked numbers. Payments and lines belong to a shift through their sale, the other rows
 * carry the shift themselves. The last tests push sums past the int64 range, where a sum is left
 * out or held at the limit and its name is put into unknown.
 */
#include "db/shift_totals.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace shifts = repo::shifts;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;
using Map = std::map<std::string, std::int64_t>;

// The designated initialisers in the tests have to name the fields in this order. tax is optional
// because a sale may have a NULL tax, which adds nothing to the sum.
struct SaleSums {
  std::int64_t subtotal = 0;
  std::int64_t offer = 0;
  std::int64_t staff = 0;
  std::int64_t sale_discount = 0;
  std::int64_t reward = 0;
  std::int64_t promotion = 0;
  std::optional<std::int64_t> tax = std::nullopt;
  std::int64_t total = 0;
};

class ShiftTotalsRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    open_shift(shift.uuid);
  }

  // Each further shift is a copy with another uuid, so it has the same float of 10'000 and tests
  // may pass the member shift when they work out its expected cash.
  void open_shift(const std::string& uuid) {
    shifts::Shift s = shift;
    s.uuid = uuid;
    ASSERT_TRUE(shifts::open(conn, s).has_value());
  }

  // ASSERT_TRUE returns only from run, not from the test, so a failed insert is reported but the
  // test goes on.
  void run(std::string_view sql, const auto&... args) {
    auto r = conn.execute(sql, args...);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // The uuid doubles as receipt number. total is also stored as the paid amount, but no payment
  // row is written, so a sale adds nothing to the payment sums until add_payment is called.
  void add_sale(const std::string& uuid, std::string_view status, const SaleSums& s,
                const std::string& shift_uuid = "shift-1") {
    run("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
        "status, subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, "
        "reward_discount_cents, promotion_discount_cents, tax_cents, prices_include_tax, total_cents, paid_cents, "
        "change_cents, catalogue_seq_used, priced_offline, created_at) "
        "VALUES (?1, ?1, 1, 1, ?2, 'staff-1', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, ?11, 0, 0, 0, 0)",
        uuid, shift_uuid, status, s.subtotal, s.offer, s.staff, s.sale_discount, s.reward, s.promotion, s.tax,
        s.total);
  }

  // The row count makes the uuid unique, also for two payments on one sale. No shift is given: the
  // payment is counted under the shift of its sale.
  void add_payment(const std::string& sale_uuid, std::string_view method, std::int64_t cents,
                   std::string_view status = "confirmed") {
    run("INSERT INTO sale_payments (uuid, sale_uuid, position, method, amount_cents, status, created_at) "
        "VALUES (?1 || '-' || (SELECT count(*) FROM sale_payments), ?1, 0, ?2, ?3, ?4, 0)",
        sale_uuid, method, cents, status);
  }

  // net fills the unit price, price, charged and net columns alike, with discounts at zero.
  // Passing no item_uuid gives a line without a catalogue item, which lands in the category with
  // the empty name.
  void add_line(const std::string& sale_uuid, const std::optional<std::string>& item_uuid, std::int64_t net) {
    run("INSERT INTO sale_lines (uuid, sale_uuid, position, item_uuid, unit_factor_milli, name, quantity, "
        "unit_price_cents, price_cents, offer_discount_cents, staff_discount_cents, reward_discount_cents, "
        "charged_cents, sale_discount_share_cents, net_cents, tracks_stock, stock_quantity, is_custom) "
        "VALUES (?1 || '-' || (SELECT count(*) FROM sale_lines), ?1, 0, ?2, 1000, 'Line', '1.000', ?3, ?3, 0, 0, "
        "0, ?3, 0, ?3, 0, '1.000', 0)",
        sale_uuid, item_uuid, net);
  }

  void add_category(std::string_view uuid, std::string_view name) {
    run("INSERT INTO catalogue_categories (uuid, name, is_active, updated_seq) VALUES (?1, ?2, 1, 1)", uuid, name);
  }

  void add_item(std::string_view uuid, const std::optional<std::string>& category_uuid) {
    run("INSERT INTO catalogue_items (uuid, kind, name, category_uuid, price_cents, pricing_type, tracks_stock, "
        "counts_as_visit, is_active, is_custom, search_text, updated_seq) "
        "VALUES (?1, 'product', ?1, ?2, 100, 'fixed', 0, 0, 1, 0, ?1, 1)",
        uuid, category_uuid);
  }

  // count(*) without GROUP BY gives exactly one row, even on an empty table, so the SELECT inserts
  // one return, numbered from 0. No test adds the original sale; the return counts by its own
  // shift.
  void add_return(std::string_view method, std::int64_t cents, const std::string& shift_uuid = "shift-1") {
    run("INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, "
        "shift_uuid, staff_uuid, reason, refund_cents, refund_method, created_at) "
        "SELECT 'return-' || count(*), 'some-sale', 'RR-' || count(*), 1, 1, ?1, 'staff-1', 'faulty', ?2, ?3, 0 "
        "FROM sale_returns",
        shift_uuid, cents, method);
  }

  // Tied to shift-1, so a refund for another shift needs its own INSERT.
  void add_deposit_refund(std::string_view method, std::int64_t cents) {
    run("INSERT INTO deposit_refunds (uuid, shift_uuid, item_uuid, item_name, quantity, unit_refund_cents, "
        "amount_cents, refund_method, staff_uuid, device_seq, created_at) "
        "SELECT 'deposit-' || count(*), 'shift-1', 'crate', 'Crate', 1, ?1, ?1, ?2, 'staff-1', 1, 0 "
        "FROM deposit_refunds",
        cents, method);
  }

  void add_cash_event(std::string_view kind, std::int64_t cents, const std::string& shift_uuid = "shift-1") {
    shifts::CashEvent e;
    e.uuid = "event-" + std::to_string(++events);
    e.shift_uuid = shift_uuid;
    e.kind = kind;
    e.amount_cents = cents;
    e.staff_uuid = "staff-1";
    ASSERT_TRUE(shifts::insert_cash_event(conn, e).has_value());
  }

  shifts::ShiftTotals totals_of(std::string_view uuid = "shift-1") {
    auto t = shifts::totals(conn, uuid);
    EXPECT_TRUE(t.has_value()) << t.error().message();
    // After a failed call the test goes on with empty totals; the EXPECT above has already marked
    // it as failed.
    return t.value_or(shifts::ShiftTotals{});
  }

  // dir must come before conn: members are built in this order and destroyed in reverse, so the
  // directory is there when the database opens and the connection closes first.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
  shifts::Shift shift = [] {
    shifts::Shift s;
    s.uuid = "shift-1";
    s.staff_uuid = "staff-1";
    s.opening_float_cents = 10'000;
    s.float_source = "drawer";
    return s;
  }();
  int events = 0;
};

TEST_F(ShiftTotalsRepo, ShiftWithoutRowsGivesZerosAndTheFloatAsExpectedCash) {
  const auto t = totals_of();
  EXPECT_EQ(t, shifts::ShiftTotals{});
  EXPECT_EQ(shifts::ShiftTotals::expected_cash_cents(shift, t), 10'000);
}

TEST_F(ShiftTotalsRepo, ExpectedCashCountsOnlyConfirmedCashAndCashMovements) {
  add_sale("sale-1", "completed", {.subtotal = 8'000, .total = 8'000});
  add_payment("sale-1", "cash", 5'000);
  add_payment("sale-1", "mpesa", 3'000, "pending");
  add_sale("sale-2", "completed", {.subtotal = 2'500, .total = 2'500});
  add_payment("sale-2", "card", 1'500);
  // mixed is a method of its own here and adds nothing to the cash, just like card.
  add_payment("sale-2", "mixed", 600);
  add_payment("sale-2", "cash", 400, "pending");
  add_cash_event("pay_in", 1'000);
  add_return("cash", 700);
  add_return("mpesa", 450);
  add_deposit_refund("cash", 300);
  add_deposit_refund("mpesa", 80);
  add_cash_event("pay_out", 200);
  add_cash_event("drop", 2'000);
  add_cash_event("no_sale", 0);

  const auto t = totals_of();
  EXPECT_EQ(t.payments_by_method, (Map{{"card", 1'500}, {"cash", 5'000}, {"mixed", 600}}));
  // 3'000 mpesa and 400 cash are pending. They are summed apart, whatever the method, and the
  // pending cash stays out of the expected cash.
  EXPECT_EQ(t.pending_payment_cents, 3'400);
  EXPECT_EQ(t.refunds_by_method, (Map{{"cash", 700}, {"mpesa", 450}}));
  EXPECT_EQ(t.return_count, 2);
  EXPECT_EQ(t.deposit_refunds_by_method, (Map{{"cash", 300}, {"mpesa", 80}}));
  EXPECT_EQ(t.deposit_refund_count, 2);
  // no_sale has a key with sum 0 beside its count, as the event exists but moves no money.
  EXPECT_EQ(t.cash_events_by_kind, (Map{{"drop", 2'000}, {"no_sale", 0}, {"pay_in", 1'000}, {"pay_out", 200}}));
  EXPECT_EQ(t.no_sale_count, 1);
  // 10000 + 5000 + 1000 - 700 - 300 - 200 - 2000
  EXPECT_EQ(shifts::ShiftTotals::expected_cash_cents(shift, t), 12'800);
}

TEST_F(ShiftTotalsRepo, EachCashEventKindMovesTheExpectedCashItsOwnWay) {
  struct Case {
    std::string_view kind;
    std::vector<std::int64_t> amounts;
    std::int64_t expected_cash;
    std::int64_t no_sale_count;
  };
  // Starting from the float of 10'000, pay_in adds while pay_out and drop subtract. Nothing stops
  // at zero: drops of 13'000 give -3'000. A no_sale is counted but leaves the cash as it is.
  const Case cases[] = {
      {"pay_in", {1'000, 250}, 11'250, 0},
      {"pay_out", {300, 200}, 9'500, 0},
      {"drop", {4'000}, 6'000, 0},
      {"drop", {7'000, 6'000}, -3'000, 0},
      {"no_sale", {0, 0, 0}, 10'000, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string uuid = "case-" + std::to_string(++n);
    open_shift(uuid);
    std::int64_t sum = 0;
    for (auto a : c.amounts) {
      add_cash_event(c.kind, a, uuid);
      sum += a;
    }
    const auto t = totals_of(uuid);
    EXPECT_EQ(t.cash_events_by_kind, (Map{{std::string(c.kind), sum}})) << c.kind;
    EXPECT_EQ(t.no_sale_count, c.no_sale_count) << c.kind;
    EXPECT_EQ(shifts::ShiftTotals::expected_cash_cents(shift, t), c.expected_cash) << c.kind;
  }
}

TEST_F(ShiftTotalsRepo, CompletedSalesFillTheSumsAndVoidedSalesOnlyTheirOwn) {
  add_sale("sale-1", "completed",
           {.subtotal = 1'000, .offer = 10, .staff = 20, .sale_discount = 30, .reward = 40, .promotion = 50,
            .tax = 138, .total = 850});
  add_sale("sale-2", "completed",
           {.subtotal = 2'000, .offer = 1, .staff = 2, .sale_discount = 3, .reward = 4, .promotion = 5,
            .tax = std::nullopt, .total = 1'985});
  add_sale("void-1", "voided", {.subtotal = 9'000, .offer = 900, .tax = 900, .total = 9'000});
  add_sale("void-2", "voided", {.subtotal = 500, .total = 500});
  // Cash was taken for the voided sale, yet neither its payments, confirmed or pending, nor its
  // line may show up in the totals.
  add_payment("void-1", "cash", 9'000);
  add_payment("void-1", "mpesa", 1, "pending");
  add_line("void-1", std::nullopt, 9'000);

  const auto t = totals_of();
  shifts::ShiftTotals expected;
  expected.sale_count = 2;
  expected.subtotal_cents = 3'000;
  expected.offer_discount_cents = 11;
  expected.staff_discount_cents = 22;
  expected.reward_discount_cents = 44;
  expected.promotion_discount_cents = 55;
  expected.tax_cents = 138;
  expected.total_cents = 2'835;
  expected.voided_count = 2;
  expected.voided_total_cents = 9'500;
  // The struct is compared whole, so payment and category entries must have stayed empty.
  EXPECT_EQ(t, expected);
  EXPECT_EQ(shifts::ShiftTotals::expected_cash_cents(shift, t), 10'000);
}

TEST_F(ShiftTotalsRepo, CategoriesAreSummedByNameLargestFirst) {
  add_category("cat-drinks", "Drinks");
  add_category("cat-drinks-2", "Drinks");  // another branch's category of the same name
  add_category("cat-bakery", "Bakery");
  add_category("cat-dairy", "Dairy");
  add_category("cat-meat", "Meat");
  add_item("soda", std::string("cat-drinks"));
  add_item("juice", std::string("cat-drinks-2"));
  add_item("bread", std::string("cat-bakery"));
  add_item("milk", std::string("cat-dairy"));
  add_item("loose", std::nullopt);
  add_item("beef", std::string("cat-meat"));

  // Categories are built from the lines, so the sale itself can be all zeros. Drinks joins 300 and
  // 400 from two categories of one name; the empty name collects 250 without a category, 350 whose
  // item is not in the catalogue and 100 without an item. The voided milk line stays out.
  add_sale("sale-1", "completed", {});
  add_line("sale-1", std::string("soda"), 300);
  add_line("sale-1", std::string("juice"), 400);
  add_line("sale-1", std::string("bread"), 500);
  add_line("sale-1", std::string("milk"), 500);
  add_line("sale-1", std::string("loose"), 250);
  add_line("sale-1", std::string("item-since-removed"), 350);
  add_line("sale-1", std::nullopt, 100);
  add_line("sale-1", std::string("beef"), 900);
  add_sale("void-1", "voided", {});
  add_line("void-1", std::string("milk"), 5'000);

  // Equal amounts by name: "" before "Drinks", "Bakery" before "Dairy".
  EXPECT_EQ(totals_of().categories, (std::vector<shifts::CategoryNet>{
                                        {"Meat", 900}, {"", 700}, {"Drinks", 700}, {"Bakery", 500}, {"Dairy", 500}}));
}

TEST_F(ShiftTotalsRepo, RowsOfAnotherShiftCountNowhere) {
  open_shift("shift-2");
  add_sale("other-sale", "completed", {.subtotal = 100, .total = 100}, "shift-2");
  add_payment("other-sale", "cash", 100);
  add_line("other-sale", std::nullopt, 100);
  add_sale("other-void", "voided", {.total = 100}, "shift-2");
  add_return("cash", 100, "shift-2");
  add_cash_event("drop", 100, "shift-2");
  run("INSERT INTO deposit_refunds (uuid, shift_uuid, item_uuid, item_name, quantity, unit_refund_cents, "
      "amount_cents, refund_method, staff_uuid, device_seq, created_at) "
      "VALUES ('other-deposit', 'shift-2', 'crate', 'Crate', 1, 100, 100, 'cash', 'staff-1', 1, 0)");

  EXPECT_EQ(totals_of(), shifts::ShiftTotals{});
  // Shows that rows were really stored for the other shift, so the empty totals above come from
  // the shift filter and not from missing data.
  EXPECT_NE(totals_of("shift-2"), shifts::ShiftTotals{});
}

TEST_F(ShiftTotalsRepo, SumsBeyondTheLargestSumAreNotKnownAndLeaveTheExpectedCashUnknown) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Payment {
    std::string_view method;
    std::int64_t cents;
    std::string_view status;
  };
  struct Event {
    std::string_view kind;
    std::int64_t cents;
  };
  struct Case {
    const char* name;
    std::vector<Payment> payments;
    std::vector<Event> events;
    std::optional<std::int64_t> expected_cash;
    std::set<std::string> unknown;
  };
  // Two kinds of overflow are kept apart. kMax - 9'999 in cash is a known sum, but adding the
  // float of 10'000 passes the limit, so only the expected cash is unknown and unknown stays
  // empty. kMax + 1 in cash already breaks that sum, which is then named in unknown and makes the
  // expected cash unknown too. Pending sums may break without touching the expected cash, since
  // they take no part in it.
  const Case cases[] = {
      {"cash up to the largest sum", {{"cash", kMax - 10'000, "confirmed"}}, {}, kMax, {}},
      {"cash past the largest sum", {{"cash", kMax - 9'999, "confirmed"}}, {}, std::nullopt, {}},
      {"cash payments that add up past it", {{"cash", kMax, "confirmed"}, {"cash", 1, "confirmed"}}, {},
       std::nullopt, {"payments:cash"}},
      {"drops and pay-outs below the smallest sum", {}, {{"drop", kMax}, {"pay_out", kMax}}, std::nullopt, {}},
      {"two drops that add up past it", {}, {{"drop", kMax}, {"drop", 1}}, std::nullopt, {"cash_events:drop"}},
      {"pending payments past the largest sum", {{"mpesa", kMax, "pending"}, {"card", 1, "pending"}}, {}, 10'000,
       {"payments:pending"}},
      {"pending payments below the smallest sum", {{"mpesa", kMin, "pending"}, {"card", -1, "pending"}}, {},
       10'000, {"payments:pending"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "edge-" + std::to_string(++n);
    open_shift(uuid);
    add_sale(uuid + "-sale", "completed", {}, uuid);
    for (const auto& p : c.payments) add_payment(uuid + "-sale", p.method, p.cents, p.status);
    for (const auto& e : c.events) add_cash_event(e.kind, e.cents, uuid);

    const shifts::ShiftTotals t = totals_of(uuid);
    EXPECT_EQ(t.unknown, c.unknown);
    EXPECT_EQ(shifts::ShiftTotals::expected_cash_cents(shift, t), c.expected_cash);
    // A sum that is not known has no key at all, so it cannot be mistaken for a zero or a limit
    // value.
    if (c.unknown.contains("cash_events:drop")) {
      EXPECT_FALSE(t.cash_events_by_kind.contains("drop"));
    }
    if (c.unknown.contains("payments:cash")) {
      EXPECT_FALSE(t.payments_by_method.contains("cash"));
    }
  }
}

}  // namespace

TEST_F(ShiftTotalsRepo, SaleAndLineSumsBeyondTheLargestSumAreHeldAtTheEdgeOrLeftOut) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Sale {
    std::string_view status;
    SaleSums sums;
  };
  struct Case {
    const char* name;
    std::vector<Sale> sales;
    std::vector<std::int64_t> line_nets;  // each on its own completed sale, without a category
    std::int64_t total;
    std::int64_t tax;
    std::int64_t voided_total;
    std::vector<shifts::CategoryNet> categories;
    std::set<std::string> unknown;
  };
  // Unlike the maps, total, tax and voided total are plain numbers and stay at the limit they
  // passed: kMax + 1 gives kMax, kMin - 1 gives kMin, with the name in unknown telling that the
  // figure is not exact. Voided and completed totals overflow separately, so the completed 5
  // survives. A category past the limit is left out and named after the colon, here with the empty
  // name.
  const Case cases[] = {
      {"up to the largest sum", {{"completed", {.tax = kMax - 1, .total = kMax - 1}}, {"completed", {.tax = 1, .total = 1}}},
       {}, kMax, kMax, 0, {}, {}},
      {"totals past the largest sum", {{"completed", {.total = kMax}}, {"completed", {.total = 1}}}, {}, kMax, 0, 0, {},
       {"sales:total"}},
      {"tax below the smallest sum", {{"completed", {.tax = kMin}}, {"completed", {.tax = -1}}}, {}, 0, kMin, 0, {},
       {"sales:tax"}},
      {"voided totals past it, completed ones within",
       {{"voided", {.total = kMax}}, {"voided", {.total = kMax}}, {"completed", {.total = 5}}}, {}, 5, 0, kMax, {},
       {"voided:total"}},
      {"lines past it leave their category out", {}, {kMax, 1}, 0, 0, 0, {}, {"categories:"}},
      {"lines up to it keep their category", {}, {kMax - 1, 1}, 0, 0, 0, {{"", kMax}}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "edge-" + std::to_string(++n);
    open_shift(uuid);
    int sales = 0;
    for (const auto& s : c.sales) add_sale(uuid + "-sale-" + std::to_string(++sales), s.status, s.sums, uuid);
    for (const std::int64_t net : c.line_nets) {
      const std::string sale = uuid + "-sale-" + std::to_string(++sales);
      add_sale(sale, "completed", {}, uuid);
      add_line(sale, std::nullopt, net);
    }

    const shifts::ShiftTotals t = totals_of(uuid);
    EXPECT_EQ(t.total_cents, c.total);
    EXPECT_EQ(t.tax_cents, c.tax);
    EXPECT_EQ(t.voided_total_cents, c.voided_total);
    EXPECT_EQ(t.categories, c.categories);
    EXPECT_EQ(t.unknown, c.unknown);
    // No case has payments or cash events, so the expected cash stays at the float even when the
    // sales sums pass their limits.
    EXPECT_EQ(shifts::ShiftTotals::expected_cash_cents(shift, t), 10'000);
  }
}
