/*
 * Signs staff in by PIN, builds the list of names to choose from, and signs them out. sign_in_at
 * first reads the member's row; if it has no PIN hash, the back office may check the PIN and
 * supply a staff record to store. The local check then runs in one write transaction that applies
 * the gates, verifies the PIN and records the attempt, and a session is opened only after that has
 * matched. Lockout state is read from the database with the caller's now_ms, so one sign-in uses a
 * single time throughout.
 */
#include "auth/sign_in.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "auth/attempts.hpp"
#include "auth/lockout.hpp"
#include "auth/pin.hpp"
#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/apply_change.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/staff.hpp"
#include "db/sync_cursors.hpp"
#include "records/lower_case.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "sync/engine_state.hpp"
#include "sync/staff_calls.hpp"
#include "till/back_office.hpp"

namespace auth_ops {

namespace {

using errors::PosError;
namespace kinds = errors::kinds;

std::expected<std::optional<StaffMember>, PosError> sign_in_staff_row(db::Connection& conn,
                                                                      std::string_view staff_uuid) {
  VORLEK_TRY_AS(auto row, repo::people::staff_by_uuid(conn, staff_uuid), errors::from_db);
  return row;
}

bool sign_in_digits_only(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// An optional sign, then decimal digits, within signed 64 bits.
std::optional<std::int64_t> sign_in_decimal(std::string_view text) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is taken off first. "+25"
  // gives 25, "-" alone gives nothing because no digits follow, and 9223372036854775808 gives
  // nothing because it is one past the signed 64-bit maximum.
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (!sign_in_digits_only(digits)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The refusal a lock state gives; none while the key is open.
std::optional<PosError> sign_in_lock_refusal(const LockoutState& state) {
  if (const auto* locked = std::get_if<lockout::LockedUntil>(&state.state))
    return PosError(kinds::PinLocked{locked->until_ms});
  if (std::holds_alternative<lockout::LockedUntilManager>(state.state)) return PosError(kinds::PinLockedUntilManager{});
  return std::nullopt;
}

// A wrong PIN answers by the key's state after the failure.
PosError sign_in_wrong_pin_refusal(const LockoutState& state) {
  if (auto locked = sign_in_lock_refusal(state)) return std::move(*locked);
  // std::get throws unless the state is Open, so this relies on sign_in_lock_refusal having
  // answered for the other states. A new state in the variant needs its own branch there.
  return PosError(kinds::WrongPin{std::get<lockout::Open>(state.state).failures_left_before_lock});
}

// Branch and lock tests, in this order, on the member's row and the till's device state.
std::expected<void, PosError> sign_in_gates(db::Connection& conn, const StaffMember& staff, std::int64_t now_ms) {
  // The device row is needed even for a member without a branch lock; if it can't be read, the
  // sign-in is refused before any other test.
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(conn), errors::from_db);
  if (!staff.is_active) return std::unexpected(PosError(kinds::StaffInactive{}));
  // An empty locked_branch_uuid lets the member sign in at whichever branch the till belongs to.
  if (staff.locked_branch_uuid && *staff.locked_branch_uuid != device.branch_uuid)
    return std::unexpected(PosError(kinds::StaffNotAtThisBranch{}));
  VORLEK_TRY(const LockoutState state, lockout_state(conn, staff.uuid, now_ms));
  if (auto locked = sign_in_lock_refusal(state)) return std::unexpected(std::move(*locked));
  return {};
}

// The member has no PIN hash on the till: the back office checks the PIN. Answers normally when it
// confirmed the PIN and its staff record is stored; the refusal otherwise.
std::expected<void, PosError> sign_in_back_office_check(till::Till& till, till::OpenTill& device,
                                                        const StaffMember& staff, std::string_view pin,
                                                        std::int64_t now_ms) {
  // The gates of the local check come first, so that a locked member's guesses never leave the till and a
  // good PIN shows through no other answer than a wrong one would.
  VORLEK_TRY(const bool online, device.db.read([&](db::Connection& conn) -> std::expected<bool, PosError> {
    VORLEK_TRY_VOID(sign_in_gates(conn, staff, now_ms));
    return engine_state::is_online(conn);
  }));
  // Offline there is nobody to ask, so the member is told that no PIN is set. The read above has
  // ended by now, so it does not span the network call below.
  if (!online) return std::unexpected(PosError(kinds::PinNotSet{}));
  VORLEK_TRY(const api::ApiClient client, till::api_client(till, device));
  auto answer = api::check_staff_pin(client, staff.uuid, pin);
  // A failed call is not a wrong guess: these two returns come before record_failed_check, so a
  // timeout or a rejected format does not use up one of the member's tries.
  if (!answer) {
    if (answer.error().is<api::api_error::ValidationFailed>()) return std::unexpected(PosError(kinds::PinFormat{}));
    return std::unexpected(PosError::from_api_error(std::move(answer.error())));
  }
  if (answer->record.valid && answer->record.staff) {
    // Stores the record as an upsert carrying the current "changes" cursor as its seq, or 0 when
    // there is none. No session is opened here: the caller goes on to sign_in_check_pin, which
    // reads the row again and verifies the PIN against the stored hash.
    return device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
      VORLEK_TRY_AS(const auto cursor, repo::changes::cursor(conn, "changes"), errors::from_db);
      repo::changes::ChangeRecord change;
      change.entity = "staff";
      change.key = staff.uuid;
      change.data = *answer->record.staff;
      change.seq = cursor.value_or(0);
      change.operation = repo::changes::ChangeOperation::Upsert;
      VORLEK_TRY_VOID_AS(repo::changes::apply_change(conn, change), errors::from_db);
      return {};
    });
  }
  // The refused guess is recorded on the till, so guesses checked by the back office count towards
  // the same lockout, and the refusal is chosen from the state after this failure.
  VORLEK_TRY(const LockoutState state, record_failed_check(device.db, staff.uuid, now_ms));
  return std::unexpected(sign_in_wrong_pin_refusal(state));
}

// Carries a wrong PIN out of the transaction as a value rather than an error. An error would roll
// back the failed attempt just recorded, and the lockout would never advance.
struct SignInCheckedPin {
  StaffMember staff;
  bool matched = false;
  LockoutState state;
};

// The PIN check in the caller's write transaction: every refusal here rolls it back.
std::expected<SignInCheckedPin, PosError> sign_in_check_pin(db::Connection& conn, std::string_view staff_uuid,
                                                            std::string_view pin, std::int64_t now_ms) {
  // The row is read again inside the transaction, because the back office step may have changed it
  // since the caller's first read.
  VORLEK_TRY(auto row, sign_in_staff_row(conn, staff_uuid));
  if (!row) return std::unexpected(PosError(kinds::UnknownStaff{}));
  VORLEK_TRY_VOID(sign_in_gates(conn, *row, now_ms));
  if (!row->pin_hash) return std::unexpected(PosError(kinds::PinNotSet{}));
  // A verify_pin error means that no comparison was made, so no attempt is recorded. A false
  // result is a real wrong PIN and goes on to record_attempt.
  const auto verified = auth::verify_pin(pin, *row->pin_hash);
  if (!verified) {
    if (verified.error() == auth::PinRefusal::Form) return std::unexpected(PosError(kinds::PinFormat{}));
    return std::unexpected(PosError(kinds::PinNotSet{}));
  }
  const bool matched = *verified;
  VORLEK_TRY(LockoutState state,
             record_attempt(conn, staff_uuid, staff_uuid, matched ? "pin_succeeded" : "pin_failed", matched, now_ms));
  // Kept as decimal text, which staff_for_sign_in_at parses back to sort the list. It shares the
  // transaction with the attempt, so if this write fails the success is not recorded either.
  if (matched) {
    VORLEK_TRY_VOID_AS(
        repo::local_settings::set(conn, auth::last_sign_in_key(staff_uuid), std::to_string(now_ms), now_ms),
        errors::from_db);
  }
  return SignInCheckedPin{std::move(*row), matched, std::move(state)};
}

}  // namespace

