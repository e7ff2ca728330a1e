/*
 * Drives manager approval on a till: a PIN and a permission go in, and an approval naming the
 * matching holder comes out, is kept open in the till's memory and is later spent by an action
 * such as unlocking a staff member. Wrong PINs count against the holders of the permission, under
 * keys apart from their sign-in, and enough of them lock a holder. The tests read the tables
 * afterwards to see what was written. They repeat the path on a damaged store and on one that
 * would not open, where failures are counted in memory instead.
 */
#include "auth/manager_approval.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/lockout.hpp"
#include "auth/sign_in.hpp"
#include "core/approvals.hpp"
#include "db/backup.hpp"
#include "records/time_util.hpp"
#include "tests/auth/pin_check_till.hpp"
#include "tests/support/failing_disk.hpp"

namespace manager_approval_test {
namespace {

namespace fs = std::filesystem;

// Reduces a result to one word, so a success where a refusal was expected shows as "ok" in the
// failure message, and no error is read that is not there.
template <class T>
std::string code_of(const std::expected<T, errors::PosError>& result) {
  return result ? "ok" : result.error().code();
}

// Two of the four members hold the PIN permission, two hold the points permission, Achieng holds
// both and Wanjiku neither. The counts in the tests follow from this, so giving a member a further
// permission changes them.
class ManagerApproval : public pin_check_till::PinCheckTill {
 protected:
  void SetUp() override {
    PinCheckTill::SetUp();
    add({.uuid = "s-achieng", .name = "Achieng", .pin = "2468",
         .permissions = {"tenant.points.void", "tenant.staff.pins.manage"}, .pin_length = 4});
    add({.uuid = "s-baraka", .name = "Baraka", .pin = "1357", .permissions = {"tenant.staff.pins.manage"},
         .pin_length = 4});
    add({.uuid = "s-chebet", .name = "Chebet", .pin = "8642", .permissions = {"tenant.points.void"},
         .pin_length = 4});
    add({.uuid = "s-wanjiku", .name = "Wanjiku", .pin = "482913"});
  }

  // `key` is a staff uuid for sign-in or an approval key for approvals. A failed read is reported
  // and then answered with a default state, so the calling test goes on.
  LockoutState state_of(const std::string& key, std::int64_t now) {
    auto state = device->database().read([&](db::Connection& conn) { return auth_ops::lockout_state(conn, key, now); });
    EXPECT_TRUE(state.has_value());
    return state.value_or(LockoutState{});
  }

