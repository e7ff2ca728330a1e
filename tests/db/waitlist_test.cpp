/*
 * Exercises the waitlist store, where an entry has server columns and, beside them, local columns
 * for work the server has not confirmed yet. Reads lay the local state over the server's while a
 * mutation that names the entry is still unsent in the outbox or the deferred table. Replay
 * rebuilds the local columns from the unsent outbox rows, and an answer from the server updates
 * the server columns without touching the local ones. The tests move between these states by
 * queueing mutations with chosen statuses, and lower the change flag first when they check whether
 * a call raises it.
 */
#include "db/waitlist.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "records/waitlist_mutations.hpp"
#include "tests/support/waitlist_fixture.hpp"

namespace {

namespace wl = repo::waitlist;
using Json = nlohmann::json;
using testing_support::ENTRY_UUID;

// The same instant as the server_time constants below, 15:30:00Z in milliseconds.
constexpr std::int64_t ADDED_AT = 1'714'577'400'000;

Json notified(std::int64_t count) { return ::json::to_value(WaitlistNotified{std::string(ENTRY_UUID), count}); }

class WaitlistStore : public testing_support::WaitlistTest {
 protected:
  void add_here(std::string_view uuid = ENTRY_UUID, std::int64_t added_at = ADDED_AT) {
    wl::NewWaitlistEntry e;
    e.uuid = uuid;
    e.guest_name = "Otieno";
    e.phone = "0712 345 678";
    e.party_size = 4;
    e.quoted_wait_minutes = 20;
    e.notes = "window";
    e.added_at = added_at;
    auto r = wl::insert_local(conn, e);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Works on ENTRY_UUID only. The default change time is a minute after ADDED_AT, so it can be
  // told apart from the time the entry was added.
  void set_local(const wl::WaitlistLocalState& state, std::int64_t changed_at = ADDED_AT + 60'000) {
    auto r = wl::set_local_state(conn, ENTRY_UUID, state, changed_at);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void replay(std::string_view uuid = ENTRY_UUID) {
    auto r = wl::replay_pending(conn, uuid);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void answer(std::string_view kind, const Json& result) {
    auto r = wl::apply_result(conn, kind, result);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // (status, notify_count, notified_at, reservation_uuid, sale_uuid, created_locally) as stored.
  using ServerColumns = std::tuple<std::string, std::int64_t, std::optional<std::int64_t>, std::optional<std::string>,
                                   std::optional<std::string>, std::int64_t>;
  // Reads the stored columns directly, since the entry returned by read() already has local state
  // mixed in. A missing row gives default values after a recorded failure.
  ServerColumns server_columns() {
    auto r = repo::query_one_row(
        conn,
        "SELECT status, notify_count, notified_at, reservation_uuid, sale_uuid, created_locally "
        "FROM waitlist_entries WHERE uuid = ?1",
        [](const db::Statement& s) {
          return db::read_row<std::string, std::int64_t, std::optional<std::int64_t>, std::optional<std::string>,
                              std::optional<std::string>, std::int64_t>(s);
        },
        ENTRY_UUID);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r.value_or(std::nullopt).value_or(ServerColumns{});
  }
};

TEST_F(WaitlistStore, PartyAddedHereReadsWaitingAndUnsentBeforeItsOutboxRowExists) {
  add_here();
  EXPECT_TRUE(flag_raised());

  wl::WaitlistEntry expected;
  expected.uuid = ENTRY_UUID;
  expected.status = "waiting";
  expected.source = "till";
  expected.guest_name = "Otieno";
  expected.phone = "0712 345 678";
  expected.party_size = 4;
  expected.quoted_wait_minutes = 20;
  expected.notes = "window";
  expected.added_at = ADDED_AT;
  // Set although nothing is queued: an entry created here counts as unsent by itself, so it does
  // not look confirmed in the time before its outbox row is written.
  expected.waiting_to_send = true;
  expected.created_locally = true;
  EXPECT_EQ(read(), expected);
  // Adding a party also starts its local state, with the time it was added as the time of change.
  EXPECT_EQ(local_columns(), (LocalColumns{"waiting", 0, std::nullopt, std::nullopt, std::nullopt, ADDED_AT}));
}

TEST_F(WaitlistStore, APartyWithoutANameIsStoredButItsUuidOnlyOnce) {
  wl::NewWaitlistEntry nameless;
  nameless.uuid = ENTRY_UUID;
  nameless.party_size = 2;
  auto first = wl::insert_local(conn, nameless);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(read()->guest_name, "");

  // A second insert does not replace the row or pass silently; the UNIQUE constraint of the
  // database reports it.
  auto again = wl::insert_local(conn, nameless);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<db::dberr::Sqlite>());
  EXPECT_NE(again.error().message().find("UNIQUE"), std::string::npos) << again.error().message();
}

TEST_F(WaitlistStore, LocalStateShowsOnlyWhileItsMutationIsUnsent) {
  struct Case {
    std::string_view name;
    std::string_view status;
    std::optional<std::string_view> error_code;
    std::optional<std::string_view> superseded_by;
    bool unsent;
  };
  // Being held is not enough to count as unsent: the error code must be waiting_for_dependency. A
  // superseded mutation no longer counts either, even though its status is still pending.
  const Case cases[] = {
      {"pending", "pending", std::nullopt, std::nullopt, true},
      {"sending", "sending", std::nullopt, std::nullopt, true},
      {"held for a dependency", "held", "waiting_for_dependency", std::nullopt, true},
      {"held for another error", "held", "validation_failed", std::nullopt, false},
      {"applied", "applied", std::nullopt, std::nullopt, false},
      {"duplicate", "duplicate", std::nullopt, std::nullopt, false},
      {"refused", "rejected", "waitlist_cannot_change", std::nullopt, false},
      {"pending but superseded", "pending", std::nullopt, "m-2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM outbox; DELETE FROM waitlist_entries").has_value());
    server_entry(ENTRY_UUID, {{"reservation_uuid", "res-server"}});
    // The local values differ from the server's in status, count and reservation, so each check
    // below can tell which side was shown.
    set_local({"notified", 1, ADDED_AT + 60'000, "res-local", "sale-local"});
    // The notice's entity is its own uuid; it names the entry in its payload only.
    queue("m-1", 1, WaitlistNotified::kind, "m-1-entity", notified(1), ADDED_AT + 60'000, c.status, c.error_code,
          c.superseded_by);

    const auto e = read();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->waiting_to_send, c.unsent);
    EXPECT_FALSE(e->created_locally);
    EXPECT_EQ(e->status, c.unsent ? "notified" : "waiting");
    EXPECT_EQ(e->notify_count, c.unsent ? 1 : 0);
    EXPECT_EQ(e->reservation_uuid, c.unsent ? "res-local" : "res-server");
    // No server sale: the till's shows in either case.
    EXPECT_EQ(e->sale_uuid, "sale-local");
    // Shown in both cases, as the notice time is the later of the two sides and does not depend on
    // unsent work.
    EXPECT_EQ(e->notified_at, ADDED_AT + 60'000);
  }
}

TEST_F(WaitlistStore, UnsentWorkNamingTheEntryAnyWayMakesItWaitingToSend) {
  struct Case {
    std::string_view name;
    bool deferred;
    std::string_view kind;
    std::string_view entity;
    Json payload;
    bool waiting;
  };
  // A mutation names an entry either as its entity or through waitlist_entry_uuid in its payload,
  // whatever its kind: opening a tab counts as much as a waitlist mutation. Deferred rows follow
  // the same rule as outbox rows.
  const Case cases[] = {
      {"outbox row by entity", false, "waitlist.added", ENTRY_UUID, Json::object(), true},
      {"outbox row of another kind by payload", false, "tab.opened", "tab-1",
       {{"waitlist_entry_uuid", ENTRY_UUID}}, true},
      {"outbox row about another entry", false, "waitlist.notified", "m-x", {{"waitlist_entry_uuid", "other"}}, false},
      {"deferred row by payload", true, "waitlist.tagged", "m-x", {{"waitlist_entry_uuid", ENTRY_UUID}}, true},
      {"deferred row by entity", true, "guest.noted", ENTRY_UUID, Json::object(), true},
      {"deferred row about another entry", true, "guest.noted", "other", Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM outbox; DELETE FROM deferred_mutations; "
                                   "DELETE FROM waitlist_entries")
                    .has_value());
    server_entry(ENTRY_UUID);
    if (c.deferred)
      defer("m-1", c.kind, c.entity, c.payload);
    else
      queue("m-1", 1, c.kind, c.entity, c.payload);
    const auto e = read();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->waiting_to_send, c.waiting);
    // Without local state there is nothing to show over the server's.
    EXPECT_EQ(e->status, "waiting");
  }
}

TEST_F(WaitlistStore, AStoredPayloadThatIsNotJsonDoesNotBreakTheReads) {
  server_entry(ENTRY_UUID);
  queue("m-1", 1, "waitlist.notified", "m-1", Json::object());
  // The entity of this row is its own, so the payload was the one place that could name the entry.
  // The reads treat the broken text as naming nobody, where replay_pending reports an error for a
  // payload it has to use.
  ASSERT_TRUE(conn.execute("UPDATE outbox SET payload = '{broken' WHERE mutation_uuid = 'm-1'").has_value());
  const auto e = read();
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->waiting_to_send);
  auto notice = wl::last_unsent_notify_at(conn, ENTRY_UUID);
  ASSERT_TRUE(notice.has_value()) << notice.error().message();
  EXPECT_EQ(*notice, std::nullopt);
}

TEST_F(WaitlistStore, TheLaterNoticeShowsWhetherOrNotAnythingIsUnsent) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> server;
    std::optional<std::int64_t> local;
    std::optional<std::int64_t> shown;
  };
  // 2024-05-01T15:30:00Z
  const std::int64_t server_time = 1'714'577'400'000;
  const Case cases[] = {
      {"local later", "2024-05-01T15:30:00Z", server_time + 1, server_time + 1},
      {"server later", "2024-05-01T15:30:00Z", server_time - 1, server_time},
      {"local only", std::nullopt, server_time, server_time},
      {"server only", "2024-05-01T15:30:00Z", std::nullopt, server_time},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json fields = Json::object();
    if (c.server) fields["notified_at"] = *c.server;
    // No rows are deleted between the cases, so this call must replace the whole server side. In
    // the last case a notified_at left over from "server only" would otherwise show.
    server_entry(ENTRY_UUID, fields);
    ASSERT_TRUE(conn.execute("UPDATE waitlist_entries SET local_status = 'notified', local_notified_at = ?1",
                             c.local)
                    .has_value());
    const auto e = read();
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->waiting_to_send);
    // The local status stays hidden since nothing is unsent, while the local notice time can still
    // win: with server_time + 1 on the local side, that later time is shown.
    EXPECT_EQ(e->status, "waiting");
    EXPECT_EQ(e->notified_at, c.shown);
  }
}

