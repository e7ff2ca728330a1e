/*
 * Drives the recording of PIN attempts on a till's database and reads the result back with SQL.
 * Each test goes through record_attempt or record_failed_check, then compares the returned lockout
 * state with the rows left in pin_attempts, audit_log and outbox. Audit rows and outbox payloads
 * are flattened to strings and checked against the same detail JSON, so the two cannot drift
 * apart. Times are passed in as arguments, which lets the end of a lock be worked out exactly.
 */
#include "auth/attempts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/auth/staff_fixture.hpp"

namespace attempts_test {
namespace {

using testing_support::StaffTill;

constexpr std::int64_t kT = 1'765'800'000'000;

class AttemptsTest : public ::testing::Test {
 protected:
  // The write callback hands over one connection, so the attempt, its audit entry and its mutation
  // come from a single write. The action name follows matched, keeping the two in agreement.
  std::expected<LockoutState, errors::PosError> record(std::string_view key, bool matched, std::int64_t at) {
    auto device = t.till->opened();
    EXPECT_TRUE(device.has_value());
    return (*device)->db.write([&](db::Connection& conn) {
      return auth_ops::record_attempt(conn, key, "staff-1", matched ? "pin_succeeded" : "pin_failed", matched, at);
    });
  }
  // record_failed_check takes the database itself rather than a connection, so it is called
  // outside any write callback.
  std::expected<LockoutState, errors::PosError> failed_check(std::int64_t at) {
    auto device = t.till->opened();
    EXPECT_TRUE(device.has_value());
    return auth_ops::record_failed_check((*device)->db, "staff-1", at);
  }
  // Audit entries and their mutations, oldest first: "action|staff|detail" and "actor|action|detail".
  std::string audits() {
    // Entries with an approver or a subject drop out, so a full match also shows that both columns
    // were left null.
    return t.row(
        "SELECT group_concat(line, ';') FROM (SELECT action || '|' || staff_uuid || '|' || detail AS line "
        "FROM audit_log WHERE approved_by_staff_uuid IS NULL AND subject_uuid IS NULL ORDER BY id)");
  }
  std::string mutations() {
    // The entity_uuid condition ties each outbox row to the audit entry in its payload. json()
    // gives the detail in compact form, so it compares as text.
    return t.row(
        "SELECT group_concat(line, ';') FROM (SELECT actor_staff_uuid || '|' || "
        "json_extract(payload, '$.action') || '|' || json(json_extract(payload, '$.detail')) AS line "
        "FROM outbox WHERE kind = 'device.audit' AND entity_uuid = json_extract(payload, '$.uuid') "
        "AND json_extract(payload, '$.subject_uuid') IS NULL ORDER BY device_seq)");
  }

  StaffTill t;
};

TEST_F(AttemptsTest, EachAttemptIsARowAnAuditEntryAndItsMutation) {
  auto state = record("staff-1", true, kT);
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(*state, LockoutState{lockout::Open{5}});
  EXPECT_EQ(t.row("SELECT staff_uuid, attempted_at, succeeded FROM pin_attempts"),
            "staff-1|" + std::to_string(kT) + "|1");
  const std::string detail =
      R"({"key":"staff-1","state":{"failures_left_before_lock":5,"state":"open"},"succeeded":true})";
  EXPECT_EQ(audits(), "pin_succeeded|staff-1|" + detail);
  EXPECT_EQ(mutations(), "staff-1|pin_succeeded|" + detail);
}

TEST_F(AttemptsTest, TheFailureThatLocksAlsoWritesPinLocked) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(record("staff-1", false, kT + i).has_value());
  // Clears what the first four failures wrote, leaving only the fifth's output. pin_attempts
  // stays, because the count towards the lock comes from it.
  t.exec("DELETE FROM audit_log; DELETE FROM outbox;");
  auto state = record("staff-1", false, kT + 4);
  ASSERT_TRUE(state.has_value());
  // The lock runs 900,000 ms, or 15 minutes, from the fifth failure at kT + 4.
  const std::int64_t until = kT + 4 + 900'000;
  EXPECT_EQ(*state, LockoutState{lockout::LockedUntil{until}});
  const std::string locked = R"({"state":"locked_until","until_ms":)" + std::to_string(until) + "}";
  const std::string failed = R"({"key":"staff-1","state":)" + locked + R"(,"succeeded":false})";
  const std::string lock = R"({"key":"staff-1","state":)" + locked + "}";
  EXPECT_EQ(audits(), "pin_failed|staff-1|" + failed + ";pin_locked|staff-1|" + lock);
  EXPECT_EQ(mutations(), "staff-1|pin_failed|" + failed + ";staff-1|pin_locked|" + lock);
}

TEST_F(AttemptsTest, AFailedCheckIsNotCountedDuringATimedLock) {
  for (int i = 0; i < 5; ++i) t.add_attempt("staff-1", kT + i, false);
  auto state = failed_check(kT + 10);
  ASSERT_TRUE(state.has_value());
  // The lock still ends 15 minutes after the fifth failure; the check at kT + 10 does not extend
  // it.
  EXPECT_EQ(*state, LockoutState{lockout::LockedUntil{kT + 4 + 900'000}});
  EXPECT_EQ(t.row("SELECT count(*) FROM pin_attempts"), "5");
  EXPECT_EQ(t.row("SELECT count(*) FROM audit_log"), "0");
}

TEST_F(AttemptsTest, AFailedCheckCountsOtherwise) {
  auto open = failed_check(kT);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, LockoutState{lockout::Open{4}});
  EXPECT_EQ(t.row("SELECT group_concat(action) FROM audit_log"), "pin_failed");

  // A key locked until a manager still counts each failure.
  for (int i = 0; i < 9; ++i) t.add_attempt("staff-1", kT - 3'600'000 * (i + 1), false);
  // One counted failure plus nine older ones, an hour apart, precede this check, which makes 1 + 9
  // + 1 = 11 rows.
  auto locked = failed_check(kT + 1);
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(*locked, LockoutState{lockout::LockedUntilManager{}});
  EXPECT_EQ(t.row("SELECT count(*) FROM pin_attempts"), "11");
  // The seeded attempts leave no audit entries, so these three come from the two checks alone.
  EXPECT_EQ(t.row("SELECT group_concat(action) FROM audit_log"), "pin_failed,pin_failed,pin_locked");
}

}  // namespace
}  // namespace attempts_test