  // The open approvals are shared under a mutex, so the lookup happens with the guard held. A lock
  // that cannot be had answers false, the same as an approval that is no longer open.
  bool approval_open(const auth::Approval& approval) {
    auto guard = till->approvals.mutex.lock();
    return guard && till->approvals.value.contains(approval.approval_uuid);
  }
};

TEST_F(ManagerApproval, ApprovalNamesTheHolderWhosePinMatched) {
  const std::int64_t now = time_util::now_ms();
  const auto approval = auth_ops::verify_manager_at(*till, "1357", Permission::StaffPinsManage, now);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  EXPECT_EQ(approval->manager_staff_uuid, "s-baraka");
  EXPECT_EQ(approval->manager_name, "Baraka");
  EXPECT_EQ(approval->permission, Permission::StaffPinsManage);
  EXPECT_EQ(approval->approved_at, now);
  ASSERT_EQ(approval->approval_uuid.size(), 36u);
  // The version digit of a UUID stands at index 14, after 8 + 1 + 4 + 1 characters; 4 marks a
  // random one.
  EXPECT_EQ(approval->approval_uuid[14], '4');
  {
    // The block lets the guard go before the database is read, and the iterator is used only while
    // the guard is held.
    auto guard = till->approvals.mutex.lock();
    ASSERT_TRUE(guard);
    const auto open = till->approvals.value.find(approval->approval_uuid);
    ASSERT_NE(open, till->approvals.value.end());
    EXPECT_EQ(open->second.issued_at, now);
  }
  // Only the manager found is recorded, under their approval key.
  EXPECT_EQ(row("SELECT staff_uuid, attempted_at = ?1, succeeded FROM pin_attempts", now),
            "manager-approval:s-baraka|1|1");
  EXPECT_EQ(row("SELECT action, staff_uuid FROM audit_log"), "manager_pin_succeeded|s-baraka");
  EXPECT_EQ(row("SELECT actor_staff_uuid, json_extract(payload, '$.action') FROM outbox"),
            "s-baraka|manager_pin_succeeded");
}

TEST_F(ManagerApproval, ApprovalIsGoodForFiveMinutesForOnePermissionOnce) {
  const std::int64_t now = time_util::now_ms();
  const auto approval = auth_ops::verify_manager_at(*till, "2468", Permission::StaffPinsManage, now);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  // Checking does not use the approval up, so it can be asked repeatedly before the unlock spends
  // it. The limit itself still passes: 300000 ms is good and 300001 is not.
  EXPECT_TRUE(auth_ops::check_approval_at(*till, *approval, Permission::StaffPinsManage, now + 300000).has_value());
  EXPECT_EQ(code_of(auth_ops::check_approval_at(*till, *approval, Permission::StaffPinsManage, now + 300001)),
            "approval_invalid");
  EXPECT_EQ(code_of(auth_ops::check_approval_at(*till, *approval, Permission::PointsVoid, now)),
            "approval_invalid");

  ASSERT_TRUE(auth_ops::unlock_staff(*till, "s-wanjiku", *approval).has_value());
  EXPECT_FALSE(approval_open(*approval));
  EXPECT_EQ(code_of(auth_ops::unlock_staff(*till, "s-wanjiku", *approval)), "approval_invalid");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_unlocks"), 1);
}

// The PINs are a wrong one, one too short and one that merely begins with Achieng's. Each adds one
// failure to both holders, so three tries make 3 rows apiece and 2 x 3 = 6 audit rows and outbox
// messages. Three stays below the limit of five, so no lock changes the answers.
TEST_F(ManagerApproval, WrongPinCountsOnceAgainstEveryHolderWhateverItsForm) {
  const std::int64_t now = time_util::now_ms();
  for (const char* pin : {"0000", "123", "24680"}) {
    const auto refused = auth_ops::verify_manager_at(*till, pin, Permission::StaffPinsManage, now);
    ASSERT_EQ(code_of(refused), "approval_refused") << pin;
    EXPECT_EQ(refused.error().get<errors::kinds::ApprovalRefused>()->permission, Permission::StaffPinsManage);
  }
  EXPECT_EQ(attempts_under("manager-approval:s-achieng"), 3);
  EXPECT_EQ(attempts_under("manager-approval:s-baraka"), 3);
  EXPECT_EQ(attempts_under("manager-approval:s-chebet"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'manager_pin_failed'"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 6);
  // Their own sign-in is a key of its own.
  EXPECT_EQ(attempts_under("s-achieng"), 0);
}

TEST_F(ManagerApproval, PermissionNobodyHoldsIsRefusedWithoutWriting) {
  // The PIN is Achieng's own, but with no holder of this permission there is nobody to count a
  // failure against.
  const auto refused = auth_ops::verify_manager(*till, "2468", Permission::ReservationsManage);
  ASSERT_EQ(code_of(refused), "approval_refused");
  EXPECT_EQ(refused.error().get<errors::kinds::ApprovalRefused>()->permission, Permission::ReservationsManage);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_attempts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(ManagerApproval, EveryHolderLockedAnswersTheEarliestTimedLock) {
  const std::int64_t now = time_util::now_ms();
  enum Lock { Timed, TimedEarlier, Manager };
  struct Case {
    Lock achieng;
    Lock baraka;
    std::string answer;
    std::optional<std::int64_t> until;
  };
  // Five failures lock for 900000 ms after the last; ten within a day need a manager.
  const Case cases[] = {
      {Timed, TimedEarlier, "pin_locked", now - 5000 + 900000},
      {Timed, Manager, "pin_locked", now - 1000 + 900000},
      {Manager, Manager, "pin_locked_until_manager", std::nullopt},
  };
  // Five failures 100 ms apart span 400 ms, so starting 400 ms earlier puts the last exactly on
  // `now - 1000` or `now - 5000`, from which the lock is counted. With ten failures the manager
  // lock outranks the timed one.
  const auto lock = [&](const char* key, Lock how) {
    if (how == Manager) attempts(key, 10, now - 60000, 1000);
    else attempts(key, 5, (how == Timed ? now - 1000 : now - 5000) - 400, 100);
  };
  for (const auto& c : cases) {
    // Rows left from the case before would add up: 5 + 5 = 10 turns a timed lock into a manager
    // lock.
    exec("DELETE FROM pin_attempts");
    lock("manager-approval:s-achieng", c.achieng);
    lock("manager-approval:s-baraka", c.baraka);
    // The PIN is Achieng's and right, yet a locked holder is not matched. If one lock is timed and
    // the other needs a manager, the timed one answers with its end.
    const auto refused = auth_ops::verify_manager_at(*till, "2468", Permission::StaffPinsManage, now);
    ASSERT_EQ(code_of(refused), c.answer);
    if (c.until) {
      EXPECT_EQ(refused.error().get<errors::kinds::PinLocked>()->until_ms, *c.until);
    }
    // A try while every holder is locked adds no row, so it does not push the end of a lock
    // further out.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pin_attempts WHERE attempted_at = ?1", now), 0) << c.answer;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
  // Locked for approvals, the manager still signs in by name with the same PIN.
  EXPECT_EQ(state_of("s-achieng", now), (LockoutState{lockout::Open{5}}));
  EXPECT_TRUE(auth_ops::sign_in(*till, "s-achieng", "2468").has_value());
}

TEST_F(ManagerApproval, StoredLookupValuePutsItsOwnerFirstAmongHoldersOfOnePin) {
  add({.uuid = "s-dan", .name = "Dan", .pin = "5555", .permissions = {"tenant.pos.cash.pay_out"},
       .with_lookup = false});
  add({.uuid = "s-esther", .name = "Esther", .pin = "5555", .permissions = {"tenant.pos.cash.pay_out"}});
  struct Case {
    bool quick_sign_in_on;
    const char* approver;
  };
  // With quick sign-in on, the stored lookup value puts Esther first although Dan shares the PIN.
  // With it off Dan answers; he comes first by order added, by name and by uuid, so the cases do
  // not show which of these decides.
  const Case cases[] = {{true, "s-esther"}, {false, "s-dan"}};
  for (const auto& c : cases) {
    quick_sign_in(c.quick_sign_in_on);
    const auto approval = auth_ops::verify_manager(*till, "5555", Permission::PosCashPayOut);
    ASSERT_TRUE(approval.has_value()) << approval.error().message();
    EXPECT_EQ(approval->manager_staff_uuid, c.approver);
  }
}

TEST_F(ManagerApproval, DamagedStoreApprovesWithoutWritingAndCountsFailuresInMemory) {
  const std::int64_t now = time_util::now_ms();
  // Four failures each is one short of the limit, so a single failure in memory shows whether
  // stored and remembered ones are added together.
  attempts("manager-approval:s-achieng", 4, now - 10000, 100);
  attempts("manager-approval:s-baraka", 4, now - 10000, 100);
  reopen_damaged();

  const auto approval = auth_ops::verify_manager_at(*till, "1357", Permission::StaffPinsManage, now);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  EXPECT_EQ(approval->manager_staff_uuid, "s-baraka");
  EXPECT_TRUE(approval_open(*approval));

  // A fifth failure for Achieng (four stored, one in memory) locks her; Baraka's success cleared his.
  EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "0000", Permission::StaffPinsManage, now + 1)),
            "approval_refused");
  // Achieng is locked by now, so her right PIN matches nobody and becomes Baraka's second failure.
  EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "2468", Permission::StaffPinsManage, now + 2)),
            "approval_refused");
  // Three more wrong PINs lock Baraka too; with every holder locked the earlier lock answers.
  for (int i = 3; i < 6; ++i)
    EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "0000", Permission::StaffPinsManage, now + i)),
              "approval_refused");
  // Baraka's failures at +1 to +5 make five and lock him until `now + 5 + 900000`. Achieng's lock,
  // counted from +1, ends 4 ms sooner; the tries made while she was locked did not extend it.
  const auto locked = auth_ops::verify_manager_at(*till, "1357", Permission::StaffPinsManage, now + 6);
  ASSERT_EQ(code_of(locked), "pin_locked");
  EXPECT_EQ(locked.error().get<errors::kinds::PinLocked>()->until_ms, now + 1 + 900000);

  // These are the 4 + 4 rows stored before the damage.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_attempts"), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);
}

