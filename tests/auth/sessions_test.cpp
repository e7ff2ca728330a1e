/*
 * Checks how live sessions age, end and grant permissions, against a till whose session and
 * approval maps the tests fill directly. A check finds the session by uuid in the till's map;
 * success moves its last activity forward and answers the stored copy, while an idle or unknown
 * session answers `session_expired`. Endings are seen through emitted events, which `ended` turns
 * into "uuid:reason" strings. `require_session_at` takes the time as an argument, so limits can be
 * tested to the millisecond, while the checks without one need activity stamped with the current
 * time.
 */
#include "auth/sessions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"

namespace sessions_test {
namespace {

using testing_support::staff_row;
using testing_support::StaffTill;

constexpr std::int64_t kStart = 1'765'800'000'000;

auth::Session cashier_session(std::string uuid = "sess-1") {
  auth::Session s;
  s.session_uuid = std::move(uuid);
  s.staff_uuid = "staff-1";
  s.staff_name = "Wanjiru";
  s.role = "cashier";
  s.permissions = {"tenant.points.void"};
  s.started_at = kStart;
  return s;
}

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.add_staff(staff_row("staff-1", "Wanjiru"));
    put(cashier_session(), kStart);
  }

  // Overwrites an entry with the same uuid, which lets a test bring back a session that was ended.
  // A failed ASSERT leaves only this helper, not the calling test.
  void put(const auth::Session& s, std::int64_t last_activity) {
    auto guard = t.till->sessions.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    t.till->sessions.value[s.session_uuid] = till::LiveSession{s, last_activity};
  }
  // Nullopt means the session is no longer in the map, which is how tests see that ending a
  // session also removes it.
  std::optional<std::int64_t> last_activity(const std::string& uuid) {
    auto guard = t.till->sessions.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    const auto found = t.till->sessions.value.find(uuid);
    if (found == t.till->sessions.value.end()) return std::nullopt;
    return found->second.last_activity;
  }
  // The shared pointer is kept in `device_` because the returned reference points into the opened
  // till and must stay valid while the caller uses it.
  database::Database& db() {
    auto device = t.till->opened();
    EXPECT_TRUE(device.has_value());
    device_ = *device;
    return device_->db;
  }
  // Reading does not drain the events, so the list grows over a test and later calls still include
  // earlier endings.
  std::vector<std::string> ended() {
    std::vector<std::string> out;
    for (const auto& e : t.events()) {
      if (const auto* s = e.get<events::kinds::SessionEnded>()) out.push_back(s->session_uuid + ":" + s->reason);
    }
    return out;
  }

  StaffTill t;
  std::shared_ptr<till::OpenTill> device_;
};

TEST_F(SessionsTest, IdleLimitIsStrictAndComesFromTheTillsSetting) {
  // With nothing stored the limit is ten minutes. "0" and "-4" are raised to one minute, and "3"
  // gives 3 * 60'000 = 180'000.
  const struct {
    const char* stored;    // "session.inactivity_minutes"; nullptr: not set
    std::int64_t live_at;  // the longest idle time still live
  } cases[] = {{nullptr, 600'000}, {"0", 60'000}, {"-4", 60'000}, {"3", 180'000}};
  for (const auto& c : cases) {
    const std::string name = c.stored ? c.stored : "unset";
    SCOPED_TRACE(name);
    // The unset case has to come first, since a stored setting stays in place for the cases after
    // it.
    if (c.stored) t.set_setting("session.inactivity_minutes", c.stored);
    // Each case needs two sessions: the successful check moves the first one's last activity, so
    // it could no longer be used to probe the limit from `kStart`.
    put(cashier_session(name + "-a"), kStart);
    put(cashier_session(name + "-b"), kStart);

    auto live = auth_ops::require_session_at(*t.till, db(), cashier_session(name + "-a"), kStart + c.live_at);
    ASSERT_TRUE(live.has_value()) << live.error().message();
    EXPECT_EQ(last_activity(name + "-a"), kStart + c.live_at);

    // One millisecond more than the limit ends the session, while idling for exactly the limit
    // does not.
    auto idle = auth_ops::require_session_at(*t.till, db(), cashier_session(name + "-b"), kStart + c.live_at + 1);
    ASSERT_FALSE(idle.has_value());
    EXPECT_EQ(idle.error().code(), "session_expired");
    EXPECT_EQ(last_activity(name + "-b"), std::nullopt);
  }
}

