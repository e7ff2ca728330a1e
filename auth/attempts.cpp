/*
 * Records PIN attempts and works out the lockout state that follows from them. record_attempt runs
 * on a connection whose transaction the caller holds: it stores the attempt row, reads the key's
 * state back and writes the audit entries. record_failed_check opens its own write transaction and
 * goes through record_attempt unless a timed lock is already running.
 */
#include "auth/attempts.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "auth/lockout.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/staff.hpp"
#include "records/try.hpp"

namespace auth_ops {

namespace {

// The audit entry and its "device.audit" mutation, with the same action and detail.
std::expected<void, errors::PosError> audit_attempt(db::Connection& conn, std::string_view staff_uuid,
                                                    std::string_view action, const nlohmann::json& detail) {
  const auto entry =
      db::AuditEntry::make(std::string(action), std::string(staff_uuid), std::nullopt, std::nullopt, detail);
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
  return selling::write_audit(conn, staff_uuid, action, std::nullopt, detail);
}

}  // namespace

std::expected<LockoutState, errors::PosError> record_attempt(db::Connection& conn, std::string_view key,
                                                             std::string_view staff_uuid, std::string_view action,
                                                             bool matched, std::int64_t now_ms) {
  // The row goes in before the state is read, so the state returned and audited already counts
  // this attempt.
  VORLEK_TRY_VOID_AS(repo::people::record_pin_attempt(conn, key, now_ms, matched), errors::from_db);
  VORLEK_TRY(LockoutState state, lockout_state(conn, key, now_ms));
  // JSON objects keep their keys in byte order.
  const nlohmann::json detail = {{"key", key}, {"state", state.to_value()}, {"succeeded", matched}};
  VORLEK_TRY_VOID(audit_attempt(conn, staff_uuid, action, detail));
  // A failure that leaves the key in any state but Open gets a second entry, "pin_locked", after
  // the one for the attempt itself. A matched attempt never adds it.
  if (!matched && !std::holds_alternative<lockout::Open>(state.state)) {
    const nlohmann::json locked = {{"key", key}, {"state", state.to_value()}};
    VORLEK_TRY_VOID(audit_attempt(conn, staff_uuid, "pin_locked", locked));
  }
  return state;
}

std::expected<LockoutState, errors::PosError> record_failed_check(database::Database& db, std::string_view staff_uuid,
                                                                  std::int64_t now_ms) {
  return db.write([&](db::Connection& conn) -> std::expected<LockoutState, errors::PosError> {
    // Read inside the write transaction, so the decision and the new row belong to the same unit
    // of work.
    VORLEK_TRY(LockoutState state, lockout_state(conn, staff_uuid, now_ms));
    // A timed lock already stops the guess; counting it would only lengthen the lock.
    if (std::holds_alternative<lockout::LockedUntil>(state.state)) return state;
    // The staff uuid serves both as the lockout key and as the person named in the audit.
    return record_attempt(conn, staff_uuid, staff_uuid, "pin_failed", false, now_ms);
  });
}

}  // namespace auth_ops