// A store the till cannot read can still be restored: the restore alone is approved, by the staff of the backup the
// restore would put in place and under the same lockout, counted in memory. Nothing else is approved that way.
TEST_F(ManagerApproval, AStoreThatWouldNotOpenIsRestoredOnTheWordOfItsBackupsStaff) {
  add({.uuid = "s-dan", .name = "Dan", .pin = "5555", .permissions = {"tenant.pos.devices.manage"}, .pin_length = 4});
  const std::int64_t now = time_util::now_ms();
  reopen_on_standby();
  // Without a backup there is no staff list to check against, so even the right PIN cannot be
  // judged.
  EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "5555", Permission::PosDevicesManage, now)), "no_good_backup");
  {
    auto conn = staff.connection();
    ASSERT_TRUE(backup::take_backup(staff.device_dir / "backups", conn, testing_support::test_key(),
                                    backup::BackupReason::Timed, now)
                    .has_value());
  }

  // The PIN and permission go together and would be approved on a good store; only the permission
  // that covers a restore gets past the unreadable one.
  EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "2468", Permission::StaffPinsManage, now)), "database_damaged");
  EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "0000", Permission::PosDevicesManage, now)),
            "approval_refused");
  const auto approval = auth_ops::verify_manager_at(*till, "5555", Permission::PosDevicesManage, now + 1);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  EXPECT_EQ(approval->manager_staff_uuid, "s-dan");
  // The same approval passes the restore check and fails the ordinary one although the permission
  // matches, so it cannot be spent on anything else.
  EXPECT_TRUE(auth_ops::check_restore_approval(*till, *approval).has_value());
  EXPECT_EQ(code_of(auth_ops::check_approval(*till, *approval, Permission::PosDevicesManage)), "approval_invalid");

  // Five wrong PINs lock the holder here as anywhere.
  for (int i = 2; i < 7; ++i)
    EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "0000", Permission::PosDevicesManage, now + i)),
              "approval_refused");
  // The success at `now + 1` cleared the failure before it. Had that still counted, the lock would
  // have come at the fourth try of the loop and the fifth would have answered "pin_locked".
  EXPECT_EQ(code_of(auth_ops::verify_manager_at(*till, "5555", Permission::PosDevicesManage, now + 7)), "pin_locked");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_attempts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