TEST_F(SessionsTest, IdleSessionEndsOnceWithTheInactiveEvent) {
  auto idle = auth_ops::require_session_at(*t.till, db(), cashier_session(), kStart + 600'001);
  ASSERT_FALSE(idle.has_value());
  EXPECT_EQ(ended(), (std::vector<std::string>{"sess-1:inactive"}));
  // The first check removed the session, so this one fails as for an unknown uuid and emits
  // nothing further.
  auto again = auth_ops::require_session_at(*t.till, db(), cashier_session(), kStart + 600'002);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "session_expired");
  EXPECT_EQ(ended().size(), 1u);
}

TEST_F(SessionsTest, EachCheckKeepsTheSessionAlive) {
  // The last check comes 30 minutes after the start, three times the limit, and passes because
  // each success restarts the idle time.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(auth_ops::require_session_at(*t.till, db(), cashier_session(), kStart + i * 600'000).has_value());
  }
  EXPECT_TRUE(ended().empty());
}

TEST_F(SessionsTest, AnswersTheTillsOwnCopyWhateverWasPresented) {
  // The uuid matches a live session but name, role and permissions are altered. Comparing the full
  // JSON shows that none of the alterations gets through.
  auth::Session presented = cashier_session();
  presented.permissions.insert("tenant.pos.devices.manage");
  presented.staff_name = "Someone else";
  presented.role = "manager";
  auto checked = auth_ops::require_session_at(*t.till, db(), presented, kStart + 1);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(json::to_text(*checked), json::to_text(cashier_session()));
}

TEST_F(SessionsTest, UnknownSessionExpiresWithoutAnEvent) {
  auto checked = auth_ops::require_session_at(*t.till, db(), cashier_session("never-made"), kStart);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "session_expired");
  EXPECT_TRUE(ended().empty());
}

TEST_F(SessionsTest, PoisonedSessionMapAnswersLockPoisoned) {
  // Leaving the block by an exception while the guard is held is what poisons the mutex; the
  // helpers above release it normally and it stays usable.
  try {
    auto guard = t.till->sessions.mutex.lock();
    throw 1;
  } catch (int) {
  }
  auto checked = auth_ops::require_session(*t.till, db(), cashier_session());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "lock_poisoned");
}

TEST_F(SessionsTest, StaffSwitchedOffOrGoneEndsTheSession) {
  // `require_active_staff` takes no time argument, so activity is stamped with the current time to
  // keep the idle limit from ending the session first.
  put(cashier_session(), time_util::now_ms());
  ASSERT_TRUE(auth_ops::require_active_staff(*t.till, db(), cashier_session()).has_value());
  const struct {
    const char* name;
    const char* change;
  } cases[] = {
      {"switched off", "UPDATE staff SET is_active = 0 WHERE uuid = 'staff-1'"},
      {"gone", "DELETE FROM staff WHERE uuid = 'staff-1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the active row again, undoing what the previous case did to it.
    t.add_staff(staff_row("staff-1", "Wanjiru"));
    put(cashier_session(), time_util::now_ms());
    t.exec(c.change);
    // Events from earlier cases are still in the list, so the check is for exactly one more.
    const auto before = ended().size();
    auto checked = auth_ops::require_active_staff(*t.till, db(), cashier_session());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), "staff_inactive");
    EXPECT_EQ(last_activity("sess-1"), std::nullopt);
    ASSERT_EQ(ended().size(), before + 1);
    EXPECT_EQ(ended().back(), "sess-1:staff_inactive");
  }
}

TEST_F(SessionsTest, PermissionFromTheSessionOrFromAValidApproval) {
  auth::Approval approval;
  approval.approval_uuid = "appr-1";
  approval.manager_staff_uuid = "manager-1";
  approval.manager_name = "Otieno";
  approval.approved_at = time_util::now_ms();
  approval.permission = Permission::PosShiftsManage;
  {
    // The inner scope gives the lock back before the permission checks below run.
    auto guard = t.till->approvals.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    t.till->approvals.value[approval.approval_uuid] = till::OpenApproval{approval, approval.approved_at};
  }
  // Identical to the issued approval except for its uuid, so a refusal shows that matching
  // contents are not enough without an entry in the till's map.
  auth::Approval stale = approval;
  stale.approval_uuid = "never-issued";
  const std::set<std::string> cashier{"tenant.points.void"};

  const struct {
    const char* name;
    Permission permission;
    std::optional<auth::Approval> presented;
    const char* expected;  // "own", "approved" or the error code
  } cases[] = {
      {"held by the session", Permission::PointsVoid, std::nullopt, "own"},
      {"held, approval ignored", Permission::PointsVoid, stale, "own"},
      {"not held, no approval", Permission::PosShiftsManage, std::nullopt, "permission_required"},
      {"not held, valid approval", Permission::PosShiftsManage, approval, "approved"},
      {"not held, unknown approval", Permission::PosShiftsManage, stale, "approval_invalid"},
      {"approval for another permission", Permission::PosCashPayOut, approval, "approval_invalid"},
  };
  for (const auto& c : cases) {
    auto decided = auth_ops::require_permission(*t.till, cashier, c.permission, c.presented);
    std::string got;
    if (!decided) {
      got = decided.error().code();
    } else {
      // A successful answer holds an optional: empty when the session's own permissions suffice,
      // filled with the approval when that is what allowed the action.
      got = *decided ? "approved" : "own";
      if (*decided) {
        EXPECT_EQ((*decided)->approval_uuid, "appr-1") << c.name;
      }
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  auto refused = auth_ops::require_permission(*t.till, cashier, Permission::PosShiftsManage, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // The refusal carries the lacking permission in its text form, the same form that sessions hold.
  EXPECT_EQ(refused.error().serialize()["permission"], "tenant.pos.shifts.manage");
  // Deciding never spends the approval.
  auto guard = t.till->approvals.mutex.lock();
  EXPECT_TRUE(t.till->approvals.value.contains("appr-1"));
}

}  // namespace
}  // namespace sessions_test
