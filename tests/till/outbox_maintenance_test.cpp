/*
 * Checks the till's sync report and the two calls that let a manager put stuck outbox mutations
 * back on their way to the server. Both suites are aliases of one fixture, so they share its store
 * and helpers: a test seeds rows with queue, defer or sql, calls a maintenance function on the
 * till, then reads the tables back as "a|b" strings. Release and resend also take an approval,
 * which lives in two places: open in memory, and as a used_approvals row once spent. The refusal
 * tests therefore check both, along with the untouched outbox.
 */
#include "till/outbox_maintenance.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/till/maintenance_fixture.hpp"

namespace {

using SyncStatus = testing_support::MaintenanceTest;
using OutboxRelease = testing_support::MaintenanceTest;

TEST_F(SyncStatus, EmptyOutboxGivesEmptyCountsAndNoOldest) {
  auto view = maintenance::sync_status(*till);
  // The text after << is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_TRUE(view->enrolled);
  EXPECT_FALSE(view->bootstrapped);
  EXPECT_FALSE(view->online);
  EXPECT_TRUE(view->outbox.empty());
  EXPECT_TRUE(view->waiting_by_kind.empty());
  EXPECT_TRUE(view->waiting_for_server_support_by_kind.empty());
  EXPECT_EQ(view->waiting_for_server_support, 0);
  EXPECT_EQ(view->sales_at_stale_prices, 0);
  EXPECT_FALSE(view->oldest_unsynced_kind.has_value());
  EXPECT_FALSE(view->oldest_unsynced_age_ms.has_value());
  EXPECT_TRUE(view->recent_rejections.empty());
  EXPECT_FALSE(view->backing_off_until.has_value());
  EXPECT_FALSE(view->change_cursor.has_value());
}

TEST_F(SyncStatus, CountsTheOutboxByStatusAndKindWithTheDeferredAndTheLinkState) {
  queue("m-1", "sale.recorded", "sale-1", "applied");
  // The mark sits on a row already applied, and sales_at_stale_prices still expects 1, so that
  // count is not limited to unsent sales.
  sql("UPDATE outbox SET warnings = '[\"stale_price\"]' WHERE mutation_uuid = 'm-1'");
  // The last argument is the row's time in milliseconds; the age checked below is measured from
  // this 5000.
  queue("m-2", "sale.recorded", "sale-2", "pending", std::nullopt, false, 5000);
  queue("m-3", "customer.created", "cust-1", "held", "server_error");
  queue("m-4", "sale.voided", "sale-1", "rejected", "sale_not_found");
  queue("m-5", "sale.recorded", "sale-3", "sending");
  defer("d-1", "tab.opened");
  defer("d-2", "tab.opened");
  defer("d-3", "waitlist.added");
  sql("INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.online', '1', 0), "
      "('sync.next_attempt_at', '1000', 0)");
  sql("INSERT INTO sync_cursors (stream, last_seq, updated_at) VALUES ('changes', 77, 0)");
  sql("UPDATE device_state SET bootstrap_completed_at = 10, last_successful_sync_at = 11, last_push_at = 12, "
      "last_pull_at = 13, server_latest_seq = 90");

  // Read before the call, because the report takes its own later reading of the clock. The age can
  // then be checked as at least before - 5000, where an exact comparison would fail whenever a
  // millisecond passed.
  const std::int64_t before = time_util::now_ms();
  auto view = maintenance::sync_status(*till);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  using Counts = std::map<std::string, std::int64_t>;
  EXPECT_EQ(view->outbox, (Counts{{"applied", 1}, {"held", 1}, {"pending", 1}, {"rejected", 1}, {"sending", 1}}));
  // Waiting means pending, held or sending. m-2 and m-5 make two sales and m-3 makes one customer,
  // while the applied m-1 and the rejected m-4 are left out.
  EXPECT_EQ(view->waiting_by_kind, (Counts{{"customer.created", 1}, {"sale.recorded", 2}}));
  // Deferred entries are counted apart from the outbox: the five outbox rows above do not include
  // these three.
  EXPECT_EQ(view->waiting_for_server_support, 3);
  EXPECT_EQ(view->waiting_for_server_support_by_kind, (Counts{{"tab.opened", 2}, {"waitlist.added", 1}}));
  // The lowest unsent device_seq is m-2, whatever the times say.
  EXPECT_EQ(view->oldest_unsynced_kind, "sale.recorded");
  ASSERT_TRUE(view->oldest_unsynced_age_ms.has_value());
  EXPECT_GE(*view->oldest_unsynced_age_ms, before - 5000);
  EXPECT_EQ(view->sales_at_stale_prices, 1);
  EXPECT_TRUE(view->online);
  EXPECT_EQ(view->backing_off_until, 1000);  // already past, kept as stored
  EXPECT_EQ(view->change_cursor, 77);
  EXPECT_TRUE(view->bootstrapped);
  EXPECT_EQ(view->last_successful_sync_at, 11);
  EXPECT_EQ(view->last_push_at, 12);
  EXPECT_EQ(view->last_pull_at, 13);
  EXPECT_EQ(view->server_latest_seq, 90);
  // A held row with an error code is listed beside the rejected one, and the row queued last comes
  // first, so m-4 precedes m-3.
  ASSERT_EQ(view->recent_rejections.size(), 2u);
  EXPECT_EQ(view->recent_rejections[0].mutation_uuid, "m-4");
  EXPECT_EQ(view->recent_rejections[1].mutation_uuid, "m-3");
}

TEST_F(SyncStatus, OnlyAppliedRowsLeaveNothingWaitingAndAFutureRowGivesANegativeAge) {
  queue("m-1", "sale.recorded", "sale-1", "applied");
  auto applied = maintenance::sync_status(*till);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->outbox, (std::map<std::string, std::int64_t>{{"applied", 1}}));
  EXPECT_TRUE(applied->waiting_by_kind.empty());