// On a damaged store the PIN check reads the staff on a reader: a page that reads once as no bytes there is judged
// once the reader is let go, the disk's failure and not more damage, and the next check reads the staff whole.
TEST_F(ManagerApproval, APageThatReadsAsNoBytesOnceOnADamagedStoreIsTheDisksFailure) {
  // The store is reopened before the fault is set, so that the one empty read falls in the PIN
  // check and not in the reopening.
  reopen_damaged();
  const fs::path store = staff.device_dir / "till.db";
  {
    testing_support::FailingDisk disk(store, testing_support::FailingDisk::Call::read,
                                      testing_support::FailingDisk::kNoBytes, 0, testing_support::FailingDisk::Times::once);
    const auto answer = auth_ops::verify_manager(*till, "2468", Permission::StaffPinsManage);
    ASSERT_EQ(disk.failed(), 1);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code(), "io") << answer.error().message();
  }
  EXPECT_TRUE(auth_ops::verify_manager(*till, "2468", Permission::StaffPinsManage).has_value());
}

TEST_F(ManagerApproval, UnlockLiftsTheMembersSignInAndApprovalLocks) {
  const std::int64_t now = time_util::now_ms();
  // Ten failures lock sign-in until a manager steps in, and twenty lock approvals the same way
  // under a separate key, so one unlock has to clear both.
  attempts("s-chebet", 10, now - 60000, 1000);
  attempts("manager-approval:s-chebet", 20, now - 60000, 1000);
  ASSERT_EQ(state_of("s-chebet", now), (LockoutState{lockout::LockedUntilManager{}}));

  const auto approval = auth_ops::verify_manager_at(*till, "2468", Permission::StaffPinsManage, now);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  ASSERT_TRUE(auth_ops::unlock_staff(*till, "s-chebet", *approval).has_value());

  // `unlock_staff` is given no time, so the clock is read again after it and the states are judged
  // at a moment that follows the unlock.
  const std::int64_t after = time_util::now_ms();
  EXPECT_EQ(state_of("s-chebet", after), (LockoutState{lockout::Open{5}}));
  EXPECT_EQ(state_of("manager-approval:s-chebet", after), (LockoutState{lockout::Open{5}}));
  EXPECT_EQ(row("SELECT manager_staff_uuid, permission, used_for FROM used_approvals"),
            "s-achieng|tenant.staff.pins.manage|s-chebet");
  EXPECT_EQ(row("SELECT staff_uuid, unlocked_by_staff_uuid FROM pin_unlocks"), "s-chebet|s-achieng");
  // The two records place the people differently: the audit row has the member in `staff_uuid` and
  // the manager as approver, while the outbox message has the manager as actor and the member as
  // subject.
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'pin_unlocked'"),
            R"(s-chebet|s-achieng|NULL|{"unlocked_by":"s-achieng"})");
  EXPECT_EQ(row("SELECT actor_staff_uuid, json_extract(payload, '$.subject_uuid'), json_extract(payload, '$.detail') "
                "FROM outbox WHERE json_extract(payload, '$.action') = 'pin_unlocked'"),
            R"(s-achieng|s-chebet|{"unlocked_by":"s-achieng"})");
  EXPECT_EQ(row("SELECT subject_uuid FROM audit_log WHERE action = 'manager_override'"), "s-chebet");
}

