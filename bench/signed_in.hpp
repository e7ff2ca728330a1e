// A staff member signed in on the till, as the sign-in screen leaves them.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "auth/sessions.hpp"
#include "records/time_util.hpp"

namespace bench_sessions {

inline auth::Session signed_in(till::Till& till, std::string uuid, std::string name, std::string role) {
  StaffMember member;
  member.uuid = std::move(uuid);
  member.name = std::move(name);
  member.role = std::move(role);
  member.is_active = true;
  auto session = auth_ops::open_session(till, member, time_util::now_ms());
  if (!session) throw std::runtime_error(session.error().message());
  return std::move(*session);
}

}  // namespace bench_sessions
