/*
 * Runs the outbox functions against a freshly migrated SQLite database and checks both what they
 * return and what they leave in the tables. Rows enter in one of two ways: through `enqueue`,
 * which either takes the next number from `device_sequence` or parks the mutation in a separate
 * deferred list, or through the fixture's `add`, which writes a row with a chosen number and
 * status. The tests then call the functions that change a row's status, or the counting and lookup
 * queries, and read the result back mapped through `ob::get` or as raw column text. Numbers and
 * uuids must be unique within a test, because the table refuses duplicates of either.
 */
#include "db/outbox.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace outbox_test {

namespace {

namespace ob = repo::outbox;
using nlohmann::json;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

ob::NewMutation mutation(std::string uuid, std::string kind = "sale.recorded", std::string entity = "sale-1") {
  ob::NewMutation m;
  m.mutation_uuid = std::move(uuid);
  m.kind = std::move(kind);
  m.entity_uuid = std::move(entity);
  m.actor_staff_uuid = "staff-1";
  m.client_created_at = 1'700'000'000'000;
  m.created_at = 1'700'000'000'000;
  // Reads the entity from `m` because the parameter `entity` was moved from four lines up. The
  // payload therefore names the same entity as the `entity_uuid` column, whichever one the caller
  // passes.
  m.payload = {{"sale_uuid", m.entity_uuid}, {"total", 1250}};
  return m;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// and an empty outbox, and no row or sequence number carries over.
class Outbox : public ::testing::Test {
 protected:
  // Creates the counter row, which a migrated database does not have yet. `next` is the number the
  // next ready mutation will receive, not the last one used. It is a plain INSERT on id 1, so call
  // it at most once per test.
  void set_device_sequence(std::int64_t next) {
    ASSERT_TRUE(conn.execute("INSERT INTO device_sequence (id, next_value) VALUES (1, ?1)", next).has_value());
  }

  std::int64_t device_sequence() {
    auto stmt = conn.prepare("SELECT next_value FROM device_sequence WHERE id = 1");
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions only compile in functions
    // that return void.
    EXPECT_TRUE(stmt.has_value() && stmt->step().value_or(false));
    return stmt->integer(0);
  }

  // An outbox row in the given state, written directly.
  void add(std::string_view uuid, std::int64_t seq, std::string_view status = "pending",
           std::string_view kind = "sale.recorded", std::string_view entity = "sale-1") {
    // `insert` takes the sequence number from the caller and does not need the counter row, so
    // tests that use `add` can skip `set_device_sequence`. The caller must pick a `seq` and uuid
    // not yet in the table.
    ASSERT_TRUE(ob::insert(conn, mutation(std::string(uuid), std::string(kind), std::string(entity)), seq));
    // Only the status is changed here. A row added as "sending" or "rejected" still has zero
    // attempts, no error code and no retry time, and later expectations rely on that.
    ASSERT_TRUE(conn.execute("UPDATE outbox SET status = ?2 WHERE mutation_uuid = ?1", uuid, status));
  }

  void sql(std::string_view text) { ASSERT_TRUE(conn.execute_batch(text).has_value()) << text; }

  // Returns the stored value as text, without the lenient parsing that `entry` goes through, with
  // SQL NULL as nullopt. Integer columns come back as digits, so a zero flag reads as "0". The
  // column name is joined into the statement because SQL parameters can stand for values only, not
  // for identifiers.
  std::optional<std::string> text_column(std::string_view column, std::string_view uuid) {
    auto stmt = conn.prepare("SELECT " + std::string(column) + " FROM outbox WHERE mutation_uuid = ?1");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_all(uuid).has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    if (stmt->is_null(0)) return std::nullopt;
    return stmt->text(0);
  }

  ob::OutboxEntry entry(std::string_view uuid) {
    auto e = ob::get(conn, uuid);
    EXPECT_TRUE(e.has_value() && e->has_value()) << uuid;
    // `get` wraps its answer twice: the outer layer says whether the query worked, the inner one
    // whether the row exists. If either is empty the test is already marked as failed, and a
    // default entry lets it carry on without reading an absent value.
    return e.value_or(std::nullopt).value_or(ob::OutboxEntry{});
  }

  // Must stay above `conn`. Members are destroyed in reverse order, so the connection closes
  // before the directory holding its database file goes away.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST(OutboxStatusText, ParsesTheSixWordsInOrderAndNothingElse) {
  const std::string_view words[] = {"pending", "sending", "applied", "duplicate", "rejected", "held"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    auto status = ob::OutboxStatus::parse(words[i]);
    ASSERT_TRUE(status.has_value()) << words[i];
    // Pins the numeric enum values to the order of the words: pending is 0, sending 1, and so on
    // up to held at 5. Reordering the enum breaks this even if parsing still works.
    EXPECT_EQ(static_cast<std::size_t>(ob::OutboxStatus::Value(*status)), i);
    EXPECT_EQ(status->as_str(), words[i]);
  }
  for (std::string_view other : {"Pending", "pending ", "", "done", "HELD"})
    EXPECT_FALSE(ob::OutboxStatus::parse(other).has_value()) << other;
}

TEST(SendableKinds, FortyTwoDistinctKindsMatchedExactly) {
  // Copying the list into a set drops repeats, so the size compared with 42 is the number of
  // distinct kinds.
  EXPECT_EQ(std::set<std::string_view>(ob::SENDABLE_KINDS.begin(), ob::SENDABLE_KINDS.end()).size(), 42u);
  for (std::string_view kind : {"sale.recorded", "tab.ticket_reprinted", "waitlist.removed", "device.audit"})
    EXPECT_TRUE(ob::is_sendable_kind(kind)) << kind;
  for (std::string_view kind : {"Sale.recorded", "sale.recorded ", "sale", "tab.", "audit.entry", ""})
    EXPECT_FALSE(ob::is_sendable_kind(kind)) << kind;
}

// Parsing is all or nothing: one element that is not a string empties the whole result, so
// `["stale_price",1]` gives no warnings rather than one. Broken or empty text also gives an empty
// list, not an error.
TEST(Warnings, OnlyAnArrayOfTextsReads) {
  struct Case {
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {R"(["stale_price","late"])", {"stale_price", "late"}},
      {"[]", {}},
      {R"(["stale_price",1])", {}},
      {R"("stale_price")", {}},
      {"[", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ob::parse_warnings(c.text), c.expected) << c.text;
}

// The counter starts at 41, so the two mutations get 41 and 42 and the counter is left at 43, the
// next free number.
TEST_F(Outbox, ReadyMutationsTakeConsecutiveSequenceNumbersInOneTransaction) {
  set_device_sequence(41);
  auto first = mutation("m-1");
  first.depends_on_entity_uuid = "shift-1";
  first.catalogue_seq = 900;
  // Set apart from `created_at`, which keeps the helper's default, so that mixing up the two time
  // columns would show in the checks below.
  first.client_created_at = 5;
  // The test opens the transaction itself, so both calls to `enqueue` have to work inside one that
  // is already running. IMMEDIATE takes SQLite's write lock at once instead of at the first write.
  sql("BEGIN IMMEDIATE");
  auto a = ob::enqueue(conn, first, true);
  auto b = ob::enqueue(conn, mutation("m-2"), true);
  sql("COMMIT");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, (ob::EnqueueOutcome{ob::EnqueueOutcome::Queued{41}}));
  EXPECT_EQ(*b, (ob::EnqueueOutcome{ob::EnqueueOutcome::Queued{42}}));
  EXPECT_EQ(device_sequence(), 43);

  const auto e = entry("m-1");
  EXPECT_EQ(e.device_seq, 41);
  EXPECT_EQ(e.kind, first.kind);
  EXPECT_EQ(e.entity_uuid, first.entity_uuid);
  EXPECT_EQ(e.depends_on_entity_uuid, "shift-1");
  EXPECT_EQ(e.actor_staff_uuid, first.actor_staff_uuid);
  EXPECT_EQ(e.client_created_at, 5);
  EXPECT_EQ(e.catalogue_seq, 900);
  EXPECT_EQ(e.payload, first.payload);
  EXPECT_EQ(e.created_at, first.created_at);
  EXPECT_EQ(e.status, ob::OutboxStatus::Pending);
  EXPECT_EQ(e.attempts, 0);
  // Each operand is an optional and tests true when it holds something, so one check covers all
  // five columns that must still be empty on a new row.
  EXPECT_FALSE(e.next_attempt_at || e.last_error_code || e.last_error_message || e.server_result || e.applied_at);
  EXPECT_TRUE(e.warnings.empty());
  EXPECT_EQ(text_column("payload", "m-1"), first.payload.dump());
  EXPECT_EQ(text_column("server_answered", "m-1"), "0");
  EXPECT_EQ(text_column("superseded_by", "m-1"), std::nullopt);
  EXPECT_EQ(entry("m-2").device_seq, 42);
}

// With `ready` false the mutation is parked outside the outbox table: the counter stays at 7 and
// `get` does not find the uuid. It still adds one to the unsynced count, while the unsent count
// stays at zero.
TEST_F(Outbox, DeferredMutationTakesNoNumberAndCountsOnlyAsUnsynced) {
  set_device_sequence(7);
  auto m = mutation("m-1", "loyalty.stamped");
  m.depends_on_entity_uuid = "cust-1";
  m.catalogue_seq = 3;
  auto outcome = ob::enqueue(conn, m, false);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ob::EnqueueOutcome{ob::EnqueueOutcome::Deferred{}});
  EXPECT_EQ(device_sequence(), 7);
  EXPECT_EQ(ob::get(conn, "m-1").value(), std::nullopt);

  auto parked = ob::deferred(conn);
  ASSERT_TRUE(parked.has_value());
  ASSERT_EQ(parked->size(), 1u);
  // The cast limits the comparison to the `NewMutation` part of the parked record, which must come
  // back equal to what was enqueued, dependency and catalogue number included.
  EXPECT_EQ(static_cast<const ob::NewMutation&>(parked->front()), m);
  EXPECT_EQ(ob::unsynced_count(conn).value(), 1);
  EXPECT_EQ(ob::unsent_count(conn).value(), 0);
}

TEST_F(Outbox, DeferredListIsInCreationOrderThenInsertionOrder) {
  // Inserted out of time order on purpose. The two rows at 10 can be ordered only by which was
  // inserted first, while "early" goes in last and must still come out first.
  const std::pair<const char*, std::int64_t> rows[] = {{"late", 30}, {"tie-a", 10}, {"tie-b", 10}, {"early", 5}};
  for (const auto& [uuid, at] : rows) {
    auto m = mutation(uuid, "loyalty.stamped");
    m.created_at = at;
    ASSERT_TRUE(ob::enqueue(conn, m, false).has_value());
  }
  auto parked = ob::deferred(conn);
  ASSERT_TRUE(parked.has_value());
  std::vector<std::string> order;
  for (const auto& m : *parked) order.push_back(m.mutation_uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "tie-a", "tie-b", "late"}));
}

