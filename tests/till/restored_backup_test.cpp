/*
 * Runs maintenance::record_backup_restored against a new enrolled device in a temporary folder and
 * checks its two traces: a row in audit_log and a 'device.audit' row in outbox. On success both
 * must carry the same detail; on failure neither may be left. Tests change the database through
 * one helper and read both tables back through another, which gathers them into a single value to
 * compare. Cases looped inside one test share a device, so they undo what the case before them
 * left.
 */
#include "till/restored_backup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/device_state.hpp"
#include "db/rows.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace {

using nlohmann::json;

// One reading of both tables. When either count is 0, the remaining fields keep their defaults, so
// check the counts before trusting the rest.
struct Trace {
  std::int64_t audit_rows = 0;
  std::int64_t mutations = 0;
  std::optional<std::string> approver;
  std::optional<std::string> staff;
  std::string action;
  json detail;
  std::string actor;
  json payload;
};

class RestoredBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto enrolled = device->database().write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
      auto done = repo::device_state::insert(conn, testing_support::till_device());
      // The counter is raised only if the insert succeeded, and `done` then holds the error of
      // whichever step failed.
      if (done) done = repo::device_state::raise_receipt_counter_at_enrolment(conn, 1);
      if (!done) return std::unexpected(errors::PosError::from_db_error(done.error()));
      return {};
    });
    ASSERT_TRUE(enrolled.has_value()) << enrolled.error().message();
  }

  auth::Approval approval() const {
    auth::Approval a;
    a.approval_uuid = "approval-1";
    a.manager_staff_uuid = "manager-7";
    a.manager_name = "Wanjiru";
    return a;
  }

  // A failed ASSERT here ends this helper, not the test that called it; the test goes on with the
  // failure recorded.
  void exec(std::string_view sql) {
    auto done = device->database().write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto r = conn.execute_batch(sql); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  Trace trace() {
    Trace t;
    auto read = device->database().read([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      // Two scalar subqueries give exactly one row even when both tables are empty, so a step
      // without a row is an error and not a count of zero.
      auto counts = conn.prepare(
          "SELECT (SELECT COUNT(*) FROM audit_log), (SELECT COUNT(*) FROM outbox WHERE kind = 'device.audit')");
      if (!counts || !counts->step().value_or(false)) return std::unexpected(errors::PosError(errors::kinds::Io{"count"}));
      t.audit_rows = counts->integer(0);
      t.mutations = counts->integer(1);
      // Nothing written is a valid answer that the failure test relies on. Without this return,
      // at(0) below would have no row to read.
      if (t.audit_rows == 0 || t.mutations == 0) return {};
      // There is no WHERE or ORDER BY, so row 0 is the expected one only when the table holds a
      // single row; the test asserts that count before comparing the fields.
      auto audit = conn.prepare("SELECT staff_uuid, approved_by_staff_uuid, action, detail FROM audit_log");
      auto rows = db::collect_rows<std::optional<std::string>, std::optional<std::string>, std::string, std::string>(*audit);
      if (!rows) return std::unexpected(errors::PosError::from_db_error(rows.error()));
      t.staff = std::get<0>(rows->at(0));
      t.approver = std::get<1>(rows->at(0));
      t.action = std::get<2>(rows->at(0));
      t.detail = json::parse(std::get<3>(rows->at(0)));
      auto outbox = conn.prepare("SELECT actor_staff_uuid, payload FROM outbox WHERE kind = 'device.audit'");
      auto sent = db::collect_rows<std::string, std::string>(*outbox);
      if (!sent) return std::unexpected(errors::PosError::from_db_error(sent.error()));
      t.actor = std::get<0>(sent->at(0));
      t.payload = json::parse(std::get<1>(sent->at(0)));
      return {};
    });
    EXPECT_TRUE(read.has_value()) << read.error().message();
    return t;
  }

  // Members are destroyed in reverse order, so the folder must be declared first: it exists before
  // the device opens in it and outlives this handle.
  testing_support::TempDir dir;
  std::shared_ptr<till::OpenTill> device = testing_support::open_test_device(dir.path());
};

TEST_F(RestoredBackup, AuditRowAndMutationCarryTheSameDetail) {
  const struct {
    std::optional<std::int64_t> lost;
    // An unknown number of lost changes must be written as an explicit null; the key may not
    // simply be absent.
    json expected_lost;
  } cases[] = {{3, 3}, {std::nullopt, nullptr}};
  for (const auto& c : cases) {
    // The second case would otherwise count the first one's rows and find 2 where 1 is expected.
    exec("DELETE FROM audit_log; DELETE FROM outbox;");
    const auto path = dir.path() / "backups" / "till-20261216-021531.db";
    auto recorded =
        maintenance::record_backup_restored(device->database(), path, 1'797'387'331'000, c.lost, approval());
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message();

    const Trace t = trace();
    ASSERT_EQ(t.audit_rows, 1);
    ASSERT_EQ(t.mutations, 1);
    const json detail{{"backup_taken_at", 1'797'387'331'000}, {"restored_from", path.string()},
                      {"unsynced_lost", c.expected_lost}};
    EXPECT_EQ(t.detail, detail);
    EXPECT_TRUE(t.detail.contains("unsynced_lost"));
    EXPECT_EQ(t.action, "backup_restored");
    // Nobody is recorded as the acting staff member in the audit row; the manager stands there as
    // approver, and in the outbox row as actor.
    EXPECT_EQ(t.staff, std::nullopt);
    EXPECT_EQ(t.approver, "manager-7");
    EXPECT_EQ(t.actor, "manager-7");
    EXPECT_EQ(t.payload["action"], "backup_restored");
    EXPECT_EQ(t.payload["detail"], detail);
    EXPECT_EQ(t.payload["subject_uuid"], nullptr);
  }
}

TEST_F(RestoredBackup, FailureLeavesNeitherTrace) {
  const char* refusals[] = {
      // The mutation cannot be queued.
      "CREATE TRIGGER refuse BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'refused'); END;",
      // The commit itself fails: a deferred reference that nothing satisfies.
      "CREATE TABLE dangling (ref TEXT REFERENCES audit_log(uuid) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER refuse AFTER INSERT ON outbox BEGIN INSERT INTO dangling VALUES ('nowhere'); END;",
  };
  for (const char* refusal : refusals) {
    exec(refusal);
    auto recorded = maintenance::record_backup_restored(device->database(), dir.path() / "b.db", 1, 0, approval());
    EXPECT_FALSE(recorded.has_value()) << refusal;
    const Trace t = trace();
    EXPECT_EQ(t.audit_rows, 0) << refusal;
    EXPECT_EQ(t.mutations, 0) << refusal;
    // Both refusals name their trigger `refuse`, so one cleanup serves them. The table exists only
    // after the second, hence IF EXISTS.
    exec("DROP TRIGGER refuse; DROP TABLE IF EXISTS dangling;");
  }
}

TEST_F(RestoredBackup, PathThatIsNotTextIsWrittenWithItsStrayBytesReplaced) {
  // The byte 0xFF never occurs in valid UTF-8, yet a Linux file name may hold it. The expected EF
  // BF BD is U+FFFD, the replacement character.
  auto recorded = maintenance::record_backup_restored(device->database(), dir.path() / "b\xff.db", 1, 0, approval());
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  const auto from = trace().detail["restored_from"].get<std::string>();
  EXPECT_TRUE(from.ends_with("b\xEF\xBF\xBD.db")) << from;
}

}  // namespace