  // One hour ahead of the clock, as after the till's clock was set back. The age is reported below
  // zero and not clamped, so code that shows it has to cope with a negative number.
  queue("m-2", "sale.recorded", "sale-2", "pending", std::nullopt, false, time_util::now_ms() + 3'600'000);
  auto ahead = maintenance::sync_status(*till);
  ASSERT_TRUE(ahead.has_value());
  ASSERT_TRUE(ahead->oldest_unsynced_age_ms.has_value());
  EXPECT_LT(*ahead->oldest_unsynced_age_ms, 0);
}

TEST_F(SyncStatus, TillWithoutDeviceRecordFailsWithNotFound) {
  // The report has no defaults for a missing device row: the whole call fails, even though the
  // outbox could still be counted.
  sql("DELETE FROM device_state");
  auto view = maintenance::sync_status(*till);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code(), "not_found");
  EXPECT_EQ(view.error().message(), "database: not found: device_state");
}

TEST_F(SyncStatus, TillWithoutDeviceIsNotEnrolled) {
  // A second till in its own directory, without the device that the fixture's till has. It is
  // refused with a code of its own, distinct from the not_found of an enrolled till whose row is
  // gone.
  auto empty = testing_support::test_till(dir.path() / "other");
  auto view = maintenance::sync_status(*empty);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code(), "not_enrolled");
}