// `set_device_sequence` is deliberately not called. A ready mutation then has no number to take,
// and the call must report NotFound and leave no row behind.
TEST_F(Outbox, ReadyEnqueueWithoutSequenceCounterFails) {
  auto outcome = ob::enqueue(conn, mutation("m-1"), true);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<db::dberr::NotFound>());
  EXPECT_EQ(ob::get(conn, "m-1").value(), std::nullopt);
}

TEST_F(Outbox, SecondRowWithSameSequenceOrUuidIsSqliteConstraintError) {
  struct Case {
    const char* name;
    const char* uuid;
    std::int64_t seq;
  };
  // Each case repeats one value of the first row and changes the other: "m-2" reuses number 5, and
  // "m-1" comes with the new number 6. A failure can thus be traced to a single uniqueness rule.
  const Case cases[] = {{"same device_seq", "m-2", 5}, {"same mutation_uuid", "m-1", 6}};
  ASSERT_TRUE(ob::insert(conn, mutation("m-1"), 5).has_value());
  for (const auto& c : cases) {
    auto r = ob::insert(conn, mutation(c.uuid), c.seq);
    ASSERT_FALSE(r.has_value()) << c.name;
    const auto* e = r.error().get<db::dberr::Sqlite>();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->code, SQLITE_CONSTRAINT) << c.name;
  }
}

