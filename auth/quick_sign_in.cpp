/*
 * Signs a member in by a six-digit PIN alone and lifts the till-wide lock on that way in. An
 * attempt runs inside one database write: settings, till-wide lock, digest, candidates, argon2id
 * check, then the attempt and its audit records. A wrong PIN leaves that write as a value and not
 * as an error, so that the write counting it ends in success; the caller turns it into an error
 * afterwards. The session is opened only after the write. Failures of all members share one
 * lockout key.
 */
#include "auth/quick_sign_in.hpp"

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "auth/lockout.hpp"
#include "auth/pin.hpp"
#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/sign_in_lookups.hpp"
#include "db/staff.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace auth_ops {

namespace {

using errors::from_db;

// Narrower than verify_pin, which takes 4 to 12 digits: "1234" is refused here.
bool is_quick_pin_form(std::string_view pin) {
  if (pin.size() != 6) return false;
  for (const char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

// The answer to a failed quick-PIN attempt, from the till-wide state after it.
errors::PosError quick_pin_failure(const LockoutState& state) {
  return std::visit(
      [](const auto& s) -> errors::PosError {
        using S = std::decay_t<decltype(s)>;
        // Open means the PIN was wrong but tries remain. The last branch takes whatever is neither
        // Open nor LockedUntil, so a new lock state would land there without a compile error.
        if constexpr (std::is_same_v<S, lockout::Open>)
          return errors::kinds::WrongPin{s.failures_left_before_lock};
        else if constexpr (std::is_same_v<S, lockout::LockedUntil>)
          return errors::kinds::PinLocked{s.until_ms};
        else
          return errors::kinds::PinLockedUntilManager{};
      },
      state.state);
}

// A lock in force as the error that refuses the attempt; none while open.
std::optional<errors::PosError> quick_pin_lock_refusal(const LockoutState& state) {
  if (std::holds_alternative<lockout::Open>(state.state)) return std::nullopt;
  return quick_pin_failure(state);
}

// A member with no branch lock, or an empty one, may sign in at any branch.
bool quick_pin_branch_allows(const StaffMember& member, std::string_view branch_uuid) {
  return !member.locked_branch_uuid || member.locked_branch_uuid->empty() || *member.locked_branch_uuid == branch_uuid;
}

// The members the digest names who may sign in here by a six-digit PIN.
std::expected<std::vector<StaffMember>, errors::PosError> quick_pin_candidates(db::Connection& conn,
                                                                               std::string_view digest,
                                                                               std::string_view branch_uuid) {
  VORLEK_TRY_AS(const auto uuids, repo::restaurant::staff_by_pin_lookup(conn, digest), from_db);
  std::vector<StaffMember> candidates;
  // The digest may name several members. With three named, one inactive and one with a recorded
  // PIN length of 4, a single candidate is left.
  for (const auto& uuid : uuids) {
    VORLEK_TRY_AS(auto member, repo::people::staff_by_uuid(conn, uuid), from_db);
    // A lookup entry whose member no longer exists is skipped, not reported. The hash must be
    // present here because try_quick_pin dereferences it unchecked.
    if (!member || !member->is_active || !member->pin_hash || !quick_pin_branch_allows(*member, branch_uuid)) continue;
    // A length that cannot be read counts as none recorded.
    if (const auto length = repo::restaurant::staff_pin_length(conn, uuid); length && *length && **length != 6)
      continue;
    candidates.push_back(std::move(*member));
  }
  return candidates;
}

// The committed outcome of one attempt: the member signed in, or none with the till-wide state after the
// failure.
struct QuickPinAttempt {
  std::optional<StaffMember> member;
  LockoutState state;
};

std::expected<QuickPinAttempt, errors::PosError> try_quick_pin(db::Connection& conn, std::string_view pin,
                                                               std::int64_t now_ms) {
  VORLEK_TRY(const QuickSignInSettings settings, quick_sign_in_settings(conn));
  VORLEK_TRY(const LockoutState till_state, quick_pin_lockout_state(conn, now_ms));
  // Returns before record_pin_attempt, so a try made during a lock is not counted as a further
  // failure.
  if (auto refused = quick_pin_lock_refusal(till_state)) return std::unexpected(std::move(*refused));
  const auto digest = auth::pin_lookup_digest(settings.pin_lookup_key, pin);
  // A key that is not canonical base64 is answered as if the feature were off, and no attempt is
  // counted.
  if (!digest) return std::unexpected(errors::PosError(errors::kinds::QuickSignInOff{}));
  VORLEK_TRY(auto candidates, quick_pin_candidates(conn, *digest, settings.branch_uuid));

  std::optional<StaffMember> signed_in;
  // With none or several candidates no hash is checked and the attempt fails. Members who share a
  // PIN therefore cannot use it here, even though it is right for each.
  if (candidates.size() == 1) {
    StaffMember& member = candidates.front();
    // A refusal from verify_pin, such as an unreadable stored hash, counts as a failed attempt
    // just like a mismatch.
    const auto matched = auth::verify_pin(pin, *member.pin_hash);
    if (matched && *matched) {
      // The right PIN of a member locked in their own name is no guess: it is refused and not counted
      // against the till. Only a PIN that would have signed in learns of the lock.
      VORLEK_TRY(const LockoutState own, lockout_state(conn, member.uuid, now_ms));
      if (auto refused = quick_pin_lock_refusal(own)) return std::unexpected(std::move(*refused));
      // The candidate is moved from here; read the member only through signed_in from now on.
      signed_in = std::move(member);
    }
  }

  const bool succeeded = signed_in.has_value();
  // Recorded under the shared key, not the member's own, so a success by one member also counts
  // for the whole till.
  VORLEK_TRY_VOID_AS(repo::people::record_pin_attempt(conn, auth::kQuickPinKey, now_ms, succeeded), from_db);
  // Read again after recording, so that the tries left or the lock reported include this attempt.
  VORLEK_TRY(LockoutState after, quick_pin_lockout_state(conn, now_ms));

  const std::string_view action = succeeded ? "quick_pin_succeeded" : "quick_pin_failed";
  const nlohmann::json detail = {
      {"key", auth::kQuickPinKey}, {"state", after.to_value()}, {"succeeded", succeeded}};
  // Stays empty on failure: the audit entry then has no staff member, and the second audit record
  // says "unknown". It must outlive the write_audit call, which gets a view of it.
  std::optional<std::string> staff_uuid;
  if (signed_in) staff_uuid = signed_in->uuid;
  const auto entry = db::AuditEntry::make(std::string(action), staff_uuid, std::nullopt, std::nullopt, detail);
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), from_db);
  VORLEK_TRY_VOID(selling::write_audit(conn, staff_uuid ? std::string_view(*staff_uuid) : "unknown", action,
                                       std::nullopt, detail));

  // Only a success updates the member's last sign-in time, kept as text under a key of their own.
  if (signed_in) {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, auth::last_sign_in_key(signed_in->uuid),
                                                 std::to_string(now_ms), now_ms),
                       from_db);
  }
  return QuickPinAttempt{std::move(signed_in), std::move(after)};
}

}  // namespace

