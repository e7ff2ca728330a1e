/*
 * Checks how bills are stored, updated, counted and listed, and how the service charge line of a
 * bill is remembered. The shared fixture supplies the connection and the bill(), add_bill() and
 * sql() helpers; the tests write through them or the store's functions and compare whole records.
 * Columns of the tabs table that the tests treat as shared bill data are read by SQL, to show that
 * an insert leaves them at their defaults and an update leaves them untouched.
 */
#include "db/tabs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/rows.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace tabs_test {

namespace {

namespace rr = repo::restaurant;
using rr::Tab;

// A delivery bill with every optional field set, each to a value no other field holds.
Tab full_bill() {
  // The update test reuses this record under another sale uuid, so a field left unset here would
  // go unchecked there as well.
  Tab t;
  t.sale_uuid = "sale-full";
  t.receipt_number = "R-0042";
  t.receipt_counter = 42;
  t.order_type = "delivery";
  t.dining_table_uuid = "table-7";
  t.covers = 3;
  t.tab_name = "Wanjiru";
  t.customer_uuid = "customer-1";
  t.waiter_staff_uuid = "staff-waiter";
  t.opened_by_staff_uuid = "staff-opener";
  t.delivery_address = "Moi Avenue 12";
  t.delivery_by_staff_uuid = "staff-rider";
  t.opened_at = 1'714'577'400'000;
  t.bill_printed_at = 1'714'577'460'000;
  t.tab_version = 5;
  t.status = "paid";
  t.closed_at = 1'714'577'520'000;
  t.closed_reason = "paid";
  t.split_from_sale_uuid = "sale-origin";
  t.age_confirmed_at = 1'714'577'430'000;
  t.age_confirmed_by_staff_uuid = "staff-checker";
  t.delivery_phone = "0712 345 678";
  return t;
}

class TabStore : public testing_support::TabsTest {
 protected:
  // Records a database error as a failure and then returns none, so none without a failure means
  // that no bill has this uuid.
  std::optional<Tab> read(std::string_view sale_uuid) {
    auto t = rr::tab(conn, sale_uuid);
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return t.value_or(std::nullopt);
  }

  // Falls back to -1, which no real count can equal, so a failed query cannot match an expected 0.
  std::int64_t count() {
    auto n = rr::count_tabs(conn);
    EXPECT_TRUE(n.has_value());
    return n.value_or(-1);
  }

  // Receipt numbers stand for the bills, in query order, so one comparison covers both selection
  // and sorting.
  std::vector<std::string> open_receipts() {
    auto tabs = rr::open_tabs(conn);
    EXPECT_TRUE(tabs.has_value()) << tabs.error().message();
    std::vector<std::string> out;
    for (const auto& t : tabs.value_or(std::vector<Tab>{})) out.push_back(t.receipt_number);
    return out;
  }
};

TEST_F(TabStore, BillReadsBackWithEveryFieldAndTheSharedBillColumnsAtTheirDefaults) {
  add_bill(full_bill());
  EXPECT_EQ(read("sale-full"), full_bill());

  auto shared = repo::query_one_row(
      conn,
      "SELECT server_version, payment_hold, server_snapshot, closed_unannounced, prompts_paid_cents, tip_cents, "
      "delivery_phone, delivery_by_staff_uuid FROM tabs WHERE sale_uuid = 'sale-full'",
      [](const db::Statement& s) {
        // The last two are plain strings, not optionals, as the bill sets both. The types must
        // follow the order of the selected columns.
        return db::read_row<std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::string>,
                            std::int64_t, std::int64_t, std::int64_t, std::string, std::string>(s);
      });
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  // The phone and the rider land in their own columns, whatever the record's field order.
  EXPECT_EQ(**shared,
            std::make_tuple(std::optional<std::int64_t>{}, std::optional<std::string>{}, std::optional<std::string>{},
                            0, 0, 0, std::string("0712 345 678"), std::string("staff-rider")));
}

TEST_F(TabStore, BillWithoutOptionalValuesReadsThemAsNone) {
  add_bill(bill("sale-1", "R-0001"));
  EXPECT_EQ(read("sale-1"), bill("sale-1", "R-0001"));
  // A bill that does not exist is an empty result, not an error.
  EXPECT_EQ(read("sale-unknown"), std::nullopt);
}

TEST_F(TabStore, UpdateWritesTheBillsLifeAndKeepsItsOpeningAndSharedBillColumns) {
  add_bill(bill("sale-1", "R-0001"));
  // Both values differ from what a new bill holds, none and 0, so an update that reset them would
  // be noticed.
  sql("UPDATE tabs SET server_version = 3, tip_cents = 200 WHERE sale_uuid = 'sale-1'");

  Tab changed = full_bill();
  changed.sale_uuid = "sale-1";
  ASSERT_TRUE(rr::update_tab(conn, changed).has_value());

  // Everything is expected to change except five fields fixed at opening: receipt number, receipt
  // counter, who opened the bill, when, and the bill it was split from. The changed record carries
  // other values for them, which the update must ignore.
  Tab expected = changed;
  const Tab opened = bill("sale-1", "R-0001");
  expected.receipt_number = opened.receipt_number;
  expected.receipt_counter = opened.receipt_counter;
  expected.opened_by_staff_uuid = opened.opened_by_staff_uuid;
  expected.opened_at = opened.opened_at;
  expected.split_from_sale_uuid = opened.split_from_sale_uuid;
  EXPECT_EQ(read("sale-1"), expected);

  auto shared = repo::query_one_row(conn, "SELECT server_version, tip_cents FROM tabs WHERE sale_uuid = 'sale-1'",
                                    [](const db::Statement& s) { return db::read_row<std::int64_t, std::int64_t>(s); });
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  EXPECT_EQ(**shared, std::make_tuple(3, 200));
}

TEST_F(TabStore, UpdateOfAnUnknownBillSucceedsWithoutEffect) {
  add_bill(bill("sale-1", "R-0001"));
  // The update does not insert a missing bill, and its success does not tell the caller that a row
  // was found.
  EXPECT_TRUE(rr::update_tab(conn, bill("sale-unknown", "R-0002")).has_value());
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(read("sale-unknown"), std::nullopt);
  EXPECT_EQ(read("sale-1"), bill("sale-1", "R-0001"));
}

TEST_F(TabStore, RefusesRepeatedKeysAndWordsOutsideTheCheckLists) {
  add_bill(bill("sale-1", "R-0001"));
  struct Case {
    const char* what;
    Tab tab;
  };
  Tab closed = bill("sale-2", "R-0002");
  closed.status = "closed";
  Tab eat_in = bill("sale-3", "R-0003");
  eat_in.order_type = "eat_in";
  // The first two cases repeat one key and use a new value for the other, so each unique key is
  // tested by itself. The last two have new keys and fail only for their word.
  const Case cases[] = {
      {"same sale uuid", bill("sale-1", "R-0009")},
      {"same receipt number", bill("sale-4", "R-0001")},
      {"status closed", closed},
      {"order type eat_in", eat_in},
  };
  for (const auto& c : cases) {
    auto r = rr::insert_tab(conn, c.tab);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().is<db::dberr::Sqlite>()) << c.what;
  }
  // None of the refused bills may leave a row, nor may the repeated uuid overwrite the first bill.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(read("sale-1"), bill("sale-1", "R-0001"));
}

