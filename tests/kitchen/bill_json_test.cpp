/*
 * Checks how a bill sent by the server as JSON becomes rows on this till: the tab, its lines, its
 * kitchen tickets and the ticket counters. Each test takes a small valid bill, changes some keys,
 * restores it and compares columns read back by SQL. Odd values mostly fall back to defaults, and
 * bills that do not qualify are skipped with success. Only a refusal by the database comes back as
 * an error, and undoing the partial work is then left to the caller's transaction.
 */
#include "kitchen/bill_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/kitchen_ticket_numbers.hpp"
#include "tests/support/bill_till.hpp"

namespace bill_json_test {

using json = nlohmann::json;

// 2024-05-01 10:00:00 UTC, 13:00 in the default zone (Africa/Nairobi).
constexpr const char* kOpened = "2024-05-01T10:00:00Z";
constexpr std::int64_t kOpenedMs = 1'714'557'600'000;

// BillTill supplies the till, its database connection and the SQL helpers; this class adds the
// sample bill and the calls that restore it.
class BillJson : public ::testing::Test, public testing_support::BillTill {
 protected:
  // A bill with one dish and nothing else, under a receipt number of its own.
  static json bill(const std::string& sale_uuid) {
    // Receipt number and line uuid are built from the sale uuid, so several sample bills can live
    // in one database without clashing. Keys left out, such as covers, order_type and tickets, let
    // tests see their defaults.
    return json{{"sale_uuid", sale_uuid},
                {"status", "in_progress"},
                {"receipt_number", "B1-" + sale_uuid},
                {"waiter_user_uuid", "waiter-1"},
                {"opened_at", kOpened},
                {"tab_version", 4},
                {"lines", json::array({{{"uuid", sale_uuid + "-l1"}, {"name", "Ugali"}, {"quantity", "1"}}})}};
  }

  // Starts no transaction of its own; the rollback test does that itself and therefore does not
  // use this helper.
  std::expected<void, errors::PosError> restore(const json& value) {
    const auto settings = till->opened().value()->db.settings();
    EXPECT_TRUE(settings.has_value());
    auto conn = connection();
    return kitchen_ops::restore_server_tab(conn, value, *settings);
  }

