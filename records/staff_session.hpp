#pragma once
// A signed-in staff member and a manager's approval of one permission, as the till core keeps them.
#include <cstdint>
#include <set>
#include <string>

#include "records/permission.hpp"

namespace auth {

struct Session {
  std::string session_uuid;
  std::string staff_uuid;
  std::string staff_name;
  std::string role;
  std::set<std::string> permissions;  // ascending byte order; texts that are no Permission are kept
  std::int64_t started_at = 0;
  bool signed_in_offline = true;
};

struct Approval {
  std::string approval_uuid;
  std::string manager_staff_uuid;
  std::string manager_name;
  std::int64_t approved_at = 0;
  Permission permission = Permission{};
};

}  // namespace auth