std::expected<std::vector<auth::StaffForSignIn>, PosError> staff_for_sign_in(till::Till& till) {
  return staff_for_sign_in_at(till, time_util::now_ms());
}

std::expected<std::vector<auth::StaffForSignIn>, PosError> staff_for_sign_in_at(till::Till& till, std::int64_t now_ms) {
  VORLEK_TRY(const auto device, till.opened());
  VORLEK_TRY(auto rows,
             device->db.read([&](db::Connection& conn) -> std::expected<std::vector<auth::StaffForSignIn>, PosError> {
               VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
               VORLEK_TRY_AS(const auto staff, repo::people::active_staff(conn, state.branch_uuid), errors::from_db);
               // Loaded once and passed to each lockout_state call in the loop, so the whole list
               // is judged by the same lockout rules.
               VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
               std::vector<auth::StaffForSignIn> out;
               out.reserve(staff.size());
               for (const StaffMember& member : staff) {
                 VORLEK_TRY(const LockoutState lock, lockout_state(conn, member.uuid, settings.lockout, now_ms));
                 VORLEK_TRY_AS(const auto last, repo::local_settings::get(conn, auth::last_sign_in_key(member.uuid)),
                               errors::from_db);
                 auth::StaffForSignIn row;
                 row.staff_uuid = member.uuid;
                 row.name = member.name;
                 row.role = member.role;
                 row.has_pin = member.pin_hash.has_value();
                 // Text that is not a whole number is treated as no earlier sign-in instead of
                 // failing the list.
                 row.last_signed_in_at = last ? sign_in_decimal(*last) : std::nullopt;
                 if (const auto* until = std::get_if<lockout::LockedUntil>(&lock.state))
                   row.locked_until = until->until_ms;
                 row.locked_until_manager = std::holds_alternative<lockout::LockedUntilManager>(lock.state);
                 out.push_back(std::move(row));
               }
               return out;
             }));
  std::vector<std::pair<std::string, auth::StaffForSignIn>> keyed;
  keyed.reserve(rows.size());
  // Lowers each name once instead of at every comparison. std::move(row) is only a cast, so
  // to_lower still reads the full name before the new pair takes the row over.
  for (auto& row : rows) keyed.emplace_back(utf8::to_lower(row.name), std::move(row));
  // Members without a sign-in time count as 0 and land after those with a positive one. Zoe at
  // 500, Bea and adam without a time come out as Zoe, adam, Bea. The sort is stable, so equal
  // names keep the order the database gave.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    const std::int64_t at_a = a.second.last_signed_in_at.value_or(0);
    const std::int64_t at_b = b.second.last_signed_in_at.value_or(0);
    if (at_a != at_b) return at_a > at_b;
    return a.first < b.first;
  });
  rows.clear();
  for (auto& [lowered, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

std::expected<auth::Session, PosError> sign_in(till::Till& till, std::string_view staff_uuid, std::string_view pin) {
  return sign_in_at(till, staff_uuid, pin, time_util::now_ms());
}

std::expected<auth::Session, PosError> sign_in_at(till::Till& till, std::string_view staff_uuid, std::string_view pin,
                                                  std::int64_t now_ms) {
  VORLEK_TRY(const auto device, till.opened());
  // Tested before any read of the staff row; a till marked as damaged opens no new session.
  if (device->damage) return std::unexpected(PosError(kinds::DatabaseDamaged{}));

  VORLEK_TRY(const auto before,
             device->db.read([&](db::Connection& conn) { return sign_in_staff_row(conn, staff_uuid); }));
  // Only a PIN made of digits is sent to the back office. Other cases, such as an unknown or
  // inactive member or a PIN like "12a4", fall through to the local check, which picks the
  // refusal.
  if (before && before->is_active && !before->pin_hash && sign_in_digits_only(pin)) {
    VORLEK_TRY_VOID(sign_in_back_office_check(till, *device, *before, pin, now_ms));
  }

  VORLEK_TRY(SignInCheckedPin checked,
             device->db.write([&](db::Connection& conn) { return sign_in_check_pin(conn, staff_uuid, pin, now_ms); }));
  // Tested after the transaction has ended, so the failed attempt is already stored when the
  // refusal is built.
  if (!checked.matched) return std::unexpected(sign_in_wrong_pin_refusal(checked.state));

  // The session lives in memory and is opened after the write. If this fails, the recorded success
  // and the last sign-in time stay in the database.
  VORLEK_TRY(auth::Session session, open_session(till, checked.staff, now_ms));
  SPDLOG_INFO("signed in");
  return session;
}

// Erases by uuid without asking whether the session is idle or the staff member active, and sends
// no "session_ended" event, unlike the endings the till itself decides on.
std::expected<void, PosError> sign_out(till::Till& till, const auth::Session& session) {
  auto guard = till.sessions.mutex.lock();
  if (!guard) return std::unexpected(till::lock_poisoned_error());
  till.sessions.value.erase(session.session_uuid);
  return {};
}

}  // namespace auth_ops