TEST_F(Outbox, PayloadThatCannotBeWrittenIsJsonError) {
  set_device_sequence(1);
  auto m = mutation("m-1");
  // The byte 0xff never occurs in valid UTF-8. The json object accepts it, and the trouble appears
  // only when it is turned into text for storage. The space after `\xff` matters, because the `b`
  // of "byte" would otherwise be read as another hex digit.
  m.payload = {{"name", std::string("bad \xff byte")}};
  for (bool ready : {true, false}) {
    auto r = ob::enqueue(conn, m, ready);
    ASSERT_FALSE(r.has_value()) << ready;
    EXPECT_TRUE(r.error().is<db::dberr::Json>()) << ready;
  }
  // The unsynced count covers both the outbox and the deferred list, so zero shows that neither
  // the ready nor the parked attempt stored anything.
  EXPECT_EQ(ob::unsynced_count(conn).value(), 0);
}

// One unreadable column must not make the whole row unreadable. A bad payload becomes json null, a
// bad server result becomes absent and bad warnings become an empty list, while the call itself
// succeeds.
TEST_F(Outbox, DamagedStoredValuesReadLeniently) {
  add("m-1", 1);
  sql("UPDATE outbox SET payload = '{not json', server_result = '{', warnings = 'nope' WHERE mutation_uuid = 'm-1'");
  const auto e = entry("m-1");
  EXPECT_TRUE(e.payload.is_null());
  EXPECT_EQ(e.server_result, std::nullopt);
  EXPECT_TRUE(e.warnings.empty());

  // Written with SQL because `enqueue` serialises its payload and could not store the unfinished
  // text '['.
  sql("INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, client_created_at,"
      " payload, created_at) VALUES ('d-1', 'x.y', 'e', 's', 1, '[', 2)");
  auto parked = ob::deferred(conn);
  ASSERT_TRUE(parked.has_value());
  ASSERT_EQ(parked->size(), 1u);
  EXPECT_TRUE(parked->front().payload.is_null());

  // The CHECK constraint keeps unknown statuses out of the table, so feed one through a query.
  auto stmt = conn.prepare(
      "SELECT mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, actor_staff_uuid,"
      " client_created_at, catalogue_seq, payload, created_at, 'retired' AS status, attempts, next_attempt_at,"
      " last_error_code, last_error_message, server_result, warnings, applied_at FROM outbox");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  // The query puts the constant 'retired' in place of the stored status, with the other columns as
  // in the table. `map_row` must fall back to Pending instead of failing.
  auto mapped = ob::map_row(*stmt);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->status, ob::OutboxStatus::Pending);
}

