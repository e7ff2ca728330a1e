#pragma once
// The flag that tells the booking screens that reservation or waitlist data changed.
#include <expected>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::reservations {

// A local setting; only its presence matters. The till service removes it after each sync pass and
// then has the screens reload.
inline constexpr std::string_view CHANGED_SETTING = "reservations.changed";

// Sets the flag to "1" stamped with the current time, replacing an earlier stamp.
std::expected<void, db::DbError> mark_changed(db::Connection& conn);

}  // namespace repo::reservations