  // For bills whose restore must succeed, which includes those that are skipped. A failed
  // assertion ends this helper but not the calling test.
  void restore_ok(const json& value) {
    const auto done = restore(value);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // Counters are kept per station and business date, so both are needed to find one.
  std::string counter(const std::string& station, const std::string& day) {
    return row("SELECT last_number FROM kitchen_ticket_numbers WHERE station_uuid = '" + station +
               "' AND business_date = '" + day + "'");
  }
};

TEST_F(BillJson, BillColumnsTakeTheirKeysOrTheirDefaults) {
  // Each case names the columns it cares about and their expected text, joined by "|".
  struct Case {
    const char* what;
    json changes;  // merged into the sample bill; null removes a key
    const char* columns;
    const char* expected;
  };
  // The receipt counter is the run of digits at the end: "T1-0042" gives 42 and "12-7" gives 7.
  // Twenty nines exceed the largest 64-bit integer, which has 19 digits, so they count 0 instead
  // of overflowing. Waiter and opener stand in for each other. Covers accept 3.0 as 3 but neither
  // 2.5 nor text. The time 13:00:00.250+03:00 is 10:00:00.250 UTC, hence the 250 at the end of the
  // milliseconds.
  const Case cases[] = {
      {"receipt counter from the trailing digits", {{"receipt_number", "T1-0042"}}, "receipt_number, receipt_counter",
       "T1-0042|42"},
      {"a receipt number ending in a letter counts 0", {{"receipt_number", "T1-0042a"}}, "receipt_counter", "0"},
      {"a dash before the last digit", {{"receipt_number", "12-7"}}, "receipt_counter", "7"},
      {"digits past the 64-bit range count 0", {{"receipt_number", "R-99999999999999999999"}}, "receipt_counter",
       "0"},
      {"no receipt number", {{"receipt_number", nullptr}}, "receipt_number, receipt_counter", "|0"},
      {"the opener stands in for a missing waiter",
       {{"waiter_user_uuid", nullptr}, {"opened_by_user_uuid", "manager-1"}},
       "waiter_staff_uuid, opened_by_staff_uuid", "manager-1|manager-1"},
      {"the waiter stands in for a missing opener", json::object(), "waiter_staff_uuid, opened_by_staff_uuid",
       "waiter-1|waiter-1"},
      {"neither waiter nor opener", {{"waiter_user_uuid", nullptr}}, "waiter_staff_uuid, opened_by_staff_uuid", "|"},
      {"covers as a whole number", {{"covers", 3}}, "covers", "3"},
      {"covers written 3.0", {{"covers", 3.0}}, "covers", "3"},
      {"covers as a fraction", {{"covers", 2.5}}, "covers", "NULL"},
      {"covers as text", {{"covers", "2"}}, "covers", "NULL"},
      {"no version", {{"tab_version", nullptr}}, "tab_version, server_version", "1|1"},
      {"version and server version", json::object(), "tab_version, server_version", "4|4"},
      {"no order type", json::object(), "order_type, status", "dine_in|open"},
      {"a delivery", {{"order_type", "delivery"}, {"delivery_phone", "0722000000"}, {"delivery_by_user_uuid", "rider-1"}},
       "order_type, delivery_phone, delivery_by_staff_uuid", "delivery|0722000000|rider-1"},
      {"opened time with an offset and a fraction", {{"opened_at", "2024-05-01 13:00:00.250+03:00"}}, "opened_at",
       "1714557600250"},
      {"bill printed time", {{"bill_printed_at", "2024-05-01T10:30:00Z"}}, "bill_printed_at", "1714559400000"},
      {"an unreadable print time", {{"bill_printed_at", "yesterday"}}, "bill_printed_at", "NULL"},
      {"a null status counts as open", {{"status", nullptr}}, "status", "open"},
      {"a status that is no text counts as open", {{"status", 7}}, "status", "open"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new sale uuid for each case, because a bill already held here would be skipped.
    const std::string sale = "sale-" + std::to_string(++n);
    json value = bill(sale);
    // Merge patch replaces the keys given and leaves the rest of the sample bill, so an empty
    // object means the bill unchanged.
    value.merge_patch(c.changes);
    restore_ok(value);
    EXPECT_EQ(row("SELECT " + std::string(c.columns) + " FROM tabs WHERE sale_uuid = '" + sale + "'"), c.expected)
        << c.what;
  }
}

TEST_F(BillJson, BillsThatAreNotRestoredWriteNothing) {
  struct Case {
    const char* what;
    json value;
  };
  json held = bill("sale-held");
  // A ticket is added so that a skipped bill that still wrote its tickets would be caught by the
  // counts below.
  held["tickets"] = json::array({{{"uuid", "ticket-held"}, {"kind", "order"}}});
  json closed = bill("sale-closed");
  closed["tickets"] = json::array({{{"uuid", "ticket-closed"}, {"kind", "order"}}});
  json collected = bill("sale-collected");
  collected["status"] = "collected";
  json no_sale = bill("sale-none");
  no_sale.erase("sale_uuid");
  json numbered_sale = bill("sale-num");
  numbered_sale["sale_uuid"] = 12;
  // The skipped kinds: already held, whether open or closed, not in progress, without a text sale
  // uuid, and not an object. The array wraps a valid bill to show that it is not unpacked.
  const Case cases[] = {
      {"an open bill held here", held},
      {"a closed bill held here", closed},
      {"a status other than in_progress", collected},
      {"no sale uuid", no_sale},
      {"a sale uuid that is no text", numbered_sale},
      {"no object", json::array({bill("sale-in-array")})},
  };
  store_bill("sale-held");
  store_bill("sale-closed");
  // A bill paid on this till must not be opened again by a server copy that still says
  // in_progress.
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-closed'");
  // Receipt numbers are part of the snapshot, so overwriting a held bill would show as well as
  // adding one.
  const std::string before = row("SELECT count(*), group_concat(receipt_number) FROM tabs");
  for (const auto& c : cases) {
    // Skipping is a success, not an error, so a caller working through several bills need not
    // treat it as a failure.
    restore_ok(c.value);
    EXPECT_EQ(row("SELECT count(*), group_concat(receipt_number) FROM tabs"), before) << c.what;
    EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "0") << c.what;
    EXPECT_EQ(row("SELECT count(*) FROM tab_tickets"), "0") << c.what;
  }
}

TEST_F(BillJson, LinesKeepArrayOrderAndReadTheirKeysStrictly) {
  json value = bill("sale-1");
  // The uuids sort in another order than the array, so positions taken from uuid order would fail.
  // The first line has every optional key; its charge is 2.5 x 80000 - 500 = 199500. The others
  // mix in wrong types and one element that is no object.
  value["lines"] = json::array({
      {{"uuid", "z-first"}, {"name", "Nyama choma"}, {"quantity", "2.5"}, {"unit_price_cents", 80000},
       {"discount_cents", 500}, {"charged_cents", 199500}, {"seat", 2}, {"course", 1}, {"note", "well done"},
       {"sent_at", "2024-05-01T10:05:00Z"}, {"package_name", "Family"}, {"awaiting_confirmation", true},
       {"quantity_fixed", true}},
      {{"uuid", "a-second"}, {"parent_line_uuid", "z-first"}, {"name", "  "}, {"catalogue_item_uuid", "item-bread"},
       {"quantity", "2.0005"}, {"unit_price_cents", "250"}, {"awaiting_confirmation", "true"}},
      {{"uuid", "m-third"}, {"quantity", 2}, {"seat", 1.5}},
      "not an object",
      {{"uuid", "q-fifth"}, {"quantity", "two"}},
  });
  restore_ok(value);
  struct Case {
    const char* line;
    const char* expected;
  };
  // Position is the index in the array, so q-fifth gets 4: the text element before it used up 3.
  // Booleans are strict as well, and the text "true" is stored as 0.
  const Case cases[] = {
      {"z-first", "0|Nyama choma|2.500|80000|500|199500|2|1|well done|1714557900000|Family|1|1|NULL"},
      // Blank name: the catalogue item's; a fourth decimal is rounded; a price in text counts as absent.
      {"a-second", "1|Bread|2.001|0|0|0|NULL|NULL|NULL|NULL|NULL|0|0|z-first"},
      // A quantity written as a number is no text; a seat with a fraction is none.
      {"m-third", "2|Item|1.000|0|0|0|NULL|NULL|NULL|NULL|NULL|0|0|NULL"},
      {"q-fifth", "4|Item|1.000|0|0|0|NULL|NULL|NULL|NULL|NULL|0|0|NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row("SELECT position, name, quantity, unit_price_cents, discount_cents, charged_cents, seat, course, "
                  "note, sent_at, package_name, awaiting_confirmation, quantity_fixed, parent_line_uuid "
                  "FROM tab_lines WHERE uuid = '" + std::string(c.line) + "'"),
              c.expected)
        << c.line;
  }
  // The element that is no object still gives a line, under a new uuid.
  EXPECT_EQ(row("SELECT name, quantity, length(uuid) FROM tab_lines WHERE position = 3"), "Item|1.000|36");
  // Every line is stamped with the bill's waiter and opening time, even the one sent five minutes
  // later. count(arrived_at) counts values that are not NULL, so 0 means that no line has an
  // arrival time.
  EXPECT_EQ(row("SELECT count(DISTINCT added_by_staff_uuid), min(added_by_staff_uuid), min(added_at), "
                "max(added_at), count(arrived_at) FROM tab_lines"),
            "1|waiter-1|1714557600000|1714557600000|0");
}

TEST_F(BillJson, LinesCarryTheWaiterOnlyNotTheOpener) {
  json value = bill("sale-1");
  value.erase("waiter_user_uuid");
  value["opened_by_user_uuid"] = "manager-1";
  restore_ok(value);
  // The opener fills in as the bill's waiter, but the lines are not credited to someone who may
  // not have added them: their column holds an empty text.
  EXPECT_EQ(row("SELECT waiter_staff_uuid FROM tabs"), "manager-1");
  EXPECT_EQ(row("SELECT added_by_staff_uuid FROM tab_lines"), "");
}

TEST_F(BillJson, TheFirstLineWithAnAgeCheckGivesTheBillsAgeCheck) {
  struct Case {
    const char* what;
    json lines;
    const char* expected;
  };
  // A line counts as checked only if its time can be read. In the first case l1 names a checker
  // but has no time, so l2 wins, and l3 comes too late. Time and checker come from the same line,
  // which is why l4 leaves the checker NULL and does not borrow one.
  const Case cases[] = {
      {"only the second line",
       json::array({{{"uuid", "l1"}, {"age_confirmed_by_user_uuid", "staff-9"}},
                    {{"uuid", "l2"}, {"age_confirmed_at", "2024-05-01T10:10:00Z"},
                     {"age_confirmed_by_user_uuid", "manager-1"}},
                    {{"uuid", "l3"}, {"age_confirmed_at", "2024-05-01T10:20:00Z"},
                     {"age_confirmed_by_user_uuid", "staff-1"}}}),
       "1714558200000|manager-1"},
      {"a check without its checker",
       json::array({{{"uuid", "l4"}, {"age_confirmed_at", "2024-05-01T10:10:00Z"}}}), "1714558200000|NULL"},
      {"an unreadable time is no check",
       json::array({{{"uuid", "l5"}, {"age_confirmed_at", "soon"}, {"age_confirmed_by_user_uuid", "staff-1"}}}),
       "NULL|NULL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sale = "sale-" + std::to_string(++n);
    json value = bill(sale);
    // Line uuids run on from l1 to l5 over the cases, since the bills share one database.
    value["lines"] = c.lines;
    restore_ok(value);
    EXPECT_EQ(row("SELECT age_confirmed_at, age_confirmed_by_staff_uuid FROM tabs WHERE sale_uuid = '" + sale + "'"),
              c.expected)
        << c.what;
  }
}

TEST_F(BillJson, TicketsOwedByThisTillStayPendingAndTheRestAreDealtWith) {
  struct Case {
    const char* what;
    json ticket;
    const char* expected;  // printed_at, dismissed_at, reported_at, print_device_uuid, ready_at, payload
  };
  // A ticket stays pending only if this till, till-1, should print it and it has no print time.
  // One printed here is dismissed at its print time, 10:06. One for another till, or for none, is
  // dismissed at its sent time so that it is not printed here. Except for the owed one,
  // reported_at is the sent time, so tickets the server already knows are not left unreported.
  const Case cases[] = {
      {"owed here", {{"print_device_uuid", "till-1"}, {"sent_at", "2024-05-01T10:05:00Z"}},
       "NULL|NULL|NULL|till-1|NULL|NULL"},
      {"printed here already",
       {{"print_device_uuid", "till-1"}, {"sent_at", "2024-05-01T10:05:00Z"}, {"printed_at", "2024-05-01T10:06:00Z"}},
       "1714557960000|1714557960000|1714557900000|till-1|NULL|NULL"},
      {"another till prints it",
       {{"print_device_uuid", "till-2"}, {"sent_at", "2024-05-01T10:05:00Z"}, {"ready_at", "2024-05-01T10:15:00Z"}},
       "NULL|1714557900000|1714557900000|till-2|1714558500000|NULL"},
      {"no print device, sent when the bill opened", json::object(),
       "NULL|1714557600000|1714557600000|NULL|NULL|NULL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sale = "sale-" + std::to_string(++n);
    const std::string uuid = "ticket-" + std::to_string(n);
    // Works on a copy because the case is const and the uuid must differ for each ticket.
    json ticket = c.ticket;
    ticket["uuid"] = uuid;
    json value = bill(sale);
    value["tickets"] = json::array({ticket});
    restore_ok(value);
    EXPECT_EQ(row("SELECT printed_at, dismissed_at, reported_at, print_device_uuid, ready_at, payload "
                  "FROM tab_tickets WHERE uuid = '" + uuid + "'"),
              c.expected)
        << c.what;
  }
}

TEST_F(BillJson, TicketColumnsTakeTheirKeysOrTheirDefaults) {
  json value = bill("sale-1");
  // The first ticket sets nearly every key, the second almost none, so that defaults show beside
  // given values.
  value["tickets"] = json::array({
      {{"uuid", "ticket-1"}, {"kind", "course"}, {"kitchen_station_uuid", "st-grill"}, {"station_name", "Grill"},
       {"ticket_number", 3}, {"course", 2}, {"sent_at", "2024-05-01T21:30:00Z"}, {"print_attempts", 2},
       {"print_error", "paper out"},
       {"lines", json::array({{{"line_uuid", "l1"}, {"name", "Ugali"}, {"quantity", 2}, {"modifiers_text", "Extra"},
                               {"note", "hot"}, {"seat", 1}},
                              "no object"})}},
      // No uuid: a new one, and the print device and ready time stay unset.
      {{"print_device_uuid", "till-2"}, {"ready_at", "2024-05-01T10:15:00Z"}},
  });
  restore_ok(value);
  // 21:30 UTC is 00:30 the next day in Nairobi.
  EXPECT_EQ(row("SELECT kind, station_uuid, station_name, ticket_number, course, business_date, sent_by_staff_uuid, "
                "print_attempts, print_error, next_attempt_at FROM tab_tickets WHERE uuid = 'ticket-1'"),
            "course|st-grill|Grill|3|2|2024-05-02|NULL|2|paper out|NULL");
  // Compares parsed JSON, so key order and spacing do not matter. Unlike a bill line, a ticket
  // line accepts a quantity written as a number, and 2 becomes the text "2". The element that is
  // no object still gives a line, with an empty name and quantity "1".
  EXPECT_EQ(json::parse(row("SELECT lines FROM tab_tickets WHERE uuid = 'ticket-1'")),
            json::parse(R"([{"line_uuid":"l1","name":"Ugali","quantity":"2","modifiers_text":"Extra","note":"hot",
                            "seat":1},
                           {"line_uuid":null,"name":"","quantity":"1","modifiers_text":null,"note":null,
                            "seat":null}])"));
  // The new uuid is not known in advance, so the second ticket is found as the one that is not
  // ticket-1. Its business date comes from the bill's opening time, as it has no sent_at.
  EXPECT_EQ(row("SELECT kind, length(uuid), print_device_uuid, ready_at, business_date, print_attempts FROM "
                "tab_tickets WHERE uuid <> 'ticket-1'"),
            "order|36|NULL|NULL|2024-05-01|0");
}

TEST_F(BillJson, RestoredTicketNumbersOnlyRaiseTheStationsCounter) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> counter_before;
    json number;
    const char* after;
  };
  // The counter ends at the larger of the two numbers: 5 and 17 give 17, 20 and 17 stay at 20.
  // Lowering it would let the station hand out a number that is already on a ticket. The text "17"
  // is ignored, so 5 remains.
  const Case cases[] = {
      {"no counter yet", std::nullopt, 17, "17"},
      {"a lower counter", 5, 17, "17"},
      {"a higher counter stays", 20, 17, "20"},
      {"a number that is no integer", 5, "17", "5"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A station of its own for each case keeps an earlier case's counter out of the result.
    const std::string station = "st-" + std::to_string(++n);
    // The braces limit this connection to the setup; restore takes another one.
    if (c.counter_before) {
      auto conn = connection();
      ASSERT_TRUE(repo::restaurant::raise_ticket_number(conn, station, "2024-05-01", *c.counter_before).has_value());
    }
    json value = bill("sale-" + std::to_string(n));
    value["tickets"] = json::array({{{"uuid", "ticket-" + std::to_string(n)}, {"kitchen_station_uuid", station},
                                     {"ticket_number", c.number}, {"sent_at", "2024-05-01T10:05:00Z"}}});
    restore_ok(value);
    // The ticket was sent at 13:05 Nairobi time, so its business date is the same day as the
    // counter set above.
    EXPECT_EQ(counter(station, "2024-05-01"), c.after) << c.what;
  }
}

TEST_F(BillJson, AStoreRefusalComesBackAndTheTransactionRollsBack) {
  struct Case {
    const char* what;
    json changes;
  };
  // Values that the JSON reader passes on and the database then refuses: a duplicate receipt
  // number and two texts outside the permitted sets.
  const Case cases[] = {
      {"a receipt number another bill holds", {{"receipt_number", "T1-held"}}},
      {"an unknown order type", {{"order_type", "drive_through"}}},
      {"an unknown ticket kind", {{"tickets", json::array({{{"uuid", "t-x"}, {"kind", "menu"}}})}}},
  };
  // This bill takes the receipt number T1-held that the first case tries to use again.
  store_bill("held");
  for (const auto& c : cases) {
    json value = bill("sale-new");
    value.merge_patch(c.changes);
    const auto settings = till->opened().value()->db.settings();
    auto conn = connection();
    // The transaction belongs to the caller: restore_server_tab may have written some rows before
    // the refusal, and reports the error without undoing them.
    ASSERT_TRUE(conn.execute_batch("BEGIN").has_value());
    const auto done = kitchen_ops::restore_server_tab(conn, value, *settings);
    // Rolls back before looking at the result, so a failed assertion cannot leave the transaction
    // open.
    ASSERT_TRUE(conn.execute_batch("ROLLBACK").has_value());
    ASSERT_FALSE(done.has_value()) << c.what;
    // The prefix shows that the error came from the database and not from a check made while
    // reading the JSON.
    EXPECT_TRUE(done.error().message().starts_with("database: ")) << c.what << ": " << done.error().message();
    EXPECT_EQ(row("SELECT count(*) FROM tabs WHERE sale_uuid = 'sale-new'"), "0") << c.what;
  }
}

}  // namespace bill_json_test
