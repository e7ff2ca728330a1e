/*
 * Tests how the delivery of kitchen tickets to a screen is stored: one row for each ticket that is
 * queued, claimed, attempted, rescheduled and perhaps marked as printed instead. The helpers bring
 * a row into a chosen state, then a test calls one function and compares the whole row, so that
 * unexpected changes show as well. Time is passed in as a number, which lets the tests probe
 * limits to the millisecond. Several queries also read the tab ticket, its bill or the copy of the
 * hub's state, so the helpers can add these separately.
 */
#include "db/screen_delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/rows.hpp"
#include "db/tab_tickets.hpp"
#include "db/ticket_printing.hpp"
#include "db/ticket_states.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace screen_delivery_test {

namespace {

namespace ks = repo::kitchen_screen;
using ks::TicketScreenState;
using Uuids = std::vector<std::string>;

// Taken from the shared fixture, so that tickets built there and here agree on the time.
constexpr std::int64_t SENT_AT = testing_support::SENT_AT;
// Ten minutes after sending, in milliseconds, which leaves room for claims that are older than NOW
// but younger than the ticket.
constexpr std::int64_t NOW = SENT_AT + 600'000;

// The void helpers use ASSERT, which ends the helper but not the test that called it; the test
// goes on with the failure recorded.
class ScreenDelivery : public testing_support::TabsTest {
 protected:
  // A tab ticket of `sale_uuid`, with print data so that it can also be claimed for printing.
  void add_ticket(const std::string& uuid, std::int64_t sent_at = SENT_AT, const std::string& sale_uuid = "sale-1") {
    repo::restaurant::TabTicketRecord t;
    t.uuid = uuid;
    t.sale_uuid = sale_uuid;
    t.kind = "order";
    t.business_date = "2024-05-01";
    t.sent_at = sent_at;
    t.payload = std::vector<std::uint8_t>{0x1b, 0x40};
    auto r = repo::restaurant::insert_tab_ticket(conn, t);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Adds just the screen row. Without add_ticket before it the ticket has no tab ticket, which
  // several tests use on purpose.
  void queue(const std::string& uuid, std::string_view output = "screen", std::int64_t now = NOW) {
    auto r = ks::queue_ticket(conn, uuid, output, now);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A tab ticket with a queued screen row in the given state.
  void add_state(const std::string& uuid, std::string_view state, std::string_view output = "screen",
                 std::int64_t sent_at = SENT_AT) {
    add_ticket(uuid, sent_at);
    queue(uuid, output);
    // Queueing already gives "waiting" with 0 attempts, so nothing is recorded for that state. Any
    // other state goes through a recorded attempt and starts with 1.
    if (state != "waiting") record(uuid, state, NOW);
  }

  // The time comes before the error and the next due time here, but last in the call below.
  // Leaving out the next time clears the stored one, and a waiting row without it is not due.
  void record(const std::string& uuid, std::string_view state, std::int64_t now,
              std::optional<std::string_view> error = std::nullopt, std::optional<std::int64_t> next = std::nullopt) {
    auto r = ks::record_screen_attempt(conn, uuid, state, error, next, now);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void set_claim(const std::string& uuid, std::string_view claim, std::int64_t claimed_at) {
    // Writes the columns directly, so a test can give a claim any age and put one on a row that
    // could not be claimed, such as a shown one. It leaves updated_at as it was.
    auto r = conn.execute("UPDATE ticket_screen_states SET claim = ?2, claimed_at = ?3 WHERE ticket_uuid = ?1", uuid,
                          claim, claimed_at);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  TicketScreenState state(const std::string& uuid) {
    auto s = ks::screen_state(conn, uuid);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE(s.has_value() && s->has_value()) << uuid;
    // Falls back to an empty state when the query failed or found no row, so nothing is
    // dereferenced; the checks above have then already failed the test.
    return s.value_or(std::nullopt).value_or(TicketScreenState{});
  }

  // The copy of the hub's state of the ticket; bumped, closed and delivered as given.
  void add_copy(const std::string& uuid, std::optional<std::int64_t> bumped_at,
                std::optional<std::int64_t> sale_closed_at, std::optional<std::int64_t> delivered_at) {
    // Starts from a complete sample and sets just the three times that the queries under test
    // depend on.
    HubTicket t = testing_support::sample_ticket(uuid);
    t.bumped_at = bumped_at;
    t.sale_closed_at = sale_closed_at;
    t.delivered_at = delivered_at;
    auto r = ks::store_kitchen_ticket_state(conn, t, NOW);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // For queries whose order is not part of the expectation.
  static Uuids sorted(std::expected<Uuids, db::DbError> got) {
    EXPECT_TRUE(got.has_value()) << got.error().message();
    Uuids out = got.value_or(Uuids{});
    std::sort(out.begin(), out.end());
    return out;
  }

  // Keeps the order of the query, for tests in which that order is part of the expectation.
  static Uuids listed(std::expected<Uuids, db::DbError> got) {
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(Uuids{});
  }
};

TEST_F(ScreenDelivery, AQueuedTicketWaitsDueAtOnceAndASecondQueueChangesNothing) {
  queue("t-1", "both", NOW);
  // Fields not set here keep their defaults, so the comparison also proves that a new row has no
  // attempts, error, claim or sent place.
  TicketScreenState want;
  want.ticket_uuid = "t-1";
  want.output = "both";
  want.state = "waiting";
  want.next_attempt_at = NOW;
  want.updated_at = NOW;
  EXPECT_EQ(state("t-1"), want);

  // Gives the row an attempt and an error first, so that a second queue call that reset anything
  // would be noticed. The output must stay "both" although "screen" is passed.
  record("t-1", "not_shown", NOW + 5, "station offline");
  const TicketScreenState before = state("t-1");
  queue("t-1", "screen", NOW + 9);
  EXPECT_EQ(state("t-1"), before);

  auto missing = ks::screen_state(conn, "t-none");
  // An unknown ticket is a successful query with no value, not an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

// The limits are constraints of the database, so a wrong word comes back as an SQLite error. This
// compares the primary code, not the extended one.
TEST_F(ScreenDelivery, OutputsAndStatesOutsideTheirListsAreRefused) {
  auto bad_output = ks::queue_ticket(conn, "t-1", "print", NOW);
  ASSERT_FALSE(bad_output.has_value());
  EXPECT_EQ(bad_output.error().get<db::dberr::Sqlite>()->code, SQLITE_CONSTRAINT);

  queue("t-1");
  auto bad_state = ks::record_screen_attempt(conn, "t-1", "lost", std::nullopt, std::nullopt, NOW + 1);
  ASSERT_FALSE(bad_state.has_value());
  EXPECT_EQ(bad_state.error().get<db::dberr::Sqlite>()->code, SQLITE_CONSTRAINT);
  // The refused update leaves the row as it was, so the attempt is not counted.
  EXPECT_EQ(state("t-1").attempts, 0);
}

// A claim stays alive up to and including 60000 ms and can be taken over from 60001 ms on. The
// shown row with a claim of 90000 ms shows that a stale claim alone is not enough: the row must
// also be waiting.
TEST_F(ScreenDelivery, OnlyAWaitingRowWithoutALiveClaimCanBeClaimed) {
  const struct {
    const char* name;
    const char* state;
    std::optional<std::int64_t> claim_age;  // none: no claim
    bool claimed;
  } cases[] = {
      {"unclaimed", "waiting", std::nullopt, true},
      {"claimed just now", "waiting", 0, false},
      {"claimed 59999 ms ago", "waiting", 59'999, false},
      {"claimed exactly 60000 ms ago", "waiting", 60'000, false},
      {"claimed 60001 ms ago", "waiting", 60'001, true},
      {"shown", "shown", std::nullopt, false},
      {"shown with a stale claim", "shown", 90'000, false},
      {"not shown", "not_shown", std::nullopt, false},
      {"printed instead", "printed_instead", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new ticket for each case, so no claim carries over from the one before.
    const std::string uuid = "t-" + std::to_string(++n);
    add_state(uuid, c.state);
    if (c.claim_age) set_claim(uuid, "claim-old", NOW - *c.claim_age);
    const TicketScreenState before = state(uuid);

    EXPECT_EQ(ks::claim_screen_send(conn, uuid, "claim-new", NOW), c.claimed);
    TicketScreenState after = state(uuid);
    if (c.claimed) {
      EXPECT_EQ(after.claim, "claim-new");
      EXPECT_EQ(after.claimed_at, NOW);
      // With the old claim put back, the comparison below proves that claiming changes nothing
      // else, updated_at and attempts included.
      after.claim = before.claim;
      after.claimed_at = before.claimed_at;
    }
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(ks::claim_screen_send(conn, "t-none", "claim-new", NOW), false);
}

// The rows were all queued at NOW, so their order comes from the sent_at of their tab tickets:
// +10, +10, +20, +30. The late one is added first to show that insertion order does not decide.
TEST_F(ScreenDelivery, DueRowsAreUnclaimedWaitingRowsScheduledByNowInTicketOrder) {
  add_state("due-late", "waiting", "screen", SENT_AT + 20);
  add_state("due-tie-first", "waiting", "screen", SENT_AT + 10);
  add_state("due-tie-second", "waiting", "both", SENT_AT + 10);
  add_state("due-stale-claim", "waiting", "screen", SENT_AT + 30);
  set_claim("due-stale-claim", "claim-old", NOW - 60'001);
  add_state("live-claim", "waiting");
  // Exactly 60000 ms old and so still alive, while the claim one millisecond older above no longer
  // blocks its row.
  set_claim("live-claim", "claim-old", NOW - 60'000);
  add_state("later", "waiting");
  // The first time is the new due time, the second the current one. Due at NOW + 1, the row is one
  // millisecond too early for the query.
  ASSERT_TRUE(ks::reschedule_screen_send(conn, "later", NOW + 1, NOW).has_value());
  add_state("unscheduled", "waiting");
  // Waiting, but recorded without a next time, so it is never due until something schedules it.
  record("unscheduled", "waiting", NOW, "hub refused");
  add_state("shown", "shown");
  add_state("not-shown", "not_shown");
  // Has a due screen row but no tab ticket, and is left out of the list.
  queue("no-tab-ticket");

  // Queued at NOW: next_attempt_at equal to now is due.
  EXPECT_EQ(listed(ks::due_screen_sends(conn, NOW)),
            (Uuids{"due-tie-first", "due-tie-second", "due-late", "due-stale-claim"}));
  EXPECT_EQ(listed(ks::due_screen_sends(conn, NOW - 1)), Uuids{});
}

TEST_F(ScreenDelivery, AnAttemptCountsStoresItsOutcomeAndReleasesTheClaim) {
  add_state("t-1", "waiting");
  ASSERT_EQ(ks::claim_screen_send(conn, "t-1", "claim-1", NOW), true);
  // Recorded without an error or next time, so both are empty afterwards, and the claim is
  // released together with the result.
  record("t-1", "shown", NOW + 10);
  TicketScreenState s = state("t-1");
  EXPECT_EQ(s.state, "shown");
  EXPECT_EQ(s.attempts, 1);
  EXPECT_EQ(s.shown_at, NOW + 10);
  EXPECT_EQ(s.next_attempt_at, std::nullopt);
  EXPECT_EQ(s.claim, std::nullopt);
  EXPECT_EQ(s.claimed_at, std::nullopt);
  EXPECT_EQ(s.updated_at, NOW + 10);

  // Any state may follow; "waiting" keeps the earlier shown_at.
  record("t-1", "waiting", NOW + 20, "hub offline", NOW + 50);
  s = state("t-1");
  EXPECT_EQ(s.state, "waiting");
  EXPECT_EQ(s.attempts, 2);
  EXPECT_EQ(s.last_error, "hub offline");
  EXPECT_EQ(s.next_attempt_at, NOW + 50);
  EXPECT_EQ(s.shown_at, NOW + 10);
  EXPECT_EQ(s.updated_at, NOW + 20);

  // A new "shown" moves shown_at from NOW + 10 to NOW + 30 and clears the earlier error.
  record("t-1", "shown", NOW + 30);
  s = state("t-1");
  EXPECT_EQ(s.shown_at, NOW + 30);
  EXPECT_EQ(s.last_error, std::nullopt);

  // An attempt for an unknown ticket succeeds without creating a row.
  record("t-none", "shown", NOW);
  auto missing = ks::screen_state(conn, "t-none");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

// The change is tied to the current state, so a second call finds "printed_instead" and answers
// false; of several callers just one is told to go on.
TEST_F(ScreenDelivery, PrintedInsteadOnlyFollowsShown) {
  add_state("waiting", "waiting");
  const TicketScreenState waiting = state("waiting");
  EXPECT_EQ(ks::mark_printed_instead(conn, "waiting", "screen did not confirm", NOW + 5), false);
  EXPECT_EQ(state("waiting"), waiting);

  add_state("shown", "shown");
  // Has to come before set_claim, because rescheduling releases the claim. Both values are set so
  // that the comparison can show that they survive.
  ASSERT_TRUE(ks::reschedule_screen_send(conn, "shown", NOW + 40, NOW + 1).has_value());
  set_claim("shown", "claim-1", NOW + 2);
  TicketScreenState want = state("shown");
  EXPECT_EQ(ks::mark_printed_instead(conn, "shown", "screen did not confirm", NOW + 5), true);
  want.state = "printed_instead";
  want.last_error = "screen did not confirm";
  want.updated_at = NOW + 5;
  EXPECT_EQ(state("shown"), want);

  EXPECT_EQ(ks::mark_printed_instead(conn, "shown", "again", NOW + 6), false);
  EXPECT_EQ(ks::mark_printed_instead(conn, "t-none", "gone", NOW + 6), false);
}

// A retry starts the count again and makes the row due at once. It also drops a claim that is
// still alive, here one that is 1 ms old.
TEST_F(ScreenDelivery, RetryByHandRestartsWaitingAndNotShownRowsOnly) {
  const struct {
    const char* state;
    bool retried;
  } cases[] = {{"not_shown", true}, {"waiting", true}, {"shown", false}, {"printed_instead", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string uuid = std::string("t-") + c.state;
    add_ticket(uuid);
    queue(uuid);
    for (int i = 0; i < 4; ++i) record(uuid, "waiting", NOW + i, "hub offline", NOW + 100);
    // The fifth attempt after the four in the loop; it also clears the due time NOW + 100.
    record(uuid, c.state, NOW + 5, "gave up", std::nullopt);
    set_claim(uuid, "claim-1", NOW + 6);
    const TicketScreenState before = state(uuid);
    ASSERT_EQ(before.attempts, 5);

    EXPECT_EQ(ks::retry_screen_send(conn, uuid, NOW + 7), c.retried);
    TicketScreenState want = before;
    if (c.retried) {
      want.state = "waiting";
      want.attempts = 0;
      want.last_error = std::nullopt;
      want.next_attempt_at = NOW + 7;
      want.claim = std::nullopt;
      want.claimed_at = std::nullopt;
      want.updated_at = NOW + 7;
    }
    EXPECT_EQ(state(uuid), want);
  }
  // The retried rows can only be due because their claims were released; the other two are neither
  // waiting nor scheduled.
  EXPECT_EQ(listed(ks::due_screen_sends(conn, NOW + 7)), (Uuids{"t-not_shown", "t-waiting"}));
  EXPECT_EQ(ks::retry_screen_send(conn, "t-none", NOW), false);
}

// State, attempts and error stay as they are: a "not_shown" row gets a due time but is not set
// back to waiting. An unknown ticket is accepted without effect.
TEST_F(ScreenDelivery, RescheduleMovesTheDueTimeAndReleasesTheClaimInAnyState) {
  add_state("t-1", "not_shown");
  set_claim("t-1", "claim-1", NOW + 1);
  TicketScreenState want = state("t-1");
  ASSERT_TRUE(ks::reschedule_screen_send(conn, "t-1", NOW + 90, NOW + 2).has_value());
  want.next_attempt_at = NOW + 90;
  want.claim = std::nullopt;
  want.claimed_at = std::nullopt;
  want.updated_at = NOW + 2;
  EXPECT_EQ(state("t-1"), want);
  EXPECT_TRUE(ks::reschedule_screen_send(conn, "t-none", NOW, NOW).has_value());
}

// The cut is compared with the sent_at of the tab ticket and includes it: +10 is listed, +9 is
// not. A row also needs a recorded place, whatever its state.
TEST_F(ScreenDelivery, SentPlacesAreListedForTicketsSentSince) {
  add_state("sent-at-cut", "shown", "screen", SENT_AT + 10);
  add_state("sent-later", "waiting", "both", SENT_AT + 20);
  add_state("sent-before", "shown", "screen", SENT_AT + 9);
  add_state("never-sent", "waiting", "screen", SENT_AT + 30);
  queue("no-tab-ticket");

  const std::int64_t updated = state("sent-at-cut").updated_at;
  ASSERT_TRUE(ks::record_sent_place(conn, "sent-at-cut", "Table 4", "sale-1", true).has_value());
  ASSERT_TRUE(ks::record_sent_place(conn, "sent-later", "Table 5", "sale-2", false).has_value());
  ASSERT_TRUE(ks::record_sent_place(conn, "sent-before", "Table 6", "sale-3", true).has_value());
  ASSERT_TRUE(ks::record_sent_place(conn, "no-tab-ticket", "Bar", "sale-4", true).has_value());
  // Recording a place for a ticket without a screen row succeeds and adds nothing.
  ASSERT_TRUE(ks::record_sent_place(conn, "t-none", "Bar", "sale-5", true).has_value());

  const TicketScreenState at_cut = state("sent-at-cut");
  EXPECT_EQ(at_cut.sent_place, "Table 4");
  EXPECT_EQ(at_cut.sent_sale_uuid, "sale-1");
  EXPECT_TRUE(at_cut.sent_closed);
  // Recording the place does not count as a change of the delivery state, so updated_at stays.
  EXPECT_EQ(at_cut.updated_at, updated);
  EXPECT_FALSE(state("sent-later").sent_closed);

  // Any non-zero value reads as closed.
  ASSERT_TRUE(
      conn.execute("UPDATE ticket_screen_states SET sent_closed = 7 WHERE ticket_uuid = 'sent-later'").has_value());
  auto since = ks::screen_states_sent_since(conn, SENT_AT + 10);
  ASSERT_TRUE(since.has_value()) << since.error().message();
  // The order of the result is not part of the expectation; sorting by uuid puts "sent-at-cut"
  // first.
  std::sort(since->begin(), since->end(), [](const auto& a, const auto& b) { return a.ticket_uuid < b.ticket_uuid; });
  ASSERT_EQ(since->size(), 2u);
  EXPECT_EQ((*since)[0], at_cut);
  EXPECT_EQ((*since)[1].ticket_uuid, "sent-later");
  EXPECT_TRUE((*since)[1].sent_closed);
}

// A waiting row counts as open even when the copy is bumped, while a shown one stops counting once
// its copy is bumped or its bill closed. A change exactly at the given time still counts.
TEST_F(ScreenDelivery, OpenScreenTicketsAreWaitingOrShownWithoutABumpOrCloseSince) {
  const struct {
    const char* name;
    const char* state;
    bool copy;
    std::optional<std::int64_t> bumped_at;
    std::optional<std::int64_t> sale_closed_at;
    std::int64_t updated_at;
    bool open;
  } cases[] = {
      {"waiting", "waiting", false, std::nullopt, std::nullopt, NOW, true},
      {"waiting though bumped", "waiting", true, NOW, std::nullopt, NOW, true},
      {"shown without a copy", "shown", false, std::nullopt, std::nullopt, NOW, true},
      {"shown, copy open", "shown", true, std::nullopt, std::nullopt, NOW, true},
      {"shown, copy bumped", "shown", true, NOW, std::nullopt, NOW, false},
      {"shown, bill closed", "shown", true, std::nullopt, NOW, NOW, false},
      {"changed before since", "waiting", false, std::nullopt, std::nullopt, NOW - 1, false},
      {"not shown", "not_shown", false, std::nullopt, std::nullopt, NOW, false},
      {"printed instead", "printed_instead", false, std::nullopt, std::nullopt, NOW, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function answers for the whole table, so one open row left from an earlier case would
    // make the later ones true.
    sql("DELETE FROM ticket_screen_states; DELETE FROM kitchen_ticket_states;");
    queue("t-1");
    if (std::string_view(c.state) != "waiting") record("t-1", c.state, NOW);
    // Comes after queue and record, which set updated_at themselves. It needs no WHERE, as the
    // table holds a single row here.
    ASSERT_TRUE(conn.execute("UPDATE ticket_screen_states SET updated_at = ?1", c.updated_at).has_value());
    if (c.copy) add_copy("t-1", c.bumped_at, c.sale_closed_at, std::nullopt);
    EXPECT_EQ(ks::has_open_screen_tickets(conn, NOW), c.open);
  }
}

TEST_F(ScreenDelivery, UnconfirmedTicketsAreScreenOnlyShownBeforeTheCutOffAndNotDelivered) {
  const std::int64_t cut = NOW + 100;
  // Queued as waiting and then recorded as shown at a chosen time, because add_state would record
  // it at NOW.
  add_state("no-copy", "waiting");
  record("no-copy", "shown", cut - 1);
  add_state("copy-undelivered", "waiting");
  record("copy-undelivered", "shown", cut - 50);
  // Bumped but without a delivery time: a bump alone does not confirm the ticket.
  add_copy("copy-undelivered", NOW, std::nullopt, std::nullopt);
  add_state("delivered", "waiting");
  record("delivered", "shown", cut - 50);
  add_copy("delivered", std::nullopt, std::nullopt, cut - 10);
  add_state("shown-at-cut", "waiting");
  // Shown exactly at the cut-off and so not yet overdue; one millisecond earlier, as in "no-copy",
  // it is.
  record("shown-at-cut", "shown", cut);
  add_state("both", "waiting", "both");
  record("both", "shown", cut - 50);
  add_state("printed-instead", "shown");
  ASSERT_EQ(ks::mark_printed_instead(conn, "printed-instead", "late", cut - 5), true);
  add_state("waiting-once-shown", "shown");
  // Keeps its shown_at from before the cut-off, so it is the state that takes it off the list.
  record("waiting-once-shown", "waiting", cut - 5, "hub lost it", cut);

  EXPECT_EQ(sorted(ks::unconfirmed_screen_tickets(conn, cut)), (Uuids{"copy-undelivered", "no-copy"}));
}

// The late ticket is added first but listed last, because the order follows sent_at. A ticket is
// left out when its bill is paid or absent, when it was dismissed, or when its output is "both".
TEST_F(ScreenDelivery, FailedScreenTicketsAreUndismissedOnOpenBillsInTicketOrder) {
  add_bill(bill("sale-1", "R-1"));
  add_bill(bill("sale-paid", "R-2", SENT_AT, "paid"));
  const auto failed = [&](const std::string& uuid, std::int64_t sent_at, const std::string& sale = "sale-1") {
    add_ticket(uuid, sent_at, sale);
    queue(uuid);
    record(uuid, "not_shown", NOW, "station offline");
  };
  failed("not-shown-late", SENT_AT + 30);
  failed("tie-first", SENT_AT + 10);
  failed("tie-second", SENT_AT + 10);
  // Puts the row back to waiting with 0 attempts, so the attempt recorded next is its first and
  // the row is still listed, unlike the untried one.
  ASSERT_TRUE(ks::retry_screen_send(conn, "tie-second", NOW).has_value());
  record("tie-second", "waiting", NOW + 1, "hub offline", NOW + 60);  // waiting after one failure
  failed("paid-bill", SENT_AT, "sale-paid");
  failed("no-bill", SENT_AT, "sale-none");
  failed("dismissed", SENT_AT);
  ASSERT_TRUE(repo::restaurant::dismiss_ticket(conn, "dismissed", NOW).has_value());
  add_ticket("both", SENT_AT);
  queue("both", "both");
  record("both", "not_shown", NOW);
  add_state("waiting-untried", "waiting", "screen", SENT_AT);
  add_state("shown", "shown", "screen", SENT_AT);

  EXPECT_EQ(listed(ks::failed_screen_tickets(conn)), (Uuids{"tie-first", "tie-second", "not-shown-late"}));
}

// Ages 0 and 60000 are claims that would still block a new one. Releasing them too shows that age
// plays no part here, and print claims are released in the same call.
TEST_F(ScreenDelivery, AfterAStartNoScreenOrPrintClaimRemains) {
  const std::int64_t ages[] = {0, 60'000, 60'001, 3'600'000};
  int n = 0;
  for (std::int64_t age : ages) {
    const std::string uuid = "t-" + std::to_string(++n);
    add_state(uuid, "waiting");
    set_claim(uuid, "claim-" + uuid, NOW - age);
    ASSERT_EQ(ks::claim_ticket_print(conn, uuid, "print-" + uuid, NOW - age), true);
  }
  add_state("unclaimed", "not_shown");
  const TicketScreenState unclaimed = state("unclaimed");

  ASSERT_TRUE(ks::release_stale_claims(conn).has_value());
  // Adds up both tables and counts a row if either of its claim columns is still set, so a
  // half-cleared claim is found as well.
  auto left = repo::query_one_row(
      conn,
      "SELECT (SELECT COUNT(*) FROM ticket_screen_states WHERE claim IS NOT NULL OR claimed_at IS NOT NULL) + "
      "(SELECT COUNT(*) FROM tab_tickets WHERE print_claim IS NOT NULL OR print_claimed_at IS NOT NULL)",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  ASSERT_TRUE(left.has_value() && left->has_value());
  EXPECT_EQ(**left, 0);
  EXPECT_EQ(state("unclaimed"), unclaimed);
  // The claim on t-1 was made at NOW, so this succeeds at the same moment only because it was
  // released.
  EXPECT_EQ(ks::claim_screen_send(conn, "t-1", "claim-next", NOW), true);
  EXPECT_EQ(ks::claim_ticket_print(conn, "t-1", "print-next", NOW), true);
}

// Without the screen table the call still succeeds but leaves print claims alone.
TEST_F(ScreenDelivery, AStoreWithoutScreenStatesKeepsItsPrintClaimsAtStart) {
  add_ticket("t-1");
  ASSERT_EQ(ks::claim_ticket_print(conn, "t-1", "print-1", NOW), true);
  sql("DROP TABLE ticket_screen_states");

  ASSERT_TRUE(ks::release_stale_claims(conn).has_value());
  // The claim is exactly 60000 ms old and still blocks, so the refusal proves that it was kept.
  EXPECT_EQ(ks::claim_ticket_print(conn, "t-1", "print-2", NOW + 60'000), false);
}

}  // namespace

}  // namespace screen_delivery_test