TEST_F(Outbox, MarkSendingMovesOnlyPendingRows) {
  const char* statuses[] = {"pending", "sending", "held", "applied", "duplicate", "rejected"};
  std::vector<std::string> uuids;
  std::int64_t seq = 1;
  for (const char* status : statuses) {
    // Each status word doubles as the row's uuid, so the loop below can compare a row's status
    // with its own name.
    add(status, seq++, status);
    uuids.push_back(status);
  }
  // A uuid with no row must not make the whole call fail or stop the others from being handled.
  uuids.push_back("no-such-row");
  ASSERT_TRUE(ob::mark_sending(conn, uuids).has_value());
  EXPECT_EQ(entry("pending").status, ob::OutboxStatus::Sending);
  for (const char* status : statuses) {
    if (std::string_view(status) != "pending") {
      EXPECT_EQ(entry(status).status.as_str(), status);
    }
  }
}

// From the shared starting row, attempts go from 2 to 3 in each case except `mark_held` and
// `mark_answered`, which leave them alone. The old retry time of 999 is replaced by
// `hold_answered` and `retry_later`, kept by `mark_answered` and cleared by the rest. The old
// error is wiped by `mark_done` but survives `requeue_sending` and `mark_answered`.
TEST_F(Outbox, OutcomesSetTheirColumns) {
  struct Expected {
    ob::OutboxStatus status;
    std::int64_t attempts;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::int64_t> next_attempt_at;
    // Held as text because it is compared with the raw column through `text_column`.
    std::string server_answered;
  };
  struct Case {
    const char* name;
    std::function<std::expected<void, db::DbError>(db::Connection&)> run;
    Expected expected;
  };
  // Every row starts as 'sending' after two attempts, with an old error and retry time.
  const Case cases[] = {
      {"mark_held", [](auto& c) { return ob::mark_held(c, "m", "depends_on_rejected", "refused first"); },
       {ob::OutboxStatus::Held, 2, "depends_on_rejected", "refused first", std::nullopt, "0"}},
      {"hold_answered", [](auto& c) { return ob::hold_answered(c, "m", "no such tab", 5000); },
       {ob::OutboxStatus::Held, 3, "waiting_for_dependency", "no such tab", 5000, "1"}},
      {"mark_rejected", [](auto& c) { return ob::mark_rejected(c, "m", "sale_closed", "closed"); },
       {ob::OutboxStatus::Rejected, 3, "sale_closed", "closed", std::nullopt, "0"}},
      {"retry_later", [](auto& c) { return ob::retry_later(c, "m", "server_busy", "try later", 7000); },
       {ob::OutboxStatus::Pending, 3, "server_busy", "try later", 7000, "0"}},
      {"mark_done", [](auto& c) { return ob::mark_done(c, "m", false, std::nullopt, {}, 8000); },
       {ob::OutboxStatus::Applied, 3, std::nullopt, std::nullopt, std::nullopt, "0"}},
      {"mark_done duplicate", [](auto& c) { return ob::mark_done(c, "m", true, json{{"id", 9}}, {"late"}, 8000); },
       {ob::OutboxStatus::Duplicate, 3, std::nullopt, std::nullopt, std::nullopt, "0"}},
      {"requeue_sending", [](auto& c) { return ob::requeue_sending(c, std::nullopt); },
       {ob::OutboxStatus::Pending, 3, "old", "old message", std::nullopt, "0"}},
      {"mark_answered", [](auto& c) { return ob::mark_answered(c, "m"); },
       {ob::OutboxStatus::Sending, 2, "old", "old message", 999, "1"}},
  };
  for (const auto& c : cases) {
    // Clears the previous case's row; otherwise `add` would collide on both the uuid "m" and the
    // number 1.
    sql("DELETE FROM outbox");
    add("m", 1, "sending");
    sql("UPDATE outbox SET attempts = 2, next_attempt_at = 999, last_error_code = 'old',"
        " last_error_message = 'old message'");
    ASSERT_TRUE(c.run(conn).has_value()) << c.name;
    const auto e = entry("m");
    EXPECT_EQ(e.status, c.expected.status) << c.name;
    EXPECT_EQ(e.attempts, c.expected.attempts) << c.name;
    EXPECT_EQ(e.last_error_code, c.expected.code) << c.name;
    EXPECT_EQ(e.last_error_message, c.expected.message) << c.name;
    EXPECT_EQ(e.next_attempt_at, c.expected.next_attempt_at) << c.name;
    EXPECT_EQ(text_column("server_answered", "m"), c.expected.server_answered) << c.name;
    // No outcome may touch the payload, which must still equal what the helper builds by default.
    EXPECT_EQ(e.payload, mutation("m").payload) << c.name;
  }
}

