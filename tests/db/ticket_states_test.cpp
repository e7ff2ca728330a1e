/*
 * Checks the local copies of kitchen tickets by storing reports with store_kitchen_ticket_state
 * and reading them back through the other repository calls or by raw SQL. One row holds a ticket
 * in two forms, short columns with a compact line list and the whole ticket as JSON text, and the
 * tests look at both. A report's seq decides whether it is written, printed_at follows rules of
 * its own, and text that does not parse must come back as InvalidData. The fixture helpers record
 * a failed call and then return an empty value, so tests that expect an error call the repository
 * directly.
 */
#include "db/ticket_states.hpp"

#include <gtest/gtest.h>

#include "db/ready_notices.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace ticket_states_test {

namespace {

namespace ks = repo::kitchen_screen;
using testing_support::dish;
using testing_support::sample_ticket;
using testing_support::SENT_AT;

// One minute after SENT_AT and later than the times the tickets below carry, so an updated_at
// equal to NOW must come from the argument of the store call and not from the ticket.
constexpr std::int64_t NOW = SENT_AT + 60'000;

class TicketStateCopies : public testing_support::KitchenTicketsTest {
 protected:
  // ASSERT_TRUE leaves only this helper, not the calling test, so a test goes on after a failed
  // store.
  void store(const HubTicket& t, std::int64_t now = NOW) {
    auto r = ks::store_kitchen_ticket_state(conn, t, now);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A missing copy and a failed read both come out as nullopt, but the failed read has already
  // been recorded as a test failure by then.
  std::optional<ks::KitchenTicketState> read(std::string_view uuid) {
    auto s = ks::kitchen_ticket_state(conn, uuid);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(std::nullopt);
  }

  // Read by SQL because the state returned by read() does not carry this column. A missing row
  // gives -1 after a recorded failure.
  std::int64_t updated_at(std::string_view uuid) {
    auto r = repo::query_one_row(
        conn, "SELECT updated_at FROM kitchen_ticket_states WHERE ticket_uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, uuid);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r.value_or(std::nullopt).value_or(-1);
  }

  // Keeps just the uuids in the order returned, so one comparison checks both selection and
  // sorting.
  std::vector<std::string> to_print(std::string_view device) {
    auto got = ks::tickets_to_print_here(conn, device);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::string> out;
    for (const auto& t : got.value_or(std::vector<HubTicket>{})) out.push_back(t.uuid);
    return out;
  }

  std::vector<ks::ReadyLineMark> marks(const std::vector<std::string>& lines) {
    auto got = ks::ready_line_marks(conn, lines);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(std::vector<ks::ReadyLineMark>{});
  }
};

// A ticket of the hub with one ready line, one voided line and one without uuid.
HubTicket reported_ticket(std::int64_t seq) {
  HubTicket t = sample_ticket("t-1");
  t.seq = seq;
  t.waiter_staff_uuid = "w-1";
  HubTicketLine ready = dish("Nyama choma", "line-1");
  ready.quantity = "0.5";
  ready.modifiers_text = "well done";
  ready.seat = 2;
  ready.ready_at = SENT_AT + 1'000;
  HubTicketLine voided = dish("Chips", "line-2");
  voided.voided_at = SENT_AT + 2'000;
  t.lines = {ready, voided, dish("Kachumbari")};
  // The times use different offsets from SENT_AT (500 delivered, 1'000 and 2'000 on the lines,
  // 3'000 ready), so a value that lands in the wrong column shows as a mismatch.
  t.ready_at = SENT_AT + 3'000;
  t.delivered_at = SENT_AT + 500;
  t.print_device_uuid = "till-2";
  t.alerts = {"Nut allergy"};
  return t;
}

TEST_F(TicketStateCopies, FirstStoreKeepsTheShortLinesAndTheWholeTicketCompact) {
  store(reported_ticket(7));

  // Fields not set here, such as bumped_at and printed_at, must read back as absent. The
  // modifiers, seat and alerts of the ticket have no place in this short form and survive in the
  // JSON text only.
  ks::KitchenTicketState want;
  want.ticket_uuid = "t-1";
  want.seq = 7;
  want.from_device_uuid = "till-1";
  want.sale_uuid = "sale-1";
  want.station_uuid = "st-grill";
  want.station_name = "Grill";
  want.kind = "order";
  want.place = "Table 4";
  want.waiter_staff_uuid = "w-1";
  want.lines = {{"line-1", "Nyama choma", "0.5", SENT_AT + 1'000, std::nullopt},
                {"line-2", "Chips", "1", std::nullopt, SENT_AT + 2'000},
                {std::nullopt, "Kachumbari", "1", std::nullopt, std::nullopt}};
  want.ready_at = SENT_AT + 3'000;
  want.delivered_at = SENT_AT + 500;
  want.received_at = SENT_AT + 100;
  EXPECT_EQ(read("t-1"), want);
  // The column takes the now argument, while the updated_at inside the ticket text stays the
  // ticket's own, SENT_AT + 100.
  EXPECT_EQ(updated_at("t-1"), NOW);
  // Compared as raw text, so key order, explicit nulls and the lack of white space are part of the
  // check. SENT_AT is 1714577400000, which makes the line ready at SENT_AT + 1'000 read
  // 1714577401000.
  EXPECT_EQ(
      stored_text("SELECT lines FROM kitchen_ticket_states WHERE ticket_uuid = ?1", "t-1"),
      R"([{"line_uuid":"line-1","name":"Nyama choma","quantity":"0.5","ready_at":1714577401000,"voided_at":null},)"
      R"({"line_uuid":"line-2","name":"Chips","quantity":"1","ready_at":null,"voided_at":1714577402000},)"
      R"({"line_uuid":null,"name":"Kachumbari","quantity":"1","ready_at":null,"voided_at":null}])");
  EXPECT_EQ(
      stored_text("SELECT ticket FROM kitchen_ticket_states WHERE ticket_uuid = ?1", "t-1"),
      R"({"uuid":"t-1","seq":7,"from_device_uuid":"till-1","sale_uuid":"sale-1","station_uuid":"st-grill",)"
      R"("station_name":"Grill","kind":"order","ticket_number":null,"course":null,"place":"Table 4","covers":null,)"
      R"("waiter_name":"Amina","waiter_staff_uuid":"w-1","void_reason":null,"reprint_of_ticket_uuid":null,)"
      R"("sent_at":1714577400000,"received_at":1714577400100,"lines":[)"
      R"({"line_uuid":"line-1","name":"Nyama choma","quantity":"0.5","modifiers_text":"well done","note":null,)"
      R"("seat":2,"ready_at":1714577401000,"voided_at":null,"ready_by_done":false},)"
      R"({"line_uuid":"line-2","name":"Chips","quantity":"1","modifiers_text":null,"note":null,"seat":null,)"
      R"("ready_at":null,"voided_at":1714577402000,"ready_by_done":false},)"
      R"({"line_uuid":null,"name":"Kachumbari","quantity":"1","modifiers_text":null,"note":null,"seat":null,)"
      R"("ready_at":null,"voided_at":null,"ready_by_done":false}],)"
      R"("ready_at":1714577403000,"bumped_at":null,"delivered_at":1714577400500,"on_screen":true,)"
      R"("print_device_uuid":"till-2","printed_at":null,"sale_closed_at":null,"alerts":["Nut allergy"],)"
      R"("updated_by_device_uuid":null,"updated_by_staff_name":null,"updated_at":1714577400100})");
  // The whole ticket reads back as it was reported.
  auto handed = ks::tickets_to_print_here(conn, "till-2");
  ASSERT_TRUE(handed.has_value()) << handed.error().message();
  EXPECT_EQ(*handed, std::vector<HubTicket>{reported_ticket(7)});

  HubTicket empty = sample_ticket("t-empty");
  empty.lines.clear();
  store(empty);
  EXPECT_EQ(stored_text("SELECT lines FROM kitchen_ticket_states WHERE ticket_uuid = ?1", "t-empty"), "[]");
  EXPECT_EQ(read("t-none"), std::nullopt);
}

TEST_F(TicketStateCopies, LaterReportsRefreshTheCopyByTheirSeq) {
  HubTicket first = reported_ticket(7);
  // Starts unprinted, so that the report with seq 9 can be the one that sets printed_at.
  first.printed_at = std::nullopt;
  store(first, NOW);

  // An older report changes nothing, not even updated_at.
  HubTicket older = reported_ticket(5);
  older.place = "Table 1";
  store(older, NOW + 1);
  EXPECT_EQ(read("t-1")->place, "Table 4");
  EXPECT_EQ(updated_at("t-1"), NOW);

  // The same report twice: the second store wins.
  store(first, NOW + 2);
  // A report is dropped only when its seq is lower than the stored one: 5 after 7 is ignored, 7
  // after 7 is written to the same row.
  EXPECT_EQ(updated_at("t-1"), NOW + 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kitchen_ticket_states"), 1);

  // A newer report: its values, absent ones clearing, bar the first store's identity and a printed_at.
  HubTicket newer = reported_ticket(9);
  // The sender, station, kind, waiter and received_at are changed to show that the short columns
  // ignore them; want below keeps the values of the first store for these.
  newer.from_device_uuid = "till-9";
  newer.sale_uuid = "sale-2";
  newer.station_uuid = "st-bar";
  newer.station_name = "Bar";
  newer.kind = "void";
  newer.place = "Table 9";
  newer.waiter_staff_uuid = "w-9";
  newer.received_at = SENT_AT + 999;
  newer.lines = {dish("Pilau", "line-5")};
  newer.ready_at = std::nullopt;
  newer.bumped_at = SENT_AT + 4'000;
  newer.delivered_at = std::nullopt;
  newer.printed_at = SENT_AT + 5'000;
  newer.sale_closed_at = SENT_AT + 6'000;
  newer.print_device_uuid = std::nullopt;
  // Taken before the store, so want can start from the old copy and name just the fields that must
  // change.
  const ks::KitchenTicketState before = *read("t-1");
  store(newer, NOW + 3);

  ks::KitchenTicketState want = before;
  want.seq = 9;
  want.sale_uuid = "sale-2";
  want.place = "Table 9";
  want.lines = {{"line-5", "Pilau", "1", std::nullopt, std::nullopt}};
  want.ready_at = std::nullopt;
  want.bumped_at = SENT_AT + 4'000;
  want.delivered_at = std::nullopt;
  want.printed_at = SENT_AT + 5'000;
  want.sale_closed_at = SENT_AT + 6'000;
  EXPECT_EQ(read("t-1"), want);
  EXPECT_EQ(updated_at("t-1"), NOW + 3);
  EXPECT_EQ(stored_text("SELECT print_device_uuid FROM kitchen_ticket_states WHERE ticket_uuid = ?1", "t-1"),
            std::nullopt);
  // The text column takes the newer report whole, including the sender, station and kind that the
  // short columns refuse, so the two forms of one row can differ in these.
  EXPECT_EQ(stored_text("SELECT ticket FROM kitchen_ticket_states WHERE ticket_uuid = ?1", "t-1"),
            newer.to_json_text());

  // Once printed, a later report without printed_at, or with another one, keeps it.
  HubTicket unprinted = reported_ticket(10);
  unprinted.printed_at = std::nullopt;
  store(unprinted);
  EXPECT_EQ(read("t-1")->printed_at, SENT_AT + 5'000);
  HubTicket reprinted = reported_ticket(11);
  reprinted.printed_at = SENT_AT + 7'000;
  store(reprinted);
  // Reports can fill printed_at but not move it: seq 9 brought SENT_AT + 5'000, and neither the
  // absent value of seq 10 nor the later time of seq 11 replaces it.
  EXPECT_EQ(read("t-1")->printed_at, SENT_AT + 5'000);
}

TEST_F(TicketStateCopies, MarkingPrintedOverwritesTheTimeAndEndsTheHandOver) {
  store(reported_ticket(7));
  EXPECT_EQ(to_print("till-2"), std::vector<std::string>{"t-1"});
  ASSERT_TRUE(ks::mark_state_printed(conn, "t-1", SENT_AT + 8'000).has_value());
  EXPECT_EQ(read("t-1")->printed_at, SENT_AT + 8'000);
  // Unlike a later report, a second mark does move the time, here from SENT_AT + 8'000 to SENT_AT
  // + 9'000.
  ASSERT_TRUE(ks::mark_state_printed(conn, "t-1", SENT_AT + 9'000).has_value());
  EXPECT_EQ(read("t-1")->printed_at, SENT_AT + 9'000);
  EXPECT_TRUE(to_print("till-2").empty());
  EXPECT_TRUE(ks::mark_state_printed(conn, "t-none", 1).has_value());
}

TEST_F(TicketStateCopies, TicketsToPrintHereAreThisDevicesUnprintedOnesOfAnyKindByReceivedAt) {
  // The three tickets to be left out have the earliest received_at, so a missing filter would put
  // them at the front. The two that remain are stored in the opposite of the expected order.
  const struct {
    const char* uuid;
    std::int64_t received_at;
    const char* kind;
    std::optional<std::string> device;
    std::optional<std::int64_t> printed_at;
  } tickets[] = {
      {"t-late", SENT_AT + 30, "order", "till-2", std::nullopt},
      {"t-void", SENT_AT + 20, "void", "till-2", std::nullopt},
      {"t-printed", SENT_AT + 10, "order", "till-2", SENT_AT},
      {"t-elsewhere", SENT_AT + 10, "order", "till-3", std::nullopt},
      {"t-no-device", SENT_AT + 10, "order", std::nullopt, std::nullopt},
  };
  for (const auto& c : tickets) {
    HubTicket t = sample_ticket(c.uuid, c.received_at);
    t.kind = c.kind;
    t.print_device_uuid = c.device;
    t.printed_at = c.printed_at;
    store(t);
  }
  EXPECT_EQ(to_print("till-2"), (std::vector<std::string>{"t-void", "t-late"}));
  EXPECT_TRUE(to_print("till-9").empty());
}

TEST_F(TicketStateCopies, StoredTicketTextReadsByTheRecordRulesAndOneBadTextFailsTheHandOver) {
  HubTicket base = sample_ticket("t-1");
  // Both fields get values other than their defaults, false instead of true and one alert instead
  // of none, so a case that removes the key shows the default being filled in.
  base.on_screen = false;
  base.alerts = {"VIP"};
  const std::string good = base.to_json_text();
  const auto without = [&](std::string_view key) {
    nlohmann::ordered_json v = nlohmann::ordered_json::parse(good);
    v.erase(std::string(key));
    return v.dump();
  };
  store(sample_ticket("t-1"));
  exec("UPDATE kitchen_ticket_states SET print_device_uuid = 'till-2'");

  // substr(1) drops the opening brace, which puts a second uuid in front of the first. Both values
  // are equal, so it is the repetition itself that is refused.
  const std::string repeated_uuid = R"({"uuid":"t-1",)" + good.substr(1);
  const struct {
    std::string ticket;
    bool reads;
    bool on_screen;
    std::vector<std::string> alerts;
    const char* message;  // the start of it, before the column
  } cases[] = {
      {without("on_screen"), true, true, {"VIP"}, ""},
      {without("alerts"), true, false, {}, ""},
      {without("updated_at"), false, false, {}, "stored data is invalid: missing field `updated_at` at line 1 column "},
      {repeated_uuid, false, false, {}, "stored data is invalid: duplicate field `uuid` at line 1 column "},
      {good + "x", false, false, {}, "stored data is invalid: trailing characters at line 1 column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticket);
    exec("UPDATE kitchen_ticket_states SET ticket = ?1", c.ticket);
    auto got = ks::tickets_to_print_here(conn, "till-2");
    if (c.reads) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ(got->front().on_screen, c.on_screen);
      EXPECT_EQ(got->front().alerts, c.alerts);
    } else {
      ASSERT_FALSE(got.has_value());
      ASSERT_TRUE(got.error().is<db::dberr::InvalidData>());
      // rfind at position 0 tests for a prefix. The column is left out because it depends on the
      // length of the whole ticket text.
      EXPECT_EQ(got.error().message().rfind(c.message, 0), 0u) << got.error().message();
    }
  }

  // A second, good copy does not save the call.
  HubTicket other = sample_ticket("t-2");
  // The first copy still holds the text of the last case, with its trailing x. The last entry of
  // cases must therefore be a failing one, or this check loses its meaning.
  other.print_device_uuid = "till-2";
  store(other);
  auto got = ks::tickets_to_print_here(conn, "till-2");
  EXPECT_FALSE(got.has_value());
}

TEST_F(TicketStateCopies, LinesThatDoNotReadFailTheCopy) {
  store(reported_ticket(7));
  // Columns count from 1. In the second text the missing quantity is reported at 16, the closing
  // brace of the object; in the last one the wrong type is reported at 48, the closing quote of
  // "soon".
  const struct {
    const char* lines;
    const char* message;
  } cases[] = {
      {R"({"name":"Soup","quantity":"1"})",
       "stored data is invalid: invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"name":"Soup"}])", "stored data is invalid: missing field `quantity` at line 1 column 16"},
      {R"([{"name":"Soup","quantity":"1","name":"Stew"}])",
       "stored data is invalid: duplicate field `name` at line 1 column 38"},
      {R"([{"name":"Soup","quantity":"1","ready_at":"soon"}])",
       "stored data is invalid: invalid type: string \"soon\", expected i64 at line 1 column 48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    exec("UPDATE kitchen_ticket_states SET lines = ?1", c.lines);
    auto got = ks::kitchen_ticket_state(conn, "t-1");
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(got.error().is<db::dberr::InvalidData>());
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Other keys are skipped and white space around the list is allowed.
  exec("UPDATE kitchen_ticket_states SET lines = ?1",
       R"( [{"note":"x","name":"Soup","quantity":"1","line_uuid":null,"ready_at":5}] )");
  EXPECT_EQ(read("t-1")->lines,
            (std::vector<KitchenStateLine>{{std::nullopt, "Soup", "1", std::int64_t{5}, std::nullopt}}));
}

TEST_F(TicketStateCopies, ReadyMarksComeFromReadyUnvoidedLinesOfNonVoidCopiesInSeqOrder) {
  // Copy A (seq 8, bumped) and copy B (seq 3) both carry line-1.
  HubTicket a = reported_ticket(8);
  a.uuid = "t-a";
  a.bumped_at = SENT_AT + 4'000;
  // Ready and voided at once: the void wins, so line-3 gets no mark.
  HubTicketLine ready_and_voided = dish("Samaki", "line-3");
  ready_and_voided.ready_at = SENT_AT + 1'500;
  ready_and_voided.voided_at = SENT_AT + 1'600;
  a.lines.push_back(ready_and_voided);
  HubTicketLine no_uuid = dish("Mandazi");
  no_uuid.ready_at = SENT_AT;
  a.lines.push_back(no_uuid);
  HubTicket b = reported_ticket(3);
  b.uuid = "t-b";
  b.lines[0].ready_at = SENT_AT + 900;
  HubTicket void_copy = reported_ticket(9);
  void_copy.uuid = "t-void";
  void_copy.kind = "void";
  HubTicketLine void_line = dish("Soda", "line-4");
  // This line is ready and not voided, so the kind of its copy is what keeps it out.
  void_line.ready_at = SENT_AT;
  void_copy.lines = {void_line};
  store(a);
  store(b);
  store(void_copy);

  // A line gets one mark from each copy that holds it, not a merged one. Copy B comes first by seq
  // 3 although A was stored before it, and the last member is true for A because that copy is
  // bumped.
  EXPECT_EQ(marks({"line-1", "line-2", "line-3", "line-4", "line-9"}),
            (std::vector<ks::ReadyLineMark>{{"line-1", SENT_AT + 900, false}, {"line-1", SENT_AT + 1'000, true}}));
  EXPECT_EQ(marks({"LINE-1"}), std::vector<ks::ReadyLineMark>{});

  // An empty list does not read the table, so a bad copy does not matter to it.
  exec("UPDATE kitchen_ticket_states SET lines = 'x' WHERE ticket_uuid = 't-b'");
  EXPECT_TRUE(marks({}).empty());
  // Copy A still reads, yet the bad list of copy B fails the whole call instead of leaving A's
  // mark as the answer.
  auto failed = ks::ready_line_marks(conn, {"line-1"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<db::dberr::InvalidData>());
}

TEST_F(TicketStateCopies, OpenKitchenWorkIsAnUnbumpedCopyOfAnOpenBillReceivedSince) {
  const std::int64_t since = SENT_AT;
  // The first case sits exactly on since and is a void, so the bound is inclusive and void tickets
  // count as work. The other cases each break one condition.
  const struct {
    const char* name;
    const char* kind;
    std::int64_t received_at;
    std::optional<std::int64_t> bumped_at;
    std::optional<std::int64_t> sale_closed_at;
    bool open;
  } cases[] = {
      {"unbumped void copy", "void", since, std::nullopt, std::nullopt, true},
      {"received before since", "order", since - 1, std::nullopt, std::nullopt, false},
      {"bumped", "order", since + 5, since + 6, std::nullopt, false},
      {"bill closed", "order", since + 5, std::nullopt, since + 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM kitchen_ticket_states");
    HubTicket t = sample_ticket("t-1", c.received_at);
    t.kind = c.kind;
    t.bumped_at = c.bumped_at;
    t.sale_closed_at = c.sale_closed_at;
    store(t);
    EXPECT_EQ(ks::has_open_kitchen_tickets(conn, since), c.open);
  }
  exec("DELETE FROM kitchen_ticket_states");
  EXPECT_EQ(ks::has_open_kitchen_tickets(conn, since), false);
}

TEST_F(TicketStateCopies, PurgeDeletesCopiesAndNoticesStrictlyBeforeTheCutOff) {
  const std::int64_t cut = SENT_AT + 1'000;
  // Both copies are stored with updated_at NOW, well past the cut-off, so the loss of t-before
  // shows that the purge goes by received_at.
  store(sample_ticket("t-before", cut - 1));
  store(sample_ticket("t-at", cut));
  // The notices all name t-at, the copy that stays, so they are purged by their own created_at and
  // not together with their ticket.
  const auto notice = [](std::string line, std::int64_t created_at) {
    return ks::ReadyNotice{std::move(line), "t-at", "sale-1", "w-1", "Table 4", "Ugali", created_at};
  };
  for (const auto& n : {notice("line-seen", cut - 5), notice("line-unseen", cut - 1), notice("line-at", cut)})
    ASSERT_EQ(ks::add_ready_notice(conn, n), true);
  // One notice before the cut-off is seen and one is not. Both must go, so an unseen notice gets
  // no longer life.
  ASSERT_TRUE(ks::mark_notice_seen(conn, {"line-seen"}, cut - 2).has_value());

  ASSERT_TRUE(ks::purge_kitchen_states(conn, cut).has_value());
  EXPECT_EQ(read("t-before"), std::nullopt);
  EXPECT_NE(read("t-at"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ready_notices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ready_notices WHERE line_uuid = 'line-at'"), 1);
}

}  // namespace

}  // namespace ticket_states_test