std::expected<QuickSignInSettings, errors::PosError> quick_sign_in_settings(db::Connection& conn) {
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(conn), from_db);
  VORLEK_TRY_AS(auto branch, repo::restaurant::quick_sign_in(conn, device.branch_uuid), from_db);
  // Bound by reference so that the wipe below clears the branch's own key and not a copy.
  auto& [on, key] = branch;
  const bool usable = on && key.has_value();
  QuickSignInSettings settings;
  if (usable) {
    settings.branch_uuid = device.branch_uuid;
    settings.pin_lookup_key.assign(key->begin(), key->end());
  }
  // Done before the refusal below, so the key is also wiped when the branch has the switch off.
  // The usable key was copied into the settings above.
  if (key) secure::wipe(*key);
  if (!usable) return std::unexpected(errors::PosError(errors::kinds::QuickSignInOff{}));
  return settings;
}

std::expected<bool, errors::PosError> quick_sign_in_on(till::Till& till) {
  VORLEK_TRY(const auto device, till.opened());
  VORLEK_TRY(auto reader, device->db.reader());
  // Any error from the settings, a till not yet enrolled included, reads as "off" here.
  return quick_sign_in_settings(reader.connection()).has_value();
}

std::expected<auth::Session, errors::PosError> sign_in_with_pin(till::Till& till, std::string_view pin) {
  return sign_in_with_pin_at(till, pin, time_util::now_ms());
}

std::expected<auth::Session, errors::PosError> sign_in_with_pin_at(till::Till& till, std::string_view pin,
                                                                   std::int64_t now_ms) {
  VORLEK_TRY(const auto device, till.opened());
  // Damage and a wrong form are refused before the write, so neither counts towards the lock.
  if (device->damage) return std::unexpected(errors::PosError(errors::kinds::DatabaseDamaged{}));
  if (!is_quick_pin_form(pin)) return std::unexpected(errors::PosError(errors::kinds::PinFormat{}));

  VORLEK_TRY(QuickPinAttempt attempt,
             device->db.write([&](db::Connection& conn) { return try_quick_pin(conn, pin, now_ms); }));
  // The state is the one after this attempt: a failure that uses up the last try is answered with
  // the lock, not with WrongPin.
  if (!attempt.member) return std::unexpected(quick_pin_failure(attempt.state));

  const StaffMember& member = *attempt.member;
  // If opening the session fails, the attempt stays recorded as a success, as its write has
  // already ended.
  VORLEK_TRY(auth::Session session, open_session(till, member, now_ms));
  SPDLOG_INFO("signed in with a PIN alone staff={}", member.uuid);
  return session;
}

std::expected<void, errors::PosError> unlock_quick_sign_in(till::Till& till, const auth::Approval& approval) {
  VORLEK_TRY(const auto device, till.opened_ready());
  // The approval is checked before the write, recorded inside it and consumed after it. A failed
  // write returns early and leaves the approval unconsumed.
  VORLEK_TRY_VOID(check_approval(till, approval, Permission::StaffPinsManage));
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID(record_approval_use(conn, approval, auth::kQuickPinKey));
    VORLEK_TRY_VOID_AS(repo::people::record_pin_unlock(conn, auth::kQuickPinKey, time_util::now_ms(),
                                                       approval.manager_staff_uuid),
                       from_db);
    // The success row ends both kinds of lock.
    VORLEK_TRY_VOID_AS(repo::people::record_pin_attempt(conn, auth::kQuickPinKey, time_util::now_ms(), true),
                       from_db);
    const auto entry = db::AuditEntry::make("quick_pin_unlocked", std::nullopt, approval.manager_staff_uuid,
                                            std::nullopt, nlohmann::json{{"key", auth::kQuickPinKey}});
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), from_db);
    return {};
  }));
  const auth::Approval used[] = {approval};
  consume_approval(till, used);
  return {};
}

}  // namespace auth_ops