TEST_F(Outbox, DoneWithoutResultOrWarningsStoresEmptyArrayAndNoResult) {
  add("plain", 1, "sending");
  add("full", 2, "sending");
  ASSERT_TRUE(ob::mark_done(conn, "plain", false, std::nullopt, {}, 8000).has_value());
  ASSERT_TRUE(ob::mark_done(conn, "full", true, json{{"id", 9}}, {"stale_price", "late"}, 8100).has_value());

  // Checked as raw text because `entry` would show an empty list for unreadable text too. Only the
  // column itself proves that a real empty array was written.
  EXPECT_EQ(text_column("warnings", "plain"), "[]");
  EXPECT_EQ(text_column("server_result", "plain"), std::nullopt);
  const auto plain = entry("plain");
  EXPECT_TRUE(plain.warnings.empty());
  EXPECT_EQ(plain.server_result, std::nullopt);
  EXPECT_EQ(plain.applied_at, 8000);

  EXPECT_EQ(text_column("server_result", "full"), R"({"id":9})");
  const auto full = entry("full");
  EXPECT_EQ(full.server_result, (json{{"id", 9}}));
  EXPECT_EQ(full.warnings, (std::vector<std::string>{"stale_price", "late"}));
  EXPECT_EQ(full.applied_at, 8100);
}

