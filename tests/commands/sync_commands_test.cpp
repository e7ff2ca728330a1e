// Waking the sync worker and counting the records the back office has not taken, called by name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/outbox.hpp"
#include "records/ids.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/test_mutation.hpp"

namespace sync_commands_test {

namespace {

using namespace std::chrono_literals;

// Queues a mutation: ready in the outbox with the given status, or deferred (no status).
void queue(testing_support::CommandRig& rig, const std::string& status) {
  // Each call makes a new uuid, so several records with the same status can be queued side by
  // side.
  const auto m = testing_support::test_mutation("device.audit", ids::new_uuid(), nlohmann::json::object(), std::nullopt,
                                                1'700'000'000'000);
  auto conn = rig.connection();
  ASSERT_TRUE(repo::outbox::enqueue(conn, m, status != "deferred").has_value());
  // A ready record starts as pending and a deferred one has no outbox status, so only the other
  // statuses need the update.
  if (status != "deferred" && status != "pending") {
    ASSERT_TRUE(conn.execute_batch("UPDATE outbox SET status = '" + status + "' WHERE mutation_uuid = '" +
                                   m.mutation_uuid + "'")
                    .has_value());
  }
}

TEST(UnsyncedRecordCount, CountsWhatTheBackOfficeHasNotTaken) {
  // The last case queues five records and expects 4, because applied is the one the back office
  // has taken. Rejected counts as answered too, so it adds nothing.
  const struct {
    const char* name;
    std::vector<std::string> queued;
    const char* count;
  } cases[] = {
      {"nothing queued", {}, "0"},
      {"only deferred", {"deferred", "deferred"}, "2"},
      {"all answered", {"applied", "duplicate", "rejected"}, "0"},
      {"pending, sending, held and deferred", {"pending", "sending", "held", "applied", "deferred"}, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new till for each case, so that no count includes the records of the case before.
    testing_support::CommandRig rig;
    for (const auto& status : c.queued) queue(rig, status);
    EXPECT_EQ(rig.call("unsynced_record_count"), std::string("ok ") + c.count);
  }
}

TEST(UnsyncedRecordCount, ATillNotSetUpIsNotEnrolled) {
  testing_support::CommandRig rig({.enrolled = false});
  EXPECT_EQ(rig.error("unsynced_record_count").value("code", ""), "not_enrolled");
}

TEST(RequestSync, AnswersNullAtOnceAndTheSyncWorkersNextPauseEndsAtOnce) {
  // Waking the worker does not need an enrolled till, unlike the count above.
  for (const bool enrolled : {true, false}) {
    SCOPED_TRACE(enrolled);
    testing_support::CommandRig rig({.enrolled = enrolled});
    EXPECT_EQ(rig.call("request_sync"), "ok null");
    // Stays false throughout, so a stop cannot be what ends the wait.
    const std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    // The request came before this wait began, so the wake must be remembered until someone waits.
    // A lost wake would last the full 10 seconds; the limit of 5 leaves room for a slow machine.
    rig.till().sync_wake.wait_timeout(10s, stop);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(SyncCommands, AFailedStartIsAnsweredByBoth) {
  // A failed start stops request_sync too, though a till that is merely not enrolled does not.
  testing_support::CommandRig rig({.failed_start = true});
  for (const char* command : {"request_sync", "unsynced_record_count"})
    EXPECT_EQ(rig.error(command).value("code", ""), "must_set_up_again") << command;
}

}  // namespace

}  // namespace sync_commands_test
