#pragma once
// A signed-in staff member and a manager's approval of one permission, as the till core keeps them, and
// their JSON forms (objects in field order, or arrays of the values in that order).
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "records/permission.hpp"
#include "records/record_json.hpp"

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

template <>
struct json::Table<auth::Session> {
  static constexpr std::string_view name = "struct Session";
  static constexpr auto fields = std::tuple{
      json::field("session_uuid", &auth::Session::session_uuid),
      json::field("staff_uuid", &auth::Session::staff_uuid),
      json::field("staff_name", &auth::Session::staff_name),
      json::field("role", &auth::Session::role),
      json::field("permissions", &auth::Session::permissions),
      json::field("started_at", &auth::Session::started_at),
      json::field("signed_in_offline", &auth::Session::signed_in_offline),
  };
};

// The JSON form puts the permission before the time.
template <>
struct json::Table<auth::Approval> {
  static constexpr std::string_view name = "struct Approval";
  static constexpr auto fields = std::tuple{
      json::field("approval_uuid", &auth::Approval::approval_uuid),
      json::field("manager_staff_uuid", &auth::Approval::manager_staff_uuid),
      json::field("manager_name", &auth::Approval::manager_name),
      json::field("permission", &auth::Approval::permission),
      json::field("approved_at", &auth::Approval::approved_at),
  };
};