// Giving no uuid list, `requeue_sending` picks its rows by status alone. Each row it moves gains
// one attempt, 0 to 1 here, while held and pending rows keep theirs.
TEST_F(Outbox, RequeueReturnsEverySendingRowOnly) {
  add("a", 1, "sending");
  add("b", 2, "sending");
  add("c", 3, "held");
  add("d", 4, "pending");
  ASSERT_TRUE(ob::requeue_sending(conn, std::nullopt).has_value());
  for (const char* uuid : {"a", "b"}) {
    EXPECT_EQ(entry(uuid).status, ob::OutboxStatus::Pending) << uuid;
    EXPECT_EQ(entry(uuid).attempts, 1) << uuid;
  }
  EXPECT_EQ(entry("c").status, ob::OutboxStatus::Held);
  EXPECT_EQ(entry("c").attempts, 0);
  EXPECT_EQ(entry("d").attempts, 0);

  // Only "a" is in flight for the second call, so the retry time 4242 must land there and not on
  // "d", which was pending all along.
  sql("UPDATE outbox SET status = 'sending' WHERE mutation_uuid = 'a'");
  ASSERT_TRUE(ob::requeue_sending(conn, 4242).has_value());
  EXPECT_EQ(entry("a").next_attempt_at, 4242);
  EXPECT_EQ(entry("d").next_attempt_at, std::nullopt);
}

// An update that matches no row counts as success, so a caller cannot learn from the return value
// whether the uuid existed.
TEST_F(Outbox, UnknownUuidChangesNothingAndIsNoError) {
  add("m", 1, "sending");
  EXPECT_TRUE(ob::mark_rejected(conn, "other", "x", "y").has_value());
  EXPECT_TRUE(ob::mark_answered(conn, "other").has_value());
  EXPECT_EQ(entry("m").status, ob::OutboxStatus::Sending);
  EXPECT_EQ(ob::get(conn, "other").value(), std::nullopt);
}

