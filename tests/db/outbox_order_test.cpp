/*
 * Checks which queued mutations may be sent next and in what order, given the entities they depend
 * on. Tests place rows directly in the outbox with add, or in the deferred table with defer, and
 * then read next_pending through listed. Other tests ask for the dependency list or the dependency
 * state of one entry. Promotion is the link between the two tables: it moves sendable deferred
 * rows into the outbox and needs the device_sequence row, which tests insert themselves.
 */
#include "db/outbox_order.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace outbox_order_test {

namespace {

namespace ob = repo::outbox;
using nlohmann::json;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// A fixed clock: due times are written as offsets from it, so no result depends on when the tests
// run.
constexpr std::int64_t NOW = 1'700'000'000'000;

// An outbox row as a test wants to find it. By default it is pending, due at once, free of
// dependencies and not superseded.
struct Row {
  std::string uuid;
  std::int64_t seq = 0;
  std::string entity;
  json payload = json::object();
  std::optional<std::string> depends_on = std::nullopt;
  std::string status = "pending";
  std::optional<std::int64_t> next_attempt_at = std::nullopt;
  std::optional<std::string> superseded_by = std::nullopt;
};

ob::NewMutation mutation(std::string uuid, std::string kind, std::string entity, json payload = json::object()) {
  ob::NewMutation m;
  m.mutation_uuid = std::move(uuid);
  m.kind = std::move(kind);
  m.entity_uuid = std::move(entity);
  m.actor_staff_uuid = "staff-1";
  m.client_created_at = NOW;
  m.created_at = NOW;
  m.payload = std::move(payload);
  return m;
}

class OutboxOrder : public ::testing::Test {
 protected:
  // Inserts through the repository and then overwrites status, due time and superseded_by with
  // SQL, which lets a test start from any state without walking through the sending steps.
  void add(const Row& r) {
    auto m = mutation(r.uuid, "tab.lines_added", r.entity, r.payload);
    m.depends_on_entity_uuid = r.depends_on;
    ASSERT_TRUE(ob::insert(conn, m, r.seq).has_value()) << r.uuid;
    ASSERT_TRUE(conn.execute("UPDATE outbox SET status = ?2, next_attempt_at = ?3, superseded_by = ?4\n"
                             "WHERE mutation_uuid = ?1",
                             r.uuid, r.status, r.next_attempt_at, r.superseded_by)
                    .has_value());
  }

  // Passing false to enqueue puts the mutation among the deferred ones instead of giving it a
  // place in the outbox.
  void defer(std::string uuid, std::string kind, std::string entity, std::int64_t created_at = NOW) {
    auto m = mutation(std::move(uuid), std::move(kind), std::move(entity));
    m.created_at = created_at;
    ASSERT_TRUE(ob::enqueue(conn, m, false).has_value());
  }

  std::vector<std::string> listed(std::uint32_t limit = 50, std::int64_t now = NOW) {
    auto entries = ob::next_pending(conn, now, limit);
    EXPECT_TRUE(entries.has_value());
    std::vector<std::string> uuids;
    for (const auto& e : entries.value_or(std::vector<ob::OutboxEntry>{})) uuids.push_back(e.mutation_uuid);
    return uuids;
  }

  // Both value() calls throw when the read fails or the row is missing, which ends the test with a
  // failure.
  ob::OutboxEntry entry(std::string_view uuid) { return ob::get(conn, uuid).value().value(); }

  void sql(std::string_view text) { ASSERT_TRUE(conn.execute_batch(text).has_value()) << text; }

