#pragma once
// One row of the till's sign-in list and its JSON form (keys in field order).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "records/record_json.hpp"

namespace auth {

struct StaffForSignIn {
  std::string staff_uuid;
  std::string name;
  std::string role;
  bool has_pin = false;
  std::optional<std::int64_t> last_signed_in_at;  // last good sign-in on this till, ms since 1970
  std::optional<std::int64_t> locked_until;       // end of a timed PIN lock
  bool locked_until_manager = false;

  bool operator==(const StaffForSignIn&) const = default;
};

}  // namespace auth

template <>
struct json::Table<auth::StaffForSignIn> {
  using R = auth::StaffForSignIn;
  static constexpr std::string_view name = "struct StaffForSignIn";
  static constexpr auto fields = std::tuple{
      json::field("staff_uuid", &R::staff_uuid),
      json::field("name", &R::name),
      json::field("role", &R::role),
      json::field("has_pin", &R::has_pin),
      json::field("last_signed_in_at", &R::last_signed_in_at),
      json::field("locked_until", &R::locked_until),
      json::field("locked_until_manager", &R::locked_until_manager),
  };
};