TEST_F(ManagerApproval, UnlockOfAnUnknownStaffUuidStillWritesItsRows) {
  const auto approval = auth_ops::verify_manager(*till, "2468", Permission::StaffPinsManage);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  ASSERT_TRUE(auth_ops::unlock_staff(*till, "s-nobody", *approval).has_value());
  EXPECT_EQ(row("SELECT staff_uuid FROM pin_unlocks"), "s-nobody");
  // An unlock adds a successful attempt under the member's key, which ends the run of failures the
  // lockout rule counts. It does not depend on the uuid belonging to a known member.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_attempts WHERE staff_uuid = 's-nobody' AND succeeded = 1"), 1);
}

TEST_F(ManagerApproval, UnlockRefusalsWriteNothingAndKeepTheApproval) {
  const auto other = auth_ops::verify_manager(*till, "2468", Permission::PointsVoid);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  EXPECT_EQ(code_of(auth_ops::unlock_staff(*till, "s-wanjiku", *other)), "approval_invalid");

  const auto approval = auth_ops::verify_manager(*till, "2468", Permission::StaffPinsManage);
  ASSERT_TRUE(approval.has_value()) << approval.error().message();
  // The approval is right from here on and the till's condition is what refuses. Both refusals
  // come before the approval is spent, so it is still open at the end.
  device->migration_pending = true;
  EXPECT_EQ(code_of(auth_ops::unlock_staff(*till, "s-wanjiku", *approval)), "migration_pending");
  reopen_damaged();
  EXPECT_EQ(code_of(auth_ops::unlock_staff(*till, "s-wanjiku", *approval)), "database_damaged");

  EXPECT_TRUE(approval_open(*approval));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pin_unlocks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM used_approvals"), 0);
}

}  // namespace
}  // namespace manager_approval_test