  // Must stay declared before conn: conn's initialiser uses it, and members are destroyed in
  // reverse order, so the connection goes away while the directory still exists.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

using Uuids = std::vector<std::string>;

TEST(DependencyEntities, DeclaredThenPayloadKeysWithoutRepeatsOrOwnEntity) {
  struct Case {
    const char* name;
    std::optional<std::string> depends_on;
    json payload;
    std::vector<std::string> expected;
  };
  // The declared entity comes first, then pos_shift_uuid, shift_uuid and sale_uuid, whatever order
  // the payload has. Repeats and the entry's own entity drop out. Values that are not text, nested
  // objects and payloads that are not objects add nothing, but a declared dependency still counts.
  const Case cases[] = {
      {"declared first, keys in fixed order", "dep",
       json{{"sale_uuid", "sale"}, {"shift_uuid", "shift"}, {"pos_shift_uuid", "pos"}},
       {"dep", "pos", "shift", "sale"}},
      {"shift_uuid equal to pos_shift_uuid listed once", std::nullopt,
       json{{"pos_shift_uuid", "shift"}, {"shift_uuid", "shift"}}, {"shift"}},
      {"declared equal to a payload key", "sale", json{{"sale_uuid", "sale"}}, {"sale"}},
      {"number and null values ignored", std::nullopt, json{{"sale_uuid", 12}, {"shift_uuid", nullptr}}, {}},
      {"nested objects not searched", std::nullopt, json{{"tab", {{"sale_uuid", "sale"}}}}, {}},
      {"payload not an object", "dep", json::array({"sale_uuid"}), {"dep"}},
      {"null payload", std::nullopt, json(), {}},
      {"own entity removed wherever it appears", "self", json{{"sale_uuid", "self"}, {"shift_uuid", "shift"}},
       {"shift"}},
  };
  for (const auto& c : cases) {
    ob::OutboxEntry e;
    e.entity_uuid = "self";
    e.depends_on_entity_uuid = c.depends_on;
    e.payload = c.payload;
    EXPECT_EQ(ob::dependency_entities(e), c.expected) << c.name;
  }
}

TEST_F(OutboxOrder, NotYetDueMutationEndsTheListingAndDueNowIsOffered) {
  struct Case {
    std::int64_t next_attempt_at;
    Uuids expected;
  };
  // A row due exactly now is offered. One millisecond later it is not, and it also stops c, which
  // has nothing to do with it: waiting for a retry must not let later changes overtake.
  const Case cases[] = {{NOW + 1, {"a"}}, {NOW, {"a", "b", "c"}}, {NOW - 1, {"a", "b", "c"}}};
  for (const auto& c : cases) {
    sql("DELETE FROM outbox");
    add({.uuid = "a", .seq = 1, .entity = "e-a"});
    add({.uuid = "b", .seq = 2, .entity = "e-b", .next_attempt_at = c.next_attempt_at});
    add({.uuid = "c", .seq = 3, .entity = "e-c"});
    EXPECT_EQ(listed(), c.expected) << c.next_attempt_at - NOW;
  }
}

TEST_F(OutboxOrder, LimitCountsTakenEntriesOnly) {
  defer("d", "loyalty.stamped", "cust-1");
  // Skipped because cust-1 has a deferred change. It must not use up the limit, so a limit of 1
  // still yields "a" although this row has a lower sequence.
  add({.uuid = "skipped", .seq = 1, .entity = "e-1", .depends_on = "cust-1"});
  add({.uuid = "a", .seq = 2, .entity = "e-2"});
  add({.uuid = "b", .seq = 3, .entity = "e-3"});
  EXPECT_EQ(listed(1), Uuids{"a"});
  EXPECT_EQ(listed(2), (Uuids{"a", "b"}));
  EXPECT_EQ(listed(0), Uuids{});
}

TEST_F(OutboxOrder, DeferredDependencySkipsItsDependantsAndTheirs) {
  defer("d", "loyalty.stamped", "cust-1");
  add({.uuid = "needs-cust", .seq = 1, .entity = "sale-1", .depends_on = "cust-1"});
  // Held back indirectly: it needs sale-1, whose own change was skipped for needing cust-1.
  // Skipping thus spreads down the chain, while the unrelated row still goes.
  add({.uuid = "needs-sale", .seq = 2, .entity = "tab-1", .payload = json{{"sale_uuid", "sale-1"}}});
  add({.uuid = "free", .seq = 3, .entity = "tab-2"});
  EXPECT_EQ(listed(), Uuids{"free"});

  // A kind that never becomes sendable stays deferred through every promotion.
  sql("INSERT INTO device_sequence (id, next_value) VALUES (1, 10)");
  // Running twice shows that a promotion with nothing to move leaves the state as it was, so it
  // can be repeated.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(ob::promote_deferred(conn).value(), 0u);
    EXPECT_EQ(ob::deferred(conn).value().size(), 1u);
    EXPECT_EQ(listed(), Uuids{"free"});
  }
}

TEST_F(OutboxOrder, ResentDependencyWithHigherSequenceGoesFirst) {
  add({.uuid = "refused", .seq = 1, .entity = "sale-1", .status = "rejected", .superseded_by = "resent"});
  // Its sale was refused and sent again under the higher sequence 4, so this row has to wait
  // although its own sequence is 2. The row after it waits in turn on void-1, which leaves
  // "resent" alone in the listing.
  add({.uuid = "void", .seq = 2, .entity = "void-1", .payload = json{{"sale_uuid", "sale-1"}}});
  add({.uuid = "after-void", .seq = 3, .entity = "x", .depends_on = "void-1"});
  add({.uuid = "resent", .seq = 4, .entity = "sale-1"});
  EXPECT_EQ(listed(), Uuids{"resent"});
}

TEST_F(OutboxOrder, EarlierDependencyStillSendingEndsTheListing) {
  // A dependency on its way with an unknown result ends the listing altogether, so even the
  // unrelated tab is not offered. A deferred dependency, by contrast, just skips its dependants.
  add({.uuid = "on-the-wire", .seq = 1, .entity = "shift-1", .status = "sending"});
  add({.uuid = "close", .seq = 2, .entity = "close-1", .payload = json{{"shift_uuid", "shift-1"}}});
  add({.uuid = "unrelated", .seq = 3, .entity = "tab-9"});
  EXPECT_EQ(listed(), Uuids{});
}

TEST_F(OutboxOrder, DependencyTakenEarlierInTheListingLetsDependantThrough) {
  // The dependency is pending, yet nothing is held back: it was taken earlier in the same listing,
  // so sending in list order meets the need of each later row.
  add({.uuid = "open", .seq = 1, .entity = "shift-1"});
  add({.uuid = "sale", .seq = 2, .entity = "sale-1", .payload = json{{"pos_shift_uuid", "shift-1"}}});
  add({.uuid = "again", .seq = 3, .entity = "sale-1"});
  add({.uuid = "void", .seq = 4, .entity = "void-1", .payload = json{{"sale_uuid", "sale-1"}}});
  EXPECT_EQ(listed(), (Uuids{"open", "sale", "again", "void"}));
}

TEST_F(OutboxOrder, NonNumericOrNullDependencyValuesDoNotHoldBack) {
  // The entity is the text "12" and the payload below holds the number 12. If numbers were turned
  // into text, the sending row would hold the second one back.
  add({.uuid = "on-the-wire", .seq = 1, .entity = "12", .status = "sending"});
  add({.uuid = "odd", .seq = 2, .entity = "x", .payload = json{{"sale_uuid", 12}, {"shift_uuid", nullptr}}});
  EXPECT_EQ(listed(), Uuids{"odd"});
}

TEST_F(OutboxOrder, DependencyStateBySeverity) {
  struct Other {
    std::string entity;
    std::string status;
    std::optional<std::string> superseded_by;
  };
  struct Case {
    const char* name;
    std::vector<Other> others;
    bool deferred_dependency;
    ob::DependencyState expected;
  };
  using D = ob::DependencyState;
  // The worst state among the dependencies decides: a current held or rejected change gives
  // Blocked even beside a pending or deferred one, and pending, sending or deferred gives Waiting.
  // Rows with superseded_by set no longer count, whatever their status, and neither do entities
  // that are not depended on.
  const Case cases[] = {
      {"no other mutations", {}, false, D::Clear},
      {"applied, duplicate and superseded",
       {{"dep-a", "applied", {}}, {"dep-b", "duplicate", {}}, {"dep-a", "rejected", "new"},
        {"dep-b", "held", "held-self-confirmed"}},
       false, D::Clear},
      {"refusal confirmed by staff", {{"dep-a", "rejected", "self"}}, false, D::Clear},
      {"pending", {{"dep-a", "pending", {}}}, false, D::Waiting},
      {"sending", {{"dep-b", "sending", {}}}, false, D::Waiting},
      {"deferred", {}, true, D::Waiting},
      {"held", {{"dep-b", "held", {}}}, false, D::Blocked},
      {"rejected behind a waiting one", {{"dep-a", "pending", {}}, {"dep-b", "rejected", {}}}, false, D::Blocked},
      {"rejected with deferred", {{"dep-b", "rejected", {}}}, true, D::Blocked},
      {"other entity refused", {{"dep-z", "rejected", {}}}, false, D::Clear},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM outbox; DELETE FROM deferred_mutations");
    // Depends on both entities, dep-a by declaration and dep-b through the payload. Its sequence
    // of 100 keeps it behind the others, which are numbered from 1.
    add({.uuid = "me", .seq = 100, .entity = "me-1", .payload = json{{"sale_uuid", "dep-b"}}, .depends_on = "dep-a"});
    std::int64_t seq = 1;
    for (const auto& o : c.others) {
      // "self" in a case stands for the row's own uuid, which is known only here. A refusal
      // pointing at itself is one that staff dealt with without sending it again.
      const auto uuid = "o-" + std::to_string(seq);
      const auto superseded =
          o.superseded_by == std::optional<std::string>("self") ? std::optional<std::string>(uuid) : o.superseded_by;
      add({.uuid = uuid, .seq = seq, .entity = o.entity, .status = o.status, .superseded_by = superseded});
      ++seq;
    }
    if (c.deferred_dependency) defer("d", "loyalty.stamped", "dep-a");
    auto state = ob::dependency_state(conn, entry("me"));
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(*state, c.expected) << c.name;
  }
}

TEST_F(OutboxOrder, DependencyStateIgnoresTheMutationItself) {
  // It declares its own entity and is held. Were it to count itself, it would be Blocked by its
  // own state for good; for the other row the same held change does block.
  add({.uuid = "me", .seq = 1, .entity = "sale-1", .depends_on = "sale-1", .status = "held"});
  add({.uuid = "other", .seq = 2, .entity = "x", .payload = json{{"sale_uuid", "sale-1"}}, .status = "held"});
  EXPECT_EQ(ob::dependency_state(conn, entry("me")).value(), ob::DependencyState::Clear);
  EXPECT_EQ(ob::dependency_state(conn, entry("other")).value(), ob::DependencyState::Blocked);
}

TEST_F(OutboxOrder, PromotionNumbersSendableDeferredRowsAfterTheOutboxInDeferredOrder) {
  sql("INSERT INTO device_sequence (id, next_value) VALUES (1, 8)");
  add({.uuid = "queued", .seq = 7, .entity = "sale-0"});
  // Deferred first but created last. Promotion follows created_at, so "early" gets 8 and "late"
  // gets 9, and "never" is passed over without using up a number.
  defer("late", "tab.paid", "tab-2", NOW + 20);
  defer("never", "loyalty.stamped", "cust-1", NOW + 5);
  defer("early", "shift.opened", "shift-1", NOW + 10);
  const auto before = ob::deferred(conn).value();

  // The transaction belongs to the caller here, so that taking numbers, inserting and deleting
  // become visible together.
  sql("BEGIN IMMEDIATE");
  auto promoted = ob::promote_deferred(conn);
  sql("COMMIT");
  ASSERT_TRUE(promoted.has_value());
  EXPECT_EQ(*promoted, 2u);

  const auto early = entry("early");
  const auto late = entry("late");
  EXPECT_EQ(early.device_seq, 8);
  EXPECT_EQ(late.device_seq, 9);
  EXPECT_EQ(late.created_at, NOW + 20);
  EXPECT_EQ(late.status, ob::OutboxStatus::Pending);
  EXPECT_EQ(late.kind, "tab.paid");
  // The deferred list is in creation order, so its last entry is "late".
  EXPECT_EQ(late.payload, before.back().payload);
  const auto left = ob::deferred(conn).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().mutation_uuid, "never");
  EXPECT_EQ(listed(), (Uuids{"queued", "early", "late"}));
}

TEST_F(OutboxOrder, PromotionWithoutSequenceCounterFailsAndRollsBack) {
  // No device_sequence row is inserted, so there is no number to hand out and promotion fails with
  // NotFound. After the caller's rollback the mutation is still deferred and absent from the
  // outbox: a failure must not lose it.
  defer("early", "shift.opened", "shift-1");
  sql("BEGIN IMMEDIATE");
  auto promoted = ob::promote_deferred(conn);
  sql("ROLLBACK");
  ASSERT_FALSE(promoted.has_value());
  EXPECT_TRUE(promoted.error().is<db::dberr::NotFound>());
  EXPECT_EQ(ob::deferred(conn).value().size(), 1u);
  EXPECT_EQ(ob::get(conn, "early").value(), std::nullopt);
}

}  // namespace

}  // namespace outbox_order_test