TEST_F(OutboxRelease, UnansweredMutationGoesBackToTheQueueAndTheApprovalIsUsedUp) {
  queue("m-1", "sale.recorded", "sale-1", "held", "server_error");
  const auto approval = approve("ap-1");
  auto released = maintenance::release_mutation(*till, "m-1", approval);
  ASSERT_TRUE(released.has_value()) << released.error().message();
  // The first alternative stands for the same mutation queued again. The row count of 1 below
  // confirms that no copy was made, unlike the NewMutation case in the next test.
  EXPECT_EQ(released->released.index(), 0u);
  EXPECT_EQ(row("SELECT status, count(*) FROM outbox"), "pending|1");
  EXPECT_EQ(row("SELECT used_for, permission FROM used_approvals WHERE approval_uuid = 'ap-1'"),
            "m-1|tenant.pos.devices.manage");
  EXPECT_EQ(row("SELECT approved_by_staff_uuid, subject_uuid FROM audit_log WHERE action = 'manager_override'"),
            "manager-1|m-1");
  // The approval has to be closed in memory as well as recorded in used_approvals; the record
  // alone would leave it looking open to the rest of the running till.
  EXPECT_FALSE(is_open(approval));
}

TEST_F(OutboxRelease, RefusalThatMaySendAgainIsQueuedAsANewMutation) {
  // A rejected row, in contrast to the held one above, is not reopened. It stays as a record and
  // its superseded_by points at a new row with the next device_seq, here 2 after 1.
  queue("m-1", "sale.recorded", "sale-1", "rejected", "validation_failed", true);
  auto released = maintenance::release_mutation(*till, "m-1", approve("ap-1"));
  ASSERT_TRUE(released.has_value()) << released.error().message();
  const auto* fresh = std::get_if<maintenance::MutationRelease::NewMutation>(&released->released);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->device_seq, 2);
  EXPECT_EQ(fresh->mutation_uuid.size(), 36u);
  // In the 36-character text form, index 14 is the version digit (8 digits, a dash, 4 digits, a
  // dash), so this asks for a version 7 UUID.
  EXPECT_EQ(fresh->mutation_uuid[14], '7');
  EXPECT_EQ(row("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-1'"), fresh->mutation_uuid);
  EXPECT_EQ(row("SELECT status, device_seq FROM outbox WHERE mutation_uuid = '" + fresh->mutation_uuid + "'"),
            "pending|2");
}

TEST_F(OutboxRelease, ResendAfterDependencyQueuesACopyUnderANewUuid) {
  queue("m-1", "sale.recorded", "sale-1", "rejected", "depends_on_rejected", true);
  auto resent = maintenance::resend_after_dependency(*till, "m-1", approve("ap-1"));
  ASSERT_TRUE(resent.has_value()) << resent.error().message();
  EXPECT_EQ(resent->replaced_mutation_uuid, "m-1");
  EXPECT_EQ(resent->device_seq, 2);
  EXPECT_EQ(row("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-1'"), resent->mutation_uuid);
  // The approval is booked against the mutation the manager chose, not against the copy's new
  // uuid.
  EXPECT_EQ(row("SELECT used_for FROM used_approvals"), "m-1");
}