// The outbox is consulted first and the deferred list only when no current outbox row of that kind
// is left. Status plays no part, since a rejected row can win, but any row with `superseded_by`
// set is passed over.
TEST_F(Outbox, LatestEntityOfKindPrefersNewestCurrentOutboxRow) {
  auto latest = [&] { return ob::latest_entity_of_kind(conn, "shift.closed").value(); };
  EXPECT_EQ(latest(), std::nullopt);

  auto parked = [&](const char* uuid, const char* entity, std::int64_t at) {
    auto m = mutation(uuid, "shift.closed", entity);
    m.created_at = at;
    ASSERT_TRUE(ob::enqueue(conn, m, false).has_value());
  };
  parked("d-1", "shift-d1", 100);
  parked("d-2", "shift-d2", 100);
  // Inserted last but with the earliest `created_at`, so it must lose: time decides first, and
  // insertion order only breaks ties.
  parked("d-0", "shift-d0", 50);
  EXPECT_EQ(latest(), "shift-d2");  // same created_at: the later insert

  add("o-1", 1, "applied", "shift.closed", "shift-1");
  add("o-2", 2, "rejected", "shift.closed", "shift-2");
  // Has the highest number but another kind, so it must not affect the answer.
  add("o-3", 3, "pending", "shift.opened", "shift-3");
  EXPECT_EQ(latest(), "shift-2");  // an older outbox row beats a newer deferred one

  sql("UPDATE outbox SET superseded_by = 'o-4' WHERE mutation_uuid = 'o-2'");
  EXPECT_EQ(latest(), "shift-1");
  // A row that names itself in `superseded_by` is skipped here as well. With o-1 and o-2 both out,
  // the answer falls back to the deferred list.
  sql("UPDATE outbox SET superseded_by = mutation_uuid WHERE mutation_uuid = 'o-1'");
  EXPECT_EQ(latest(), "shift-d2");
}

// A refusal stops counting once `superseded_by` names another mutation, but still counts when it
// names the row itself. For "sale-1" that leaves "rejected", "held" and "confirmed", hence 3.
TEST_F(Outbox, BlockedCountKeepsConfirmedRefusalsAndDropsResentOnes) {
  struct Row {
    const char* uuid;
    const char* status;
    const char* entity;
    const char* superseded_by;
    bool counts;
  };
  const Row rows[] = {
      {"rejected", "rejected", "sale-1", nullptr, true},
      {"held", "held", "sale-1", nullptr, true},
      {"confirmed", "rejected", "sale-1", "confirmed", true},
      {"resent", "rejected", "sale-1", "new-copy", false},
      {"held-resent", "held", "sale-1", "new-copy", false},
      {"pending", "pending", "sale-1", nullptr, false},
      {"applied", "applied", "sale-1", nullptr, false},
      {"other-entity", "rejected", "sale-2", nullptr, false},
  };
  std::int64_t seq = 1;
  for (const auto& r : rows) {
    add(r.uuid, seq++, r.status, "tab.paid", r.entity);
    // An empty optional is bound as SQL NULL, which marks a row that nothing has replaced.
    ASSERT_TRUE(conn.execute("UPDATE outbox SET superseded_by = ?2 WHERE mutation_uuid = ?1", r.uuid,
                             r.superseded_by ? std::optional<std::string>(r.superseded_by) : std::nullopt));
  }
  EXPECT_EQ(ob::count_for_entity_blocked(conn, "sale-1").value(), 3);
  EXPECT_EQ(ob::count_for_entity_blocked(conn, "sale-9").value(), 0);
}

// With no rows the queries still succeed: counts are zero, lists are empty and the oldest entry is
// nullopt rather than an error.
TEST_F(Outbox, EmptyOutboxHasNoCountsAndNothingUnsent) {
  EXPECT_TRUE(ob::counts_by_status(conn).value().empty());
  EXPECT_EQ(ob::oldest_unsent(conn).value(), std::nullopt);
  EXPECT_EQ(ob::unsent_count(conn).value(), 0);
  EXPECT_EQ(ob::unsynced_count(conn).value(), 0);
  EXPECT_TRUE(ob::recent_rejections(conn, 20).value().empty());
}