TEST_F(WaitlistStore, EntriesSinceIncludeTheBoundaryAndOrderByTimeThenUuid) {
  add_here("c-entry", ADDED_AT);
  add_here("a-entry", ADDED_AT + 5);
  add_here("b-entry", ADDED_AT);
  add_here("old-entry", ADDED_AT - 1);
  // The bound is inclusive: the two entries at ADDED_AT are returned and the one a millisecond
  // earlier is not. Of the equal times, b-entry comes before c-entry although it was inserted
  // later.
  auto entries = wl::entries_since(conn, ADDED_AT);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  std::vector<std::string> uuids;
  for (const auto& e : *entries) uuids.push_back(e.uuid);
  EXPECT_EQ(uuids, (std::vector<std::string>{"b-entry", "c-entry", "a-entry"}));
}

TEST_F(WaitlistStore, AColumnOfTheWrongTypeFailsTheWholeRead) {
  add_here("a-entry");
  add_here("b-entry");
  // SQLite accepts text in an integer column when it cannot convert it, so a bad value like this
  // can be stored and is noticed only on reading.
  ASSERT_TRUE(conn.execute("UPDATE waitlist_entries SET party_size = 'four' WHERE uuid = 'b-entry'").has_value());
  // One bad row fails the list as a whole, although a-entry reads well; it is not left out
  // silently.
  auto entries = wl::entries_since(conn, 0);
  ASSERT_FALSE(entries.has_value());
  EXPECT_TRUE(entries.error().is<db::dberr::Sqlite>());
  auto one = wl::entry(conn, "b-entry");
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().is<db::dberr::Sqlite>());
  EXPECT_EQ(read("missing"), std::nullopt);
}

