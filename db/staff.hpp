#pragma once
// Staff members as the back office sends them (table staff), and what staff sign-in keeps on the till: every PIN
// tried (pin_attempts), every lock a manager lifted (pin_unlocks) and every manager approval spent
// (used_approvals). The sign-in rules live with sign-in; this only stores and returns rows.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

struct StaffMember {
  std::string uuid;
  std::string name;
  std::string role;
  // Permission texts ("tenant. ..."); stored text that is not a JSON array of strings reads as none.
  std::set<std::string> permissions;
  // The argon2id PHC string; none without a PIN. Never log it.
  std::optional<std::string> pin_hash;
  bool is_active = false;
  // Only branch the member may sign in at; none: any branch.
  std::optional<std::string> locked_branch_uuid;

  bool operator==(const StaffMember&) const = default;
};

struct PinAttempt {
  std::int64_t attempted_at = 0;  // milliseconds since 1970
  bool succeeded = false;

  bool operator==(const PinAttempt&) const = default;
};

namespace repo::people {

// Maps a row of "SELECT * FROM staff" by column name.
std::expected<StaffMember, db::DbError> staff_from_row(const db::Statement& row);

// Whatever its is_active: callers check that themselves.
std::expected<std::optional<StaffMember>, db::DbError> staff_by_uuid(db::Connection& conn, std::string_view uuid);

// Active members not locked to another branch, by name.
std::expected<std::vector<StaffMember>, db::DbError> active_staff(db::Connection& conn,
                                                                   std::string_view branch_uuid);

// staff_key is a staff uuid or the till-wide PIN-only key.
std::expected<void, db::DbError> record_pin_attempt(db::Connection& conn, std::string_view staff_key,
                                                    std::int64_t attempted_at, bool succeeded);

std::expected<void, db::DbError> record_pin_unlock(db::Connection& conn, std::string_view staff_key,
                                                   std::int64_t unlocked_at, std::string_view unlocked_by);

// Spends an approval: true when it was unspent and is now spent, false when it had been spent before (the stored
// row keeps its first values).
std::expected<bool, db::DbError> mark_approval_used(db::Connection& conn, std::string_view approval_uuid,
                                                    std::string_view manager_staff_uuid, std::string_view permission,
                                                    std::string_view used_for, std::int64_t used_at);

// The newest `limit` attempts of the key by insertion order (not by attempted_at), oldest first.
std::expected<std::vector<PinAttempt>, db::DbError> recent_pin_attempts(db::Connection& conn,
                                                                        std::string_view staff_key,
                                                                        std::uint32_t limit);

}  // namespace repo::people