TEST_F(Outbox, CountsAndOldestUnsentFollowStatus) {
  add("applied", 1, "applied", "sale.recorded");
  add("rejected", 2, "rejected", "sale.voided");
  add("held", 3, "held", "tab.paid");
  add("pending", 4, "pending", "shift.closed");
  add("sending", 5, "sending", "device.audit");
  add("pending-2", 6, "pending", "device.audit");
  // Gives the held row a recognisable time, far below the default the other rows share, so the
  // oldest unsent entry must report 77.
  sql("UPDATE outbox SET created_at = 77 WHERE mutation_uuid = 'held'");
  ASSERT_TRUE(ob::enqueue(conn, mutation("parked", "loyalty.stamped"), false).has_value());

  using S = ob::OutboxStatus;
  auto counts = ob::counts_by_status(conn).value();
  std::map<S::Value, std::int64_t> by_status;
  // Collecting into a map makes the order of the returned rows irrelevant. The exact comparison
  // also shows that a status without rows, Duplicate here, is left out rather than listed with
  // zero.
  for (const auto& c : counts) by_status[c.status] = c.count;
  EXPECT_EQ(by_status, (std::map<S::Value, std::int64_t>{
                           {S::Pending, 2}, {S::Sending, 1}, {S::Applied, 1}, {S::Rejected, 1}, {S::Held, 1}}));
  // Two pending, one sending and one held make 4; applied and rejected rows are finished. The
  // unsynced count below adds the parked mutation and reaches 5.
  EXPECT_EQ(ob::unsent_count(conn).value(), 4);
  EXPECT_EQ(ob::unsynced_count(conn).value(), 5);
  EXPECT_EQ(ob::oldest_unsent(conn).value(), (ob::OldestUnsent{"tab.paid", 77}));
}

// The warning must equal a complete element of a JSON array, with matching case, on a row whose
// status is exactly applied. A bare string, an object key, broken JSON and NULL count as no match
// and must not make the query fail.
TEST_F(Outbox, AppliedWithWarningMatchesWholeArrayElements) {
  struct Row {
    const char* status;
    std::optional<std::string> warnings;
    bool counts;
  };
  const Row rows[] = {
      {"applied", R"(["late","stale_price"])", true},
      {"applied", R"(["stale_price"])", true},
      {"applied", R"(["stale_prices","Stale_price"])", false},
      {"applied", R"("stale_price")", false},
      {"applied", R"({"stale_price":1})", false},
      {"applied", "{broken", false},
      {"applied", std::nullopt, false},
      {"duplicate", R"(["stale_price"])", false},
      {"pending", R"(["stale_price"])", false},
  };
  std::int64_t seq = 1;
  std::int64_t expected = 0;
  for (const auto& r : rows) {
    // Built before `add` advances `seq`, so uuid and sequence number agree: the first row is "m-1"
    // with number 1.
    const auto uuid = "m-" + std::to_string(seq);
    add(uuid, seq++, r.status);
    ASSERT_TRUE(conn.execute("UPDATE outbox SET warnings = ?2 WHERE mutation_uuid = ?1", uuid, r.warnings));
    expected += r.counts ? 1 : 0;
  }
  EXPECT_EQ(ob::count_applied_with_warning(conn, "stale_price").value(), expected);
}

// Of 25 open refusals a limit of 20 returns r-25 down to r-6. The row numbered 26 is newer but
// carries its own uuid in `superseded_by`, and 27 is only pending, so neither takes up a place.
TEST_F(Outbox, RecentRejectionsAreNewestCurrentRefusalsUpToLimit) {
  for (std::int64_t seq = 1; seq <= 25; ++seq) add("r-" + std::to_string(seq), seq, "rejected", "sale.voided");
  sql("UPDATE outbox SET last_error_code = 'sale_closed' WHERE device_seq = 24");
  add("confirmed", 26, "rejected");
  sql("UPDATE outbox SET superseded_by = mutation_uuid WHERE mutation_uuid = 'confirmed'");
  add("pending", 27, "pending");

  auto listed = ob::recent_rejections(conn, 20).value();
  ASSERT_EQ(listed.size(), 20u);
  // `add` stores no error code, so this entry has none. Only number 24 was given one, which shows
  // that the code is read from the matching row.
  EXPECT_EQ(listed.front(), (ob::Rejection{"r-25", "sale.voided", std::nullopt}));
  EXPECT_EQ(listed[1], (ob::Rejection{"r-24", "sale.voided", "sale_closed"}));
  EXPECT_EQ(listed.back().mutation_uuid, "r-6");
  EXPECT_EQ(ob::recent_rejections(conn, 1).value().size(), 1u);
}

}  // namespace

}  // namespace outbox_test
