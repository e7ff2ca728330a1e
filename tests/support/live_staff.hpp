#pragma once
// Sessions and manager approvals held open by a till, as sign-in and a manager's PIN check leave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/till_gate.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"
#include "records/time_util.hpp"

namespace testing_support {

inline void keep_session(till::Till& till, const auth::Session& session,
                         std::int64_t last_activity = time_util::now_ms()) {
  auto guard = till.sessions.mutex.lock();
  ASSERT_TRUE(guard.has_value());
  till.sessions.value[session.session_uuid] = till::LiveSession{session, last_activity};
}

// A session started now and kept live by the till.
inline auth::Session live_session(till::Till& till, std::string session_uuid, std::string staff_uuid,
                                  std::string staff_name, std::string role, std::set<std::string> permissions = {}) {
  auth::Session s;
  s.session_uuid = std::move(session_uuid);
  s.staff_uuid = std::move(staff_uuid);
  s.staff_name = std::move(staff_name);
  s.role = std::move(role);
  s.permissions = std::move(permissions);
  s.started_at = time_util::now_ms();
  keep_session(till, s, s.started_at);
  return s;
}

// An approval for the permission, open in the till as just issued.
inline auth::Approval open_approval(till::Till& till, std::string uuid,
                                    Permission permission = Permission::PosDevicesManage,
                                    std::string manager_uuid = "manager-1", std::string manager_name = "Otieno") {
  auth::Approval a{std::move(uuid), std::move(manager_uuid), std::move(manager_name), time_util::now_ms(),
                   permission};
  auto guard = till.approvals.mutex.lock();
  EXPECT_TRUE(guard.has_value());
  till.approvals.value[a.approval_uuid] = till::OpenApproval{a, a.approved_at};
  return a;
}

inline bool approval_is_open(till::Till& till, std::string_view uuid) {
  auto guard = till.approvals.mutex.lock();
  return guard && till.approvals.value.contains(std::string(uuid));
}

inline bool approval_is_open(till::Till& till, const auth::Approval& approval) {
  return approval_is_open(till, approval.approval_uuid);
}

}  // namespace testing_support