TEST_F(TabStore, OpenBillsComeByOpeningTimeThenReceiptNumberAsTextAndCountIncludesClosedOnes) {
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(open_receipts().empty());
  // R-9 comes first by its opening time of 100. R-10 and R-2 both opened at 200, and compared as
  // text "R-10" precedes "R-2", since '1' sorts before '2'. The two bills at 50 would lead the
  // list if their status did not exclude them, but they still count towards the 5.
  add_bill(bill("sale-a", "R-2", 200));
  add_bill(bill("sale-b", "R-9", 100));
  add_bill(bill("sale-c", "R-10", 200));
  add_bill(bill("sale-d", "R-1", 50, "paid"));
  add_bill(bill("sale-e", "R-0", 50, "closed_elsewhere"));
  EXPECT_EQ(open_receipts(), (std::vector<std::string>{"R-9", "R-10", "R-2"}));
  EXPECT_EQ(count(), 5);
}

TEST_F(TabStore, StoredValueOfTheWrongTypeFailsTheReadAndTheWholeList) {
  add_bill(bill("sale-1", "R-0001", 100));
  add_bill(bill("sale-2", "R-0002", 200));
  // One bad row makes open_tabs fail as a whole instead of leaving that bill out, although sale-1
  // can still be read by itself.
  sql("UPDATE tabs SET covers = 'four' WHERE sale_uuid = 'sale-2'");

  auto one = rr::tab(conn, "sale-2");
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().is<db::dberr::Sqlite>());
  auto open = rr::open_tabs(conn);
  ASSERT_FALSE(open.has_value());
  EXPECT_TRUE(open.error().is<db::dberr::Sqlite>());
  EXPECT_EQ(read("sale-1"), bill("sale-1", "R-0001", 100));
}

using TabServiceCharge = testing_support::TabsTest;

TEST_F(TabServiceCharge, TellsNoNoteFromANoteWithoutLineAndKeepsTheLatestLine) {
  // Returns none when there is no note, and a ServiceChargeLine holding none when a note exists
  // without a line. Callers must keep these two apart.
  auto note = [&](std::string_view sale) {
    auto r = rr::service_charge_line(conn, sale);
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::nullopt);
  };
  // Setting none still creates a note, which is why sale-none and sale-unknown differ below.
  ASSERT_TRUE(rr::set_service_charge_line(conn, "sale-none", std::nullopt).has_value());
  ASSERT_TRUE(rr::set_service_charge_line(conn, "sale-1", "line-a").has_value());
  ASSERT_TRUE(rr::set_service_charge_line(conn, "sale-1", "line-b").has_value());
  ASSERT_TRUE(rr::set_service_charge_line(conn, "sale-2", "line-c").has_value());
  // Replaces line-c with none but keeps the note itself.
  ASSERT_TRUE(rr::set_service_charge_line(conn, "sale-2", std::nullopt).has_value());

  EXPECT_EQ(note("sale-unknown"), std::nullopt);
  EXPECT_EQ(note("sale-none"), rr::ServiceChargeLine{std::nullopt});
  EXPECT_EQ(note("sale-1"), rr::ServiceChargeLine{"line-b"});
  EXPECT_EQ(note("sale-2"), rr::ServiceChargeLine{std::nullopt});

  // Two calls for sale-1 must leave one row, so the second replaces the first rather than adding
  // to it.
  auto rows = repo::query_one_row(conn, "SELECT count(*) FROM sale_service_charge_lines WHERE sale_uuid = 'sale-1'",
                                  [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, 1);
}

}  // namespace

}  // namespace tabs_test