TEST_F(OutboxRelease, RefusedChangeLeavesTheOutboxAndTheApprovalAsTheyWere) {
  struct Case {
    const char* what;
    bool resend;  // else release
    const char* uuid;
    const char* code;
  };
  const Case cases[] = {
      {"release of an unknown uuid", false, "nope", "not_found"},
      {"release of a pending mutation", false, "m-pending", "stored_data_invalid"},
      {"release of a refusal that may not be sent again", false, "m-final", "stored_data_invalid"},
      {"resend of an applied mutation", true, "m-applied", "stored_data_invalid"},
      {"resend whose dependency is refused", true, "m-dependant", "stored_data_invalid"},
  };
  queue("m-pending", "sale.recorded", "sale-1", "pending");
  // Queued with the same true flag as the refusal that could be released earlier, so here it is
  // the error code that rules out another sending.
  queue("m-final", "sale.recorded", "sale-2", "rejected", "duplicate_receipt", true);
  queue("m-applied", "sale.recorded", "sale-3", "applied");
  queue("m-shift", "shift.opened", "shift-1", "rejected", "validation_failed", true);
  queue("m-dependant", "sale.recorded", "sale-4", "held", "waiting_for_dependency");
  // Ties the held sale to shift-1, whose own mutation m-shift is rejected. Sending the sale again
  // could not succeed while the shift it needs is refused.
  sql("UPDATE outbox SET depends_on_entity_uuid = 'shift-1' WHERE mutation_uuid = 'm-dependant'");
  // One string with the uuid and status of every row, so a changed status, a lost row or an added
  // copy all show up in the comparison at the end.
  const std::string before = row("SELECT group_concat(mutation_uuid || status, ',') FROM outbox");
  for (const auto& c : cases) {
    // Each case gets its own approval, so the is_open check speaks for that case alone and no case
    // can fail because an earlier one spent the approval.
    const auto approval = approve(std::string("ap-") + c.uuid);
    // The two calls are handled in separate branches, so only the error is carried out of them for
    // the shared checks.
    std::optional<errors::PosError> refused;
    if (c.resend) {
      auto result = maintenance::resend_after_dependency(*till, c.uuid, approval);
      if (!result) refused = result.error();
    } else {
      auto result = maintenance::release_mutation(*till, c.uuid, approval);
      if (!result) refused = result.error();
    }
    ASSERT_TRUE(refused.has_value()) << c.what;
    EXPECT_EQ(refused->code(), c.code) << c.what << ": " << refused->message();
    EXPECT_TRUE(is_open(approval)) << c.what;
  }
  EXPECT_EQ(row("SELECT group_concat(mutation_uuid || status, ',') FROM outbox"), before);
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");
}

TEST_F(OutboxRelease, ApprovalServesOneChangeOnly) {
  queue("m-1", "sale.recorded", "sale-1", "held", "server_error");
  queue("m-2", "sale.recorded", "sale-2", "held", "server_error");
  const auto approval = approve("ap-1");
  ASSERT_TRUE(maintenance::release_mutation(*till, "m-1", approval).has_value());
  // The approval object is the one m-1 just used up. The second release has to fail on the
  // approval, since m-2 itself is in the same releasable state as m-1 was.
  auto second = maintenance::release_mutation(*till, "m-2", approval);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "approval_invalid");
  EXPECT_EQ(row("SELECT status FROM outbox WHERE mutation_uuid = 'm-2'"), "held");

  // Spent on a till that forgot it was used (a restart keeps the used_approvals row): refused in the transaction.
  const auto reissued = approve("ap-1");
  auto again = maintenance::release_mutation(*till, "m-2", reissued);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "approval_invalid");
  EXPECT_EQ(row("SELECT status FROM outbox WHERE mutation_uuid = 'm-2'"), "held");
  // The used_approvals row stops the change, but the refusal does not close the approval in
  // memory. Open in memory is thus no proof that an approval can still be used.
  EXPECT_TRUE(is_open(reissued));
}

TEST_F(OutboxRelease, WrongPermissionDamageAndWaitingMigrationsRefuseBeforeAnyChange) {
  queue("m-1", "sale.recorded", "sale-1", "held", "server_error");
  // A valid approval for another permission. The releases that succeed record
  // tenant.pos.devices.manage, so an approval has to match the change as well as be open.
  auto wrong = maintenance::release_mutation(*till, "m-1", approve("ap-void", Permission::PointsVoid));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "approval_invalid");

  device()->migration_pending = true;
  auto waiting = maintenance::release_mutation(*till, "m-1", approve("ap-1"));
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().code(), "migration_pending");
  // Cleared again so that the next refusal can only come from the damage, not from the waiting
  // migration.
  device()->migration_pending = false;

  // The recorded damage blocks the change by itself; the store underneath still works, which lets
  // the last two checks read it and find nothing altered.
  device()->damage = "page 7 is broken";
  auto damaged = maintenance::resend_after_dependency(*till, "m-1", approve("ap-2"));
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code(), "database_damaged");
  EXPECT_EQ(row("SELECT status FROM outbox"), "held");
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "0");
}

}  // namespace
