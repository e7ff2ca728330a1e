/*
 * Tests how local changes are queued and how audit entries and timestamps are built.
 * queue_mutation gives a listed kind the next device sequence number and an outbox row, and puts
 * an unlisted one into deferred_mutations; write_audit also ends in the outbox. The fixture opens
 * a transaction before each of its tests, which then read the tables back over the same
 * connection.
 */
#include "core/local_changes.hpp"

#include <gtest/gtest.h>

#include "db/sync_cursors.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::TempDir;

class QueueMutation : public ::testing::Test {
 protected:
  // Starting at 41 makes a number taken from this row easy to tell from a default such as 0 or 1.
  // The transaction is left open for the test body to work in.
  void SetUp() override {
    ASSERT_TRUE(conn.execute("INSERT INTO device_sequence (id, next_value) VALUES (1, 41)").has_value());
    ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE").has_value());
  }

  // Records a failure with its message and falls back to Deferred, so the test can go on to its
  // own checks.
  repo::outbox::EnqueueOutcome queue(std::string_view kind, std::string_view entity) {
    auto out = selling::queue_mutation(conn, kind, entity, std::nullopt, "staff-1", nlohmann::json{{"a", 1}});
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
    return out.value_or(repo::outbox::EnqueueOutcome{repo::outbox::EnqueueOutcome::Deferred{}});
  }

  // Reads the first column of the first row, so it also serves for single values such as
  // next_value.
  std::int64_t count(std::string_view sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->integer(0);
  }

  TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "till.db");
};

TEST_F(QueueMutation, ListedKindsTakeConsecutiveSequenceNumbersAndAscendingIds) {
  using Queued = repo::outbox::EnqueueOutcome::Queued;
  // The first change takes the stored next_value itself, and the second gets 42.
  EXPECT_EQ(queue("sale.recorded", "sale-1").value, (std::variant<Queued, repo::outbox::EnqueueOutcome::Deferred>(Queued{41})));
  queue("device.audit", "audit-1");
  auto stmt = conn.prepare("SELECT device_seq, mutation_uuid, client_created_at, created_at, catalogue_seq "
                           "FROM outbox ORDER BY device_seq");
  ASSERT_TRUE(stmt.has_value());
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (stmt->step().value_or(false)) {
    rows.emplace_back(stmt->integer(0), stmt->text(1));
    EXPECT_EQ(stmt->integer(2), stmt->integer(3));
    EXPECT_TRUE(stmt->is_null(4));  // no change page applied yet
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, 41);
  EXPECT_EQ(rows[1].first, 42);
  EXPECT_NE(rows[0].second, rows[1].second);
  // Ids must sort as text in the order they were made. A UUID with its four hyphens has 36
  // characters.
  EXPECT_LT(rows[0].second, rows[1].second);
  EXPECT_EQ(rows[0].second.size(), 36u);
}

TEST_F(QueueMutation, UnlistedKindIsDeferredWithoutSequenceNumber) {
  const auto outcome = queue("tab.lines_reopened", "tab-1");
  EXPECT_TRUE(std::holds_alternative<repo::outbox::EnqueueOutcome::Deferred>(outcome.value));
  EXPECT_EQ(count("SELECT count(*) FROM deferred_mutations WHERE kind = 'tab.lines_reopened'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // A deferred change must not use up a number, or the outbox numbering would get a gap.
  EXPECT_EQ(count("SELECT next_value FROM device_sequence"), 41);
}

// A kind that differs in letter case alone counts as unlisted and is deferred, not refused.
TEST_F(QueueMutation, KindMatchIsExact) {
  queue("Sale.Recorded", "sale-1");
  EXPECT_EQ(count("SELECT count(*) FROM deferred_mutations"), 1);
}

// catalogue_seq is copied from the stored "changes" cursor; without a cursor it stays null.
TEST_F(QueueMutation, CarriesTheChangeCursor) {
  ASSERT_TRUE(repo::changes::set_cursor(conn, "changes", 977, 5).has_value());
  queue("shift.opened", "shift-1");
  EXPECT_EQ(count("SELECT catalogue_seq FROM outbox"), 977);
}

// With the sequence row gone there's no number to give, so even a listed kind fails.
TEST_F(QueueMutation, FailureLeavesNothingQueued) {
  ASSERT_TRUE(conn.execute("DELETE FROM device_sequence").has_value());
  auto out = selling::queue_mutation(conn, "sale.recorded", "sale-1", std::nullopt, "staff-1", nlohmann::json::object());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

TEST_F(QueueMutation, AuditPayloadCarriesItsOwnUuidAndANullSubject) {
  for (const std::optional<std::string_view> subject : {std::optional<std::string_view>{}, std::optional<std::string_view>{"sale-9"}}) {
    ASSERT_TRUE(selling::write_audit(conn, "staff-1", "backup.restored", subject, nlohmann::json{{"n", 2}}).has_value());
    // The highest device_seq comes first, so the second pass reads its own entry and not the one
    // from the first pass.
    auto stmt = conn.prepare("SELECT entity_uuid, payload, actor_staff_uuid FROM outbox ORDER BY device_seq DESC LIMIT 1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->step().value_or(false));
    const auto payload = nlohmann::json::parse(stmt->text(1));
    EXPECT_EQ(payload["uuid"], stmt->text(0));
    EXPECT_EQ(stmt->text(2), "staff-1");
    EXPECT_EQ(payload["action"], "backup.restored");
    EXPECT_EQ(payload["detail"], (nlohmann::json{{"n", 2}}));
    EXPECT_EQ(payload["subject_uuid"], subject ? nlohmann::json(*subject) : nlohmann::json(nullptr));
    // An audit entry without a subject keeps the key with an explicit null.
    EXPECT_TRUE(payload.contains("subject_uuid"));
    // 20 is the length of UTC text in whole seconds, such as 1970-01-01T00:00:00Z.
    EXPECT_EQ(payload["at"].get<std::string>().size(), 20u);
  }
}

// Rounding goes towards the past, not towards zero: -1 ms belongs to 23:59:59 of 1969, where plain
// integer division would give second 0 in 1970. The two ends of int64 lie far outside four-digit
// years and fall back to the epoch text.
TEST(Rfc3339FromMs, WholeSecondsRoundedDown) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1999, "1970-01-01T00:00:01Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1709647629000, "2024-03-05T14:07:09Z"},
      {std::numeric_limits<std::int64_t>::max(), "1970-01-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(selling::rfc3339_from_ms(ms), text) << ms;
}

}  // namespace
