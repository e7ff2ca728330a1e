/*
 * Runs the ticket queries of repo::restaurant against a migrated test database and checks what
 * they store, list and refuse. A test builds a record with ticket(), stores it through add(),
 * calls the query under test and compares what read() or uuids() gives back. State that the tests
 * set or check outside the record, such as the print claim and the print device, goes through
 * plain SQL on the same connection. Reading ticket lines is checked in two forms: the strict one
 * for stored text, which refuses the whole list on one bad line, and the lenient one for JSON
 * values, which falls back to defaults.
 */
#include "db/tab_tickets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace tab_tickets_test {

namespace {

namespace rr = repo::restaurant;
using rr::TabTicketRecord;

// NOW lies 300'000 after SENT_AT, so small offsets such as SENT_AT + 10 still fall before NOW.
constexpr std::int64_t SENT_AT = 1'714'577'400'000;
constexpr std::int64_t NOW = 1'714'577'700'000;

// Sets just the two members a line must have. The other four stay absent, and the comparisons
// below count on that, for example when a line stored with nulls has to equal dish("Ugali", "1").
// The quantity is text, so "1.5" is kept as written.
TicketLine dish(std::string name, std::string quantity) {
  TicketLine l;
  l.name = std::move(name);
  l.quantity = std::move(quantity);
  return l;
}

// An order ticket of sale-1 for the grill, with one plain line.
TabTicketRecord ticket(std::string uuid, std::int64_t sent_at = SENT_AT) {
  // Fields not set here keep the record's defaults: no payload, no next attempt, neither printed
  // nor dismissed. Tests rely on this and set only the field that matters to them.
  TabTicketRecord t;
  t.uuid = std::move(uuid);
  t.sale_uuid = "sale-1";
  t.kind = "order";
  t.station_uuid = "station-grill";
  t.station_name = "Grill";
  t.business_date = "2024-05-01";
  t.sent_at = sent_at;
  t.lines = {dish("Tilapia", "1")};
  return t;
}

// GoogleTest builds a new fixture object for each test, so tests share no rows and may reuse uuids
// such as ticket-1.
class TabTickets : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves only this helper when it fails. The test is marked as failed but carries on
  // after the call.
  void add(const TabTicketRecord& t) {
    auto r = rr::insert_tab_ticket(conn, t);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // The result has two layers: the outer one holds a database error, the inner one is empty when
  // no ticket has the uuid. An error is recorded as a test failure first and then returned as
  // none, so a test that expects none cannot pass because of an error.
  std::optional<TabTicketRecord> read(std::string_view uuid) {
    auto t = rr::tab_ticket(conn, uuid);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return t.value_or(std::nullopt);
  }

  // Keeps the order of the query, which lets tests check sorting and selection in one comparison.
  // A failed query is recorded as a failure and gives an empty list.
  static std::vector<std::string> uuids(const std::expected<std::vector<TabTicketRecord>, db::DbError>& tickets) {
    EXPECT_TRUE(tickets.has_value()) << tickets.error().message();
    std::vector<std::string> out;
    for (const auto& t : tickets.value_or(std::vector<TabTicketRecord>{})) out.push_back(t.uuid);
    return out;
  }

  // Fetches the column as raw text, past the parser, so a test can compare the exact stored
  // characters.
  std::string stored_lines(std::string_view uuid) {
    auto text = repo::query_one_row(
        conn, "SELECT lines FROM tab_tickets WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, uuid);
    EXPECT_TRUE(text.has_value() && text->has_value());
    return text.value_or(std::nullopt).value_or("");
  }

  // (print_claim, print_claimed_at, print_device_uuid, ready_at) as stored.
  using OtherColumns = std::tuple<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                                  std::optional<std::int64_t>>;
  // The selected columns must stay in the order of the tuple's types, as read_row fills the tuple
  // by position. A missing row is recorded as a failure and gives four empty values.
  OtherColumns other_columns(std::string_view uuid) {
    auto r = repo::query_one_row(
        conn, "SELECT print_claim, print_claimed_at, print_device_uuid, ready_at FROM tab_tickets WHERE uuid = ?1",
        [](const db::Statement& s) {
          return db::read_row<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                              std::optional<std::int64_t>>(s);
        },
        uuid);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r.value_or(std::nullopt).value_or(OtherColumns{});
  }

  // Takes one or more statements separated by semicolons. As in add(), a failure ends the helper
  // but not the test.
  void sql(std::string_view text) { ASSERT_TRUE(conn.execute_batch(text).has_value()) << text; }

  // Must be declared before conn: members are initialised in this order and conn's path is built
  // from dir. Destruction runs in reverse, so the connection goes before the directory.
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(TabTickets, TicketReadsBackWithEveryFieldAndItsClaimDeviceAndReadyColumnsEmpty) {
  // The times get the different offsets 1 to 4 and the texts differ from each other, so two
  // columns swapped in the insert or the read would break the comparison.
  TabTicketRecord t = ticket("ticket-1");
  t.kind = "reprint";
  t.ticket_number = 12;
  t.course = 2;
  t.sent_by_staff_uuid = "staff-1";
  t.printed_at = SENT_AT + 1;
  t.print_attempts = 3;
  t.print_error = "paper out";
  t.next_attempt_at = SENT_AT + 2;
  t.dismissed_at = SENT_AT + 3;
  t.reported_at = SENT_AT + 4;
  t.reprint_of_ticket_uuid = "ticket-0";
  t.void_reason = "guest left";
  TicketLine full{"line-1", "Pilau", "1.5", "extra kachumbari", "no onion", 4};
  t.lines = {full, dish("Chapati", "2")};
  // Includes a zero byte before the last one, so a payload handled as zero-terminated text would
  // lose 0xff and no longer match.
  t.payload = std::vector<std::uint8_t>{0x1b, 0x40, 0x00, 0xff};
  t.sent_entity_uuid = "entity-1";
  add(t);
  EXPECT_EQ(read("ticket-1"), t);
  // The insert itself must leave these four columns null.
  EXPECT_EQ(other_columns("ticket-1"), OtherColumns{});
  // An unknown uuid is an empty result, not an error; read() would record a failure for an error.
  EXPECT_EQ(read("ticket-unknown"), std::nullopt);

  // A ticket may have no lines at all and must come back equal, with an empty list.
  TabTicketRecord bare = ticket("ticket-2");
  bare.lines.clear();
  add(bare);
  EXPECT_EQ(read("ticket-2"), bare);
}

TEST_F(TabTickets, LinesAreStoredCompactWithSixMembersInOrderAndNullForAbsentValues) {
  struct Case {
    const char* what;
    std::vector<TicketLine> lines;
    const char* stored;
  };
  const Case cases[] = {
      {"no lines", {}, "[]"},
      {"bare line",
       {dish("Ugali", "1")},
       R"([{"line_uuid":null,"name":"Ugali","quantity":"1","modifiers_text":null,"note":null,"seat":null}])"},
      {"full line and escapes",
       {TicketLine{"line-1", "Sukum\xc3\xa1 \"wiki\"", "0.5", "a\\b", "tab\there\nline\x01", 3}, dish("Chai", "2")},
       "[{\"line_uuid\":\"line-1\",\"name\":\"Sukum\xc3\xa1 \\\"wiki\\\"\",\"quantity\":\"0.5\","
       "\"modifiers_text\":\"a\\\\b\",\"note\":\"tab\\there\\nline\\u0001\",\"seat\":3},"
       "{\"line_uuid\":null,\"name\":\"Chai\",\"quantity\":\"2\",\"modifiers_text\":null,\"note\":null,"
       "\"seat\":null}]"},
  };
  // Gives ticket-0, ticket-1 and ticket-2, since a repeated uuid would be refused by the insert.
  int n = 0;
  for (const auto& c : cases) {
    TabTicketRecord t = ticket("ticket-" + std::to_string(n++));
    t.lines = c.lines;
    add(t);
    EXPECT_EQ(stored_lines(t.uuid), c.stored) << c.what;
    // The same text must also read back to the lines it came from, so writer and parser are
    // checked as a pair.
    EXPECT_EQ(read(t.uuid)->lines, c.lines) << c.what;
  }
}

// Unreadable lines cost the ticket its lines but not the rest of the record: the read still
// succeeds. Compare a payload of the wrong type, which fails the whole read in the last test.
TEST_F(TabTickets, StoredLinesThatDoNotReadGiveATicketWithoutLines) {
  // 10'000 opening and 10'000 closing brackets, well-formed but nested very deeply. They are
  // placed in a member the parser otherwise ignores, so here it is the depth that has to be
  // refused.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  // One bad line spoils the list: in the first text Ugali is complete, but Chai has no quantity,
  // so neither is kept. A repeated member, a number where text is due, text or a fraction as seat,
  // a line that is no object and characters after the list are refused as well.
  const std::string bad[] = {
      R"([{"name":"Ugali","quantity":"1"},{"name":"Chai"}])",
      R"([{"name":"Ugali","quantity":"1","name":"Chai"}])",
      R"([{"name":"Ugali","quantity":1}])",
      R"([{"name":"Ugali","quantity":"1","seat":"3"}])",
      R"([{"name":"Ugali","quantity":"1","seat":1.5}])",
      R"([{"name":"Ugali","quantity":"1","note":false}])",
      R"([["line-1","Ugali","1",null,null,null]])",
      R"(["Ugali"])",
      R"({"name":"Ugali","quantity":"1"})",
      R"([{"name":"Ugali","quantity":"1"}] x)",
      "not json",
      "",
      R"([{"name":"Ugali","quantity":"1","extra":)" + deep + "}]",
  };
  add(ticket("ticket-1"));
  for (const auto& text : bad) {
    // Written by SQL because the insert takes lines as records and could not produce these texts.
    ASSERT_TRUE(conn.execute("UPDATE tab_tickets SET lines = ?1 WHERE uuid = 'ticket-1'", text).has_value());
    auto t = rr::tab_ticket(conn, "ticket-1");
    ASSERT_TRUE(t.has_value() && t->has_value()) << text.substr(0, 80);
    EXPECT_TRUE((*t)->lines.empty()) << text.substr(0, 80);
    // The parser itself reports the error; it is the ticket read that turns it into an empty list.
    // The message is cut to 80 characters because of the deeply nested text.
    EXPECT_FALSE(rr::parse_ticket_lines(text).has_value()) << text.substr(0, 80);
  }
}

TEST_F(TabTickets, StoredLinesMayCarryOtherMembersWhiteSpaceAndNulls) {
  // Unknown members are skipped together with their contents: the "name" inside "extra" neither
  // replaces the line's name nor counts as a repeat of it. The order of members is free, and a
  // missing optional member reads the same as null.
  const std::string text =
      " [ {\"ready_at\": 5, \"quantity\": \"2\", \"name\": \"Chai\", \"note\": null, \"seat\": 1,"
      " \"extra\": {\"name\": 1}} ,\n {\"name\":\"Mandazi\",\"quantity\":\"3\"} ] ";
  auto lines = rr::parse_ticket_lines(text);
  ASSERT_TRUE(lines.has_value()) << lines.error().message;
  TicketLine chai = dish("Chai", "2");
  chai.seat = 1;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*lines, (std::vector<TicketLine>{chai, dish("Mandazi", "3")}));
}

// Unlike parse_ticket_lines, this conversion has no failure result: whatever the value, a line
// comes back. It needs no database, hence no fixture.
TEST(TabTicketServerLine, MembersReadLenientlyWithNameAndQuantityDefaults) {
  using Json = nlohmann::json;
  struct Case {
    const char* what;
    Json value;
    TicketLine line;
  };
  // A missing or null quantity becomes "1" and a missing name becomes empty text. The number 2
  // becomes the text "2", and the seat given as "3" becomes the number 3. Texts of another type
  // count as absent, so a line_uuid of true gives none.
  const Case cases[] = {
      {"numeric quantity", Json{{"name", "Chai"}, {"quantity", 2}}, dish("Chai", "2")},
      {"text quantity", Json{{"name", "Chai"}, {"quantity", "1.5"}}, dish("Chai", "1.5")},
      {"missing quantity and name", Json::object(), dish("", "1")},
      {"null quantity", Json{{"name", "Chai"}, {"quantity", nullptr}}, dish("Chai", "1")},
      {"seat as text", Json{{"name", "Chai"}, {"quantity", "1"}, {"seat", "3"}},
       TicketLine{std::nullopt, "Chai", "1", std::nullopt, std::nullopt, 3}},
      {"every member",
       Json{{"line_uuid", "line-1"},
            {"name", "Pilau"},
            {"quantity", "2"},
            {"modifiers_text", "spicy"},
            {"note", "no onion"},
            {"seat", 4}},
       TicketLine{"line-1", "Pilau", "2", "spicy", "no onion", 4}},
      {"texts of other types", Json{{"line_uuid", true}, {"name", Json::array()}, {"note", Json::object()}},
       dish("", "1")},
      {"not an object", Json("Chai"), dish("", "1")},
  };
  for (const auto& c : cases) EXPECT_EQ(rr::ticket_line_from_json(c.value), c.line) << c.what;
}

// Both refusals come from the database as a Sqlite error, so callers see them as a failed insert
// rather than a silent skip.
TEST_F(TabTickets, RefusesARepeatedUuidAndAnUnknownKind) {
  add(ticket("ticket-1"));
  TabTicketRecord course = ticket("ticket-2");
  course.kind = "starter";
  for (const auto& t : {ticket("ticket-1"), course}) {
    auto r = rr::insert_tab_ticket(conn, t);
    ASSERT_FALSE(r.has_value()) << t.uuid;
    EXPECT_TRUE(r.error().is<db::dberr::Sqlite>()) << t.uuid;
  }
  // The refused insert must leave no row behind.
  EXPECT_EQ(read("ticket-2"), std::nullopt);
}

TEST_F(TabTickets, BillsTicketsComeBySendingTimeThenInsertionOrder) {
  // Inserted first but sent last, so it has to move to the end. The two others share one sending
  // time, and first-b precedes first-a because it was inserted earlier, not because of its uuid.
  add(ticket("late", SENT_AT + 10));
  add(ticket("first-b", SENT_AT));
  add(ticket("first-a", SENT_AT));
  TabTicketRecord other = ticket("other");
  other.sale_uuid = "sale-2";
  add(other);
  EXPECT_EQ(uuids(rr::tab_tickets(conn, "sale-1")), (std::vector<std::string>{"first-b", "first-a", "late"}));
  EXPECT_TRUE(uuids(rr::tab_tickets(conn, "sale-unknown")).empty());
}

TEST_F(TabTickets, PrintListsFollowThePrintState) {
  const std::vector<std::uint8_t> data{0x1b, 0x40};
  // Builds a rendered ticket, meaning one with a payload, so the cases below differ only in their
  // times and state.
  auto with = [&](std::string uuid, std::int64_t sent_at, std::optional<std::int64_t> next_attempt_at) {
    TabTicketRecord t = ticket(std::move(uuid), sent_at);
    t.payload = data;
    t.next_attempt_at = next_attempt_at;
    return t;
  };
  // The limit is inclusive: an attempt set for exactly NOW is due, while NOW + 1 is not.
  add(with("due-now", SENT_AT + 5, NOW));
  add(with("due-earlier", SENT_AT + 1, NOW - 1));
  add(with("scheduled", SENT_AT, NOW + 1));
  add(with("unscheduled", SENT_AT, std::nullopt));
  // Its next attempt has already passed, so printed_at alone must keep it off the due list. The
  // dismissed ticket does the same for dismissed_at.
  TabTicketRecord printed = with("printed", SENT_AT, NOW - 1);
  printed.printed_at = NOW - 2;
  add(printed);
  TabTicketRecord dismissed = with("dismissed", SENT_AT, NOW - 1);
  dismissed.dismissed_at = NOW - 2;
  add(dismissed);
  TabTicketRecord printed_unscheduled = with("printed-unscheduled", SENT_AT, std::nullopt);
  printed_unscheduled.printed_at = NOW - 2;
  add(printed_unscheduled);
  // Without a payload there is nothing to print, so neither list may hold it, even with an attempt
  // time in the past.
  TabTicketRecord unrendered = ticket("unrendered", SENT_AT);
  unrendered.next_attempt_at = NOW - 1;
  add(unrendered);
  add(ticket("unrendered-unscheduled", SENT_AT));

  EXPECT_EQ(uuids(rr::tickets_due_for_print(conn, NOW)), (std::vector<std::string>{"due-earlier", "due-now"}));
  // This list is for rendered, open tickets that have no attempt time; it must not overlap with
  // the due list.
  EXPECT_EQ(uuids(rr::tickets_without_attempt(conn)), (std::vector<std::string>{"unscheduled"}));
}

TEST_F(TabTickets, RecordedAttemptCountsAndClearsTheClaimAndAnEarlierError) {
  TabTicketRecord t = ticket("ticket-1");
  t.payload = std::vector<std::uint8_t>{0x1b};
  add(t);
  // Fills all four columns, so the checks can tell those an attempt clears from those it must
  // keep.
  sql("UPDATE tab_tickets SET print_claim = 'claim-1', print_claimed_at = 5, print_device_uuid = 'till-2', "
      "ready_at = 9 WHERE uuid = 'ticket-1'");

  // A failed attempt: no printing time, an error text and a retry 30'000 later. The count goes
  // from 0 to 1, and the claim is released while device and ready time stay.
  ASSERT_TRUE(rr::record_print_attempt(conn, "ticket-1", std::nullopt, "offline", NOW + 30'000).has_value());
  auto failed = read("ticket-1");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->print_attempts, 1);
  EXPECT_EQ(failed->print_error, "offline");
  EXPECT_EQ(failed->next_attempt_at, NOW + 30'000);
  EXPECT_EQ(failed->printed_at, std::nullopt);
  EXPECT_EQ(other_columns("ticket-1"), OtherColumns(std::nullopt, std::nullopt, "till-2", 9));

  // Sets a new claim, as the first attempt cleared the old one and the second would otherwise have
  // nothing to clear.
  sql("UPDATE tab_tickets SET print_claim = 'claim-2', print_claimed_at = 6 WHERE uuid = 'ticket-1'");
  // A successful attempt also raises the count, to 2, and overwrites the earlier error and retry
  // time with none, so the printed ticket is not tried again.
  ASSERT_TRUE(rr::record_print_attempt(conn, "ticket-1", NOW, std::nullopt, std::nullopt).has_value());
  auto printed = read("ticket-1");
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(printed->print_attempts, 2);
  EXPECT_EQ(printed->print_error, std::nullopt);
  EXPECT_EQ(printed->next_attempt_at, std::nullopt);
  EXPECT_EQ(printed->printed_at, NOW);
  EXPECT_EQ(other_columns("ticket-1"), OtherColumns(std::nullopt, std::nullopt, "till-2", 9));

  // An attempt for an unknown ticket is not an error, so callers cannot learn from the result
  // whether a row was changed.
  EXPECT_TRUE(rr::record_print_attempt(conn, "ticket-unknown", NOW, std::nullopt, std::nullopt).has_value());
}

TEST_F(TabTickets, DismissedTicketIsNeitherDueNorWithoutAttemptAndKeepsItsDataAndClaim) {
  TabTicketRecord t = ticket("ticket-1");
  t.payload = std::vector<std::uint8_t>{0x1b};
  t.next_attempt_at = NOW;
  add(t);
  sql("UPDATE tab_tickets SET print_claim = 'claim-1', print_claimed_at = 5 WHERE uuid = 'ticket-1'");
  // Shows that the ticket was due beforehand; otherwise the empty lists at the end would prove
  // nothing.
  ASSERT_EQ(uuids(rr::tickets_due_for_print(conn, NOW)), (std::vector<std::string>{"ticket-1"}));

  // Dismissing clears the next attempt, which alone would make the ticket look like one without an
  // attempt. dismissed_at has to keep it off that list too. The claim stays, in contrast to
  // record_print_attempt.
  ASSERT_TRUE(rr::dismiss_ticket(conn, "ticket-1", NOW + 1).has_value());
  auto dismissed = read("ticket-1");
  ASSERT_TRUE(dismissed.has_value());
  EXPECT_EQ(dismissed->dismissed_at, NOW + 1);
  EXPECT_EQ(dismissed->next_attempt_at, std::nullopt);
  EXPECT_EQ(dismissed->payload, t.payload);
  EXPECT_EQ(std::get<0>(other_columns("ticket-1")), "claim-1");
  EXPECT_TRUE(uuids(rr::tickets_due_for_print(conn, NOW + 10)).empty());
  EXPECT_TRUE(uuids(rr::tickets_without_attempt(conn)).empty());
}

TEST_F(TabTickets, TicketsToReportAreTheDevicesUntakenTickets) {
  add(ticket("waiting", SENT_AT + 1));
  add(ticket("waiting-earlier", SENT_AT));
  add(ticket("other-device"));
  add(ticket("no-device"));
  TabTicketRecord rendered = ticket("rendered");
  // Present but empty. It still counts as rendered, so the query has to test for the presence of a
  // payload and not its length.
  rendered.payload = std::vector<std::uint8_t>{};
  add(rendered);
  TabTicketRecord reported = ticket("reported");
  reported.reported_at = NOW;
  add(reported);
  TabTicketRecord printed = ticket("printed");
  printed.printed_at = NOW;
  add(printed);
  TabTicketRecord dismissed = ticket("dismissed");
  dismissed.dismissed_at = NOW;
  add(dismissed);
  // Runs two statements: till-2 gets everything but two tickets, till-3 gets one of those, and
  // no-device stays null. The tickets that are rendered, reported, printed or dismissed thus
  // belong to till-2 and drop out for their state alone.
  sql("UPDATE tab_tickets SET print_device_uuid = 'till-2' WHERE uuid NOT IN ('other-device', 'no-device');"
      "UPDATE tab_tickets SET print_device_uuid = 'till-3' WHERE uuid = 'other-device'");

  EXPECT_EQ(uuids(rr::tickets_to_report(conn, "till-2")), (std::vector<std::string>{"waiting-earlier", "waiting"}));
}

TEST_F(TabTickets, PrintDeviceIsNoneForAnUnknownTicketAndATicketWithoutDevice) {
  add(ticket("ticket-1"));
  add(ticket("ticket-2"));
  sql("UPDATE tab_tickets SET print_device_uuid = 'till-2' WHERE uuid = 'ticket-2'");
  struct Case {
    const char* uuid;
    std::optional<std::string> device;
  };
  // An unknown ticket and a ticket without a device give the same empty value, and neither is an
  // error.
  const Case cases[] = {{"ticket-unknown", std::nullopt}, {"ticket-1", std::nullopt}, {"ticket-2", "till-2"}};
  for (const auto& c : cases) {
    auto device = rr::ticket_print_device(conn, c.uuid);
    ASSERT_TRUE(device.has_value()) << c.uuid;
    EXPECT_EQ(*device, c.device) << c.uuid;
  }
}

TEST_F(TabTickets, UndatedTicketsAreListedUntilDated) {
  TabTicketRecord undated = ticket("undated", SENT_AT + 1);
  undated.business_date = "";
  add(undated);
  TabTicketRecord earlier = ticket("undated-earlier", SENT_AT);
  earlier.business_date = "";
  add(earlier);
  add(ticket("dated"));
  EXPECT_EQ(uuids(rr::tickets_without_date(conn)), (std::vector<std::string>{"undated-earlier", "undated"}));

  // Dating one ticket takes just that one off the list; the other stays.
  ASSERT_TRUE(rr::set_ticket_business_date(conn, "undated", "2024-05-02").has_value());
  EXPECT_EQ(uuids(rr::tickets_without_date(conn)), (std::vector<std::string>{"undated-earlier"}));
  EXPECT_EQ(read("undated")->business_date, "2024-05-02");
}

TEST_F(TabTickets, NumberingWritesAllFiveColumnsWhateverTheyHeld) {
  TabTicketRecord t = ticket("ticket-1");
  t.business_date = "";
  t.ticket_number = 9;
  t.payload = std::vector<std::uint8_t>{0x01};
  t.next_attempt_at = 5;
  add(t);

  // The values after the uuid are ticket number, business date, payload, next attempt and
  // reporting time. None is written as null rather than skipped, so the number 9 and the old
  // payload disappear.
  ASSERT_TRUE(
      rr::number_ticket(conn, "ticket-1", std::nullopt, "2024-05-01", std::nullopt, std::nullopt, NOW).has_value());
  // Starts from the stored record and changes the five fields, so the comparison also proves that
  // the other fields were left alone.
  TabTicketRecord screen = t;
  screen.ticket_number = std::nullopt;
  screen.business_date = "2024-05-01";
  screen.payload = std::nullopt;
  screen.next_attempt_at = std::nullopt;
  screen.reported_at = NOW;
  EXPECT_EQ(read("ticket-1"), screen);

  const std::vector<std::uint8_t> data{0x1b, 0x40};
  // The opposite case: number, payload and attempt are filled again, and the reporting time set by
  // the first call is removed.
  ASSERT_TRUE(rr::number_ticket(conn, "ticket-1", 4, "2024-05-02", data, NOW, std::nullopt).has_value());
  TabTicketRecord printed = screen;
  printed.ticket_number = 4;
  printed.business_date = "2024-05-02";
  printed.payload = data;
  printed.next_attempt_at = NOW;
  printed.reported_at = std::nullopt;
  EXPECT_EQ(read("ticket-1"), printed);
}

TEST_F(TabTickets, SentEntityNextAttemptAndBillMovesChangeOnlyTheirTickets) {
  add(ticket("ticket-1"));
  add(ticket("ticket-2"));
  add(ticket("ticket-3"));
  TabTicketRecord other = ticket("ticket-4");
  other.sale_uuid = "sale-2";
  add(other);

  // The unknown uuid in the middle neither fails the call nor stops ticket-3 from being updated.
  ASSERT_TRUE(rr::set_ticket_sent_entity(conn, {"ticket-1", "ticket-unknown", "ticket-3"}, "entity-1").has_value());
  // An empty list must succeed and change nothing; the checks below would show entity-2 if it
  // touched a row.
  EXPECT_TRUE(rr::set_ticket_sent_entity(conn, {}, "entity-2").has_value());
  EXPECT_EQ(read("ticket-1")->sent_entity_uuid, "entity-1");
  EXPECT_EQ(read("ticket-2")->sent_entity_uuid, std::nullopt);
  EXPECT_EQ(read("ticket-3")->sent_entity_uuid, "entity-1");

  ASSERT_TRUE(rr::set_ticket_next_attempt(conn, "ticket-2", NOW).has_value());
  EXPECT_EQ(read("ticket-2")->next_attempt_at, NOW);
  ASSERT_TRUE(rr::set_ticket_next_attempt(conn, "ticket-2", std::nullopt).has_value());
  EXPECT_EQ(read("ticket-2")->next_attempt_at, std::nullopt);

  // Moving from a bill that has no tickets succeeds and leaves the target as it was.
  ASSERT_TRUE(rr::move_tickets(conn, "sale-without-tickets", "sale-2").has_value());
  EXPECT_EQ(uuids(rr::tab_tickets(conn, "sale-2")), (std::vector<std::string>{"ticket-4"}));
  // ticket-4 was on sale-2 beforehand, yet comes last: the sending times are equal and a move does
  // not change the insertion order.
  ASSERT_TRUE(rr::move_tickets(conn, "sale-1", "sale-2").has_value());
  EXPECT_TRUE(uuids(rr::tab_tickets(conn, "sale-1")).empty());
  EXPECT_EQ(uuids(rr::tab_tickets(conn, "sale-2")),
            (std::vector<std::string>{"ticket-1", "ticket-2", "ticket-3", "ticket-4"}));
}

TEST_F(TabTickets, StoredValueOfTheWrongTypeFailsTheRead) {
  add(ticket("ticket-1"));
  // SQLite accepts text in this column, so the mismatch shows only on reading, where it must be an
  // error rather than an empty payload.
  sql("UPDATE tab_tickets SET payload = 'text, not bytes' WHERE uuid = 'ticket-1'");
  auto t = rr::tab_ticket(conn, "ticket-1");
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().is<db::dberr::Sqlite>());
}

}  // namespace

}  // namespace tab_tickets_test
