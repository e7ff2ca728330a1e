/*
 * Keeps the till's in-memory map of live sessions and checks callers against it. open_session adds
 * an entry under a fresh random key; the require_session overloads find it again by uuid, set its
 * last activity to now, and end it once it has been idle too long. require_active_staff adds a
 * look at the staff row, while require_permission works on a permission set the caller passes in.
 * The map is touched only under till.sessions.mutex, and events go out after that lock is
 * released.
 */
#include "auth/sessions.hpp"

#include <limits>
#include <string>
#include <utility>

#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "db/staff.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace auth_ops {

namespace {

// Saturates instead of overflowing: 15 minutes give 900000 ms, while a setting too large to
// multiply gives the largest 64-bit value, which in practice means no idle limit.
std::int64_t idle_limit_ms(std::int64_t minutes) {
  constexpr std::int64_t kMinute = 60000;
  if (minutes > std::numeric_limits<std::int64_t>::max() / kMinute) return std::numeric_limits<std::int64_t>::max();
  return minutes * kMinute;
}

// Takes the session out of the map and tells the screens why; the event goes out after the lock is let go.
std::expected<void, errors::PosError> end_session_as(till::Till& till, const std::string& session_uuid,
                                                     std::string reason) {
  {
    auto guard = till.sessions.mutex.lock();
    if (!guard) return std::unexpected(till::lock_poisoned_error());
    // Erasing a uuid that is already gone does nothing, and the event below is still sent.
    till.sessions.value.erase(session_uuid);
  }
  till.events.emit(events::TillEvent{events::kinds::SessionEnded{session_uuid, std::move(reason)}});
  return {};
}

}  // namespace

std::expected<auth::Session, errors::PosError> require_session(till::Till& till, database::Database& db,
                                                               const auth::Session& presented) {
  return require_session_at(till, db, presented, time_util::now_ms());
}

// Loads the settings before the session lock is taken, so the map is not held locked during a
// database read.
std::expected<auth::Session, errors::PosError> require_session_at(till::Till& till, database::Database& db,
                                                                  const auth::Session& presented, std::int64_t now_ms) {
  VORLEK_TRY(const settings::Settings settings, db.settings());
  return require_session_at(till, settings, presented, now_ms);
}

std::expected<auth::Session, errors::PosError> require_session_at(till::Till& till, const settings::Settings& settings,
                                                                  const auth::Session& presented, std::int64_t now_ms) {
  const std::int64_t limit_ms = idle_limit_ms(settings.session_inactivity_minutes);
  {
    auto guard = till.sessions.mutex.lock();
    if (!guard) return std::unexpected(till::lock_poisoned_error());
    auto& sessions = till.sessions.value;
    const auto found = sessions.find(presented.session_uuid);
    if (found == sessions.end()) return std::unexpected(errors::PosError(errors::kinds::SessionExpired{}));
    std::int64_t idle_ms = 0;
    // An overflow after now_ms > last_activity means the true gap is beyond 64 bits, so it counts
    // as idle whatever the limit. A clock set back makes now_ms the smaller one, and the session
    // stays live. With a limit of 900000 and last activity at 1000000, a call at 1900000 passes
    // and one at 1900001 ends the session.
    const bool overflow = __builtin_sub_overflow(now_ms, found->second.last_activity, &idle_ms);
    // Idle for exactly the limit is still live.
    const bool idle = now_ms > found->second.last_activity && (overflow || idle_ms > limit_ms);
    if (!idle) {
      found->second.last_activity = now_ms;
      // The stored copy is returned, so permissions or a role altered in the presented session
      // have no effect.
      return found->second.session;
    }
    // Found and erased under one lock, so of two callers with the same idle session only one sends
    // the event; the other finds no entry.
    sessions.erase(found);
  }
  till.events.emit(events::TillEvent{events::kinds::SessionEnded{presented.session_uuid, "inactive"}});
  return std::unexpected(errors::PosError(errors::kinds::SessionExpired{}));
}

// The session check runs first and already refreshes the last activity, even when the staff check
// then ends the session. A staff row that is missing is treated like an inactive one.
std::expected<auth::Session, errors::PosError> require_active_staff(till::Till& till, database::Database& db,
                                                                    const auth::Session& presented) {
  VORLEK_TRY(auth::Session session, require_session(till, db, presented));
  VORLEK_TRY(const auto staff,
             db.read([&](db::Connection& conn) -> std::expected<std::optional<StaffMember>, errors::PosError> {
               VORLEK_TRY_AS(auto row, repo::people::staff_by_uuid(conn, session.staff_uuid), errors::from_db);
               return row;
             }));
  if (staff && staff->is_active) return session;
  VORLEK_TRY_VOID(end_session_as(till, session.session_uuid, "staff_inactive"));
  return std::unexpected(errors::PosError(errors::kinds::StaffInactive{}));
}

std::expected<std::optional<auth::Approval>, errors::PosError> require_permission(
    till::Till& till, const std::set<std::string>& permissions, Permission permission,
    const std::optional<auth::Approval>& approval) {
  if (permissions.contains(std::string(permission_text(permission)))) return std::optional<auth::Approval>{};
  if (!approval) return std::unexpected(errors::PosError(errors::kinds::PermissionRequired{permission}));
  // The approval is checked for this one permission, so an approval given for another does not
  // pass here.
  VORLEK_TRY_VOID(check_approval(till, *approval, permission));
  return approval;
}

std::expected<std::string, errors::PosError> random_key() {
  auto key = ids::random_uuid();
  if (!key)
    return std::unexpected(errors::PosError(errors::kinds::Secrets{"random_unavailable", "the random source failed"}));
  return std::move(*key);
}

std::expected<auth::Session, errors::PosError> open_session(till::Till& till, const StaffMember& member,
                                                            std::int64_t now_ms) {
  VORLEK_TRY(std::string session_uuid, random_key());
  auth::Session session{.session_uuid = std::move(session_uuid),
                        .staff_uuid = member.uuid,
                        .staff_name = member.name,
                        .role = member.role,
                        .permissions = member.permissions,
                        .started_at = now_ms,
                        .signed_in_offline = true};
  auto sessions = till.sessions.mutex.lock();
  if (!sessions) return std::unexpected(till::lock_poisoned_error());
  // The map gets its own copy, so the session returned below and the stored one change
  // independently from here on.
  till.sessions.value.insert_or_assign(session.session_uuid, till::LiveSession{session, now_ms});
  return session;
}

}  // namespace auth_ops