TEST_F(WaitlistStore, LocalStateKeepsStoredTimesAndLinksWhenNoneAreGiven) {
  add_here();
  set_local({"notified", 1, ADDED_AT + 1'000, std::nullopt, std::nullopt}, ADDED_AT + 1'000);
  // No notice time is given here, so the stored ADDED_AT + 1'000 stays, while status, count and
  // change time are overwritten. The next call keeps res-1 and sale-1 in the same way.
  set_local({"seated", 1, std::nullopt, "res-1", "sale-1"}, ADDED_AT + 2'000);
  EXPECT_EQ(local_columns(), (LocalColumns{"seated", 1, ADDED_AT + 1'000, "res-1", "sale-1", ADDED_AT + 2'000}));
  set_local({"removed", 1, std::nullopt, std::nullopt, std::nullopt}, ADDED_AT + 3'000);
  EXPECT_EQ(local_columns(), (LocalColumns{"removed", 1, ADDED_AT + 1'000, "res-1", "sale-1", ADDED_AT + 3'000}));

  lower_flag();
  ASSERT_TRUE(wl::clear_local_state(conn, ENTRY_UUID).has_value());
  // Clearing is the way to get rid of kept times and links, because passing nullopt to
  // set_local_state leaves them in place.
  EXPECT_EQ(local_columns(), LocalColumns{});
  EXPECT_TRUE(flag_raised());

  // A uuid without a row is no error.
  EXPECT_TRUE(wl::set_local_state(conn, "missing", {"notified", 1, {}, {}, {}}, 0).has_value());
  EXPECT_TRUE(wl::clear_local_state(conn, "missing").has_value());
}

TEST_F(WaitlistStore, OnlyEntriesThatExistHereAloneAreRemovedLocally) {
  add_here("made-here");
  server_entry("confirmed");
  lower_flag();
  // The call succeeds for each of the three, so its result does not tell whether a row was
  // removed. Only the entry still marked as created here goes; a confirmed one is left for the
  // server to delete.
  for (std::string_view uuid : {"made-here", "confirmed", "missing"}) {
    auto r = wl::remove_local(conn, uuid);
    ASSERT_TRUE(r.has_value()) << uuid;
  }
  EXPECT_FALSE(exists("made-here"));
  EXPECT_TRUE(exists("confirmed"));
  EXPECT_TRUE(flag_raised());
}

TEST_F(WaitlistStore, LastUnsentNoticeCountsOnlyNoticesStillOnTheirWay) {
  server_entry(ENTRY_UUID);
  EXPECT_EQ(wl::last_unsent_notify_at(conn, ENTRY_UUID).value(), std::nullopt);

  // Three notices still on their way, with rising times; the held one waits for a dependency, so
  // its 3'000 is the expected answer.
  queue("pending", 1, "waitlist.notified", "e1", notified(1), 1'000);
  queue("sending", 2, "waitlist.notified", "e2", notified(2), 2'000, "sending");
  queue("held", 3, "waitlist.notified", "e3", notified(3), 3'000, "held", "waiting_for_dependency");
  // Each of these is newer and must be passed over.
  queue("applied", 4, "waitlist.notified", "e4", notified(4), 9'001, "applied");
  queue("refused", 5, "waitlist.notified", "e5", notified(4), 9'002, "rejected", "waitlist_notice_limit");
  queue("superseded", 6, "waitlist.notified", "e6", notified(4), 9'003, "pending", std::nullopt, "superseded");
  queue("held-other", 7, "waitlist.notified", "e7", notified(4), 9'004, "held", "server_error");
  queue("seated", 8, "waitlist.seated", "e8", {{"waitlist_entry_uuid", ENTRY_UUID}}, 9'005);
  // Passed over because a notice is matched by its payload alone here, although an entity match is
  // enough to make the entry waiting to send.
  queue("by-entity", 9, "waitlist.notified", ENTRY_UUID, Json::object(), 9'006);
  queue("other-entry", 10, "waitlist.notified", "e10", {{"waitlist_entry_uuid", "other"}}, 9'007);
  // The number 7 must not be taken for the uuid "7", which is asked for at the end of the test.
  queue("numbered", 11, "waitlist.notified", "e12", {{"waitlist_entry_uuid", 7}}, 9'008);
  defer("deferred", "waitlist.notified", "e11", notified(5));
  // Later than all the outbox rows, so the result would change if deferred mutations were taken
  // into account.
  ASSERT_TRUE(conn.execute("UPDATE deferred_mutations SET client_created_at = 9999").has_value());

  auto last = wl::last_unsent_notify_at(conn, ENTRY_UUID);
  ASSERT_TRUE(last.has_value()) << last.error().message();
  EXPECT_EQ(*last, 3'000);
  // Read for every entry at once, each as read alone; a uuid that is not text names no entry.
  auto all = wl::last_unsent_notices(conn);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  // The entry named other appears with 9'007 because its notice is pending too; it was passed over
  // above only for being about someone else.
  const std::unordered_map<std::string, std::optional<std::int64_t>> expected{{std::string(ENTRY_UUID), 3'000},
                                                                               {"other", 9'007}};
  EXPECT_EQ(*all, expected);
  EXPECT_EQ(wl::last_unsent_notify_at(conn, "7").value(), std::nullopt);
}

TEST_F(WaitlistStore, ReplayRebuildsTheLocalStateFromUnsentMutationsInDeviceOrder) {
  server_entry(ENTRY_UUID);
  set_local({"waiting", 0, std::nullopt, std::nullopt, std::nullopt}, 555);
  // Device order decides, not insertion order.
  queue("seat", 7, WaitlistSeated::kind, "s-1",
        ::json::to_value(WaitlistSeated{std::string(ENTRY_UUID), "res-1", "sale-1", {"table-1"}}), 3'000);
  // Queued after the seating but with lower device numbers, 5 and 6 against 7. Replayed in
  // insertion order, the entry would end as notified instead of seated.
  queue("tell-1", 5, WaitlistNotified::kind, "n-1", notified(1), 1'000);
  queue("tell-2", 6, WaitlistNotified::kind, "n-2", notified(2), 2'000);
  queue("done", 4, WaitlistNotified::kind, "n-0", notified(9), 500, "applied");
  queue("tab", 8, "tab.opened", "sale-1", {{"waitlist_entry_uuid", ENTRY_UUID}}, 3'000);
  lower_flag();

  replay();
  // The count and time come from the second notice and the links from the seating. The applied
  // notice with count 9 has no effect, and the change time stays 555 because replay keeps the
  // stored one.
  EXPECT_EQ(local_columns(), (LocalColumns{"seated", 2, 2'000, "res-1", "sale-1", 555}));
  EXPECT_TRUE(flag_raised());
}

TEST_F(WaitlistStore, ReplayReadsEachStepLeniently) {
  struct Case {
    std::string_view name;
    std::string_view kind;
    Json payload;
    LocalColumns local;
  };
  // Replay starts from the server's count of 3 and not from the local 0. A notice without a count
  // adds one and gives 4, and a notice with count 1 does not lower it, so 3 stays.
  const Case cases[] = {
      {"removal without a reason", "waitlist.removed", {{"waitlist_entry_uuid", ENTRY_UUID}},
       {"removed", 3, std::nullopt, std::nullopt, std::nullopt, 555}},
      {"guest left", "waitlist.removed",
       ::json::to_value(WaitlistRemoved{std::string(ENTRY_UUID), "left"}),
       {"left", 3, std::nullopt, std::nullopt, std::nullopt, 555}},
      {"notice without a count", "waitlist.notified", {{"waitlist_entry_uuid", ENTRY_UUID}},
       {"notified", 4, 1'000, std::nullopt, std::nullopt, 555}},
      {"notice below the stored count", "waitlist.notified", notified(1),
       {"notified", 3, 1'000, std::nullopt, std::nullopt, 555}},
      {"seating without links", "waitlist.seated", {{"waitlist_entry_uuid", ENTRY_UUID}},
       {"seated", 3, std::nullopt, std::nullopt, std::nullopt, 555}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM outbox; DELETE FROM waitlist_entries").has_value());
    server_entry(ENTRY_UUID, {{"notify_count", 3}});
    // The old links must be gone afterwards, even for a seating without links: replay writes the
    // state it rebuilt and does not keep stored values as set_local_state does.
    set_local({"waiting", 0, std::nullopt, "res-old", "sale-old"}, 555);
    queue("m-1", 1, c.kind, "m-1", c.payload, 1'000);
    replay();
    EXPECT_EQ(local_columns(), c.local);
  }
}

TEST_F(WaitlistStore, ReplayWithNothingUnsentClearsAndWithoutAnEntryDoesNothing) {
  server_entry(ENTRY_UUID);
  set_local({"notified", 1, 1'000, "res-1", "sale-1"}, 555);
  queue("m-1", 1, "waitlist.notified", "m-1", notified(1), 1'000, "applied");
  lower_flag();
  replay();
  // The applied notice is no longer unsent, so nothing is left to rebuild from and the local state
  // is emptied.
  EXPECT_EQ(local_columns(), LocalColumns{});
  EXPECT_TRUE(flag_raised());

  lower_flag();
  replay("missing");
  EXPECT_FALSE(flag_raised());
}

TEST_F(WaitlistStore, ReplayOfAPayloadThatIsNotJsonFailsWithoutWriting) {
  server_entry(ENTRY_UUID);
  set_local({"notified", 1, 1'000, std::nullopt, std::nullopt}, 555);
  // A good removal comes before the broken row, so the check on the local columns shows that steps
  // already read are not written when a later one fails.
  queue("m-1", 1, "waitlist.removed", ENTRY_UUID, Json::object(), 1'000);
  queue("m-2", 2, "waitlist.notified", ENTRY_UUID, Json::object(), 2'000);
  // Both rows name the entry as their entity, so the broken one is still found and its payload has
  // to be parsed.
  ASSERT_TRUE(conn.execute("UPDATE outbox SET payload = 'not json' WHERE mutation_uuid = 'm-2'").has_value());
  lower_flag();
  auto r = wl::replay_pending(conn, ENTRY_UUID);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Json>());
  EXPECT_EQ(local_columns(), (LocalColumns{"notified", 1, 1'000, std::nullopt, std::nullopt, 555}));
  EXPECT_FALSE(flag_raised());
}

TEST_F(WaitlistStore, AnswerToANoticeMovesTheNoticeTimeOnlyWhenTheCountRises) {
  struct Case {
    std::string_view name;
    std::string_view kind;
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> local_notified_at;
    std::int64_t stored_count;
    std::optional<std::int64_t> stored_notified_at;
  };
  const std::int64_t server_time = 1'714'577'400'000;  // 2024-05-01T15:30:00Z
  // The stored count is 2 and never goes down. When an answer to a notice raises it to 3, the
  // stored time becomes the local 7'000, even though that is earlier than the server's; without a
  // local time, or for another kind, the stored time stays.
  const Case cases[] = {
      {"lower count", "waitlist.notified", 1, 7'000, 2, server_time},
      {"same count", "waitlist.notified", 2, 7'000, 2, server_time},
      {"higher count", "waitlist.notified", 3, 7'000, 3, 7'000},
      {"higher count without a local notice", "waitlist.notified", 3, std::nullopt, 3, server_time},
      {"no count", "waitlist.notified", std::nullopt, 7'000, 2, server_time},
      {"higher count of another kind", "waitlist.seated", 3, 7'000, 3, server_time},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts count and time back for each case, because a case that raised the count to 3 would
    // otherwise spoil the next one.
    server_entry(ENTRY_UUID, {{"notify_count", 2}, {"notified_at", "2024-05-01T15:30:00Z"}});
    ASSERT_TRUE(conn.execute("UPDATE waitlist_entries SET local_notified_at = ?1", c.local_notified_at).has_value());
    Json result = {{"waitlist_entry_uuid", ENTRY_UUID}};
    if (c.count) result["notify_count"] = *c.count;
    answer(c.kind, result);
    const auto [status, count, notified_at, reservation, sale, created_locally] = server_columns();
    EXPECT_EQ(count, c.stored_count);
    EXPECT_EQ(notified_at, c.stored_notified_at);
  }
}

TEST_F(WaitlistStore, AnswerWritesServerColumnsAndTakesOverTheEntry) {
  add_here();
  set_local({"seated", 0, std::nullopt, "res-local", "sale-local"}, 555);
  lower_flag();
  answer("waitlist.seated", {{"waitlist_entry_uuid", ENTRY_UUID},
                             {"status", "seated"},
                             {"reservation_uuid", "res-1"},
                             {"sale_uuid", "sale-1"}});
  EXPECT_EQ(server_columns(), (ServerColumns{"seated", 0, std::nullopt, "res-1", "sale-1", 0}));
  // The answer leaves the local columns alone, including links that now differ from the server's;
  // clearing or replaying them is a separate call.
  EXPECT_EQ(local_columns(), (LocalColumns{"seated", 0, std::nullopt, "res-local", "sale-local", 555}));
  EXPECT_TRUE(flag_raised());

  // Absent members keep what is stored.
  answer("waitlist.removed", {{"waitlist_entry_uuid", ENTRY_UUID}});
  // The status is taken from the result and not derived from the kind: an answer to a removal that
  // brings no status leaves the entry seated.
  EXPECT_EQ(std::get<0>(server_columns()), "seated");
  EXPECT_EQ(std::get<3>(server_columns()), "res-1");
}

TEST_F(WaitlistStore, AnswerWithoutAnEntryUuidChangesNothing) {
  add_here();
  lower_flag();
  answer("waitlist.notified", {{"status", "notified"}, {"notify_count", 1}});
  EXPECT_EQ(std::get<0>(server_columns()), "waiting");
  // The entry is still marked as created here, since an answer that names no entry cannot confirm
  // one. The call itself succeeds.
  EXPECT_EQ(std::get<5>(server_columns()), 1);
  EXPECT_FALSE(flag_raised());
}

}  // namespace
