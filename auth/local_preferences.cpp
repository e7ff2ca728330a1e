/*
 * Reads, checks and saves this till's own preferences, which live as text in local settings.
 * Saving first settles who may do it, then validates the values, then writes them together with an
 * audit entry, and answers with what a fresh read returns. The stored setup mark steers this:
 * until complete_setup has written it, no permission is asked for. Defaults for missing keys are
 * applied when reading, so an untouched till still yields a full set.
 */
#include "auth/local_preferences.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "auth/permissions.hpp"
#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "db/local_settings.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace screen_ops {

namespace {

using errors::from_db;

constexpr std::string_view kSetupCompletedKey = "setup.completed_at";

// An empty optional means the key was never stored, which lets each caller choose its own default.
std::expected<std::optional<std::string>, errors::PosError> stored_preference(db::Connection& conn,
                                                                              std::string_view key) {
  VORLEK_TRY_AS(auto value, repo::local_settings::get(conn, key), from_db);
  return value;
}

std::expected<LocalPreferences, errors::PosError> read_local_preferences(db::Connection& conn) {
  // The scanner limits and the inactivity time are taken from the loaded settings, not read key by
  // key, so they come with whatever defaults those settings apply.
  VORLEK_TRY(const auto loaded, settings::Settings::load(conn));
  LocalPreferences read;
  VORLEK_TRY(auto theme, stored_preference(conn, "display.theme"));
  read.theme = theme.value_or("light");
  VORLEK_TRY(read.text_size, settings::local_integer(conn, "display.text_size", 100));
  VORLEK_TRY(auto suffix, stored_preference(conn, "scanner.suffix"));
  read.scanner_suffix = suffix.value_or("enter");
  read.scanner_max_gap_ms = loaded.scanner_max_gap_ms;
  read.scanner_min_length = loaded.scanner_min_length;
  read.inactivity_minutes = loaded.session_inactivity_minutes;
  VORLEK_TRY(const auto full_screen, stored_preference(conn, "kiosk.full_screen"));
  // Full screen is the default: a missing key differs from "0" as well, so only a stored "0" turns
  // it off.
  read.full_screen = full_screen != "0";
  VORLEK_TRY(auto channel, stored_preference(conn, "update.channel"));
  read.update_channel = channel.value_or("stable");
  VORLEK_TRY(const auto setup_completed, stored_preference(conn, kSetupCompletedKey));
  // Only the mark's presence counts here; the time stored in it is not looked at.
  read.setup_completed = setup_completed.has_value();
  return read;
}

// The first preference out of range, by the local key it is stored under.
std::optional<std::string_view> invalid_preference_key(const LocalPreferences& p) {
  // Both ends are allowed: a scanner gap of 5 or 200 ms passes, 4 or 201 does not.
  auto within = [](std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; };
  if (p.theme != "dark" && p.theme != "light") return "display.theme";
  if (p.text_size != 100 && p.text_size != 125 && p.text_size != 150) return "display.text_size";
  if (p.scanner_suffix != "tab" && p.scanner_suffix != "enter") return "scanner.suffix";
  if (!within(p.scanner_max_gap_ms, 5, 200)) return "scanner.max_gap_ms";
  if (!within(p.scanner_min_length, 3, 64)) return "scanner.min_length";
  if (!within(p.inactivity_minutes, 1, 240)) return "session.inactivity_minutes";
  if (p.update_channel != "pilot" && p.update_channel != "stable") return "update.channel";
  return std::nullopt;
}

// Who a passed permission check names: the till's own copy of a checked session, and the manager of an
// approval only when it was the approval that passed.
struct DevicesPermission {
  // Set whenever a session was given and passed its check, even if it lacked the permission and
  // the approval was what counted.
  std::optional<auth::Session> live;
  // Stays empty when the session's own permission was enough, even if an approval was sent along,
  // so the audit does not name a manager who was not needed.
  std::optional<std::string> approver;
};

// After setup: the session's own permission, else a manager's approval of it.
std::expected<DevicesPermission, errors::PosError> require_devices_permission(
    till::Till& till, database::Database& db, const std::optional<auth::Session>& session,
    const std::optional<auth::Approval>& approval) {
  DevicesPermission passed;
  if (session) {
    // A session that fails its check ends the call with that error; the approval is not tried in
    // its place. It is considered only when there is no session or when a valid one lacks the
    // permission.
    VORLEK_TRY(passed.live, auth_ops::require_session(till, db, *session));
    if (auth::has_permission(*passed.live, Permission::PosDevicesManage)) return passed;
  }
  if (!approval) return std::unexpected(errors::PosError(errors::kinds::ManagerRequired{}));
  VORLEK_TRY_VOID(auth_ops::check_approval(till, *approval, Permission::PosDevicesManage));
  passed.approver = approval->manager_staff_uuid;
  return passed;
}

std::expected<void, errors::PosError> store_preferences(db::Connection& conn, const LocalPreferences& p,
                                                        std::int64_t now) {
  // These keys have to match the ones read_local_preferences and the settings read, or a saved
  // value would not come back. setup_completed is left out on purpose of the table: saving
  // preferences cannot set or clear the setup mark.
  const std::pair<std::string_view, std::string> values[] = {
      {"display.theme", p.theme},
      {"display.text_size", std::to_string(p.text_size)},
      {"scanner.suffix", p.scanner_suffix},
      {"scanner.max_gap_ms", std::to_string(p.scanner_max_gap_ms)},
      {"scanner.min_length", std::to_string(p.scanner_min_length)},
      {"session.inactivity_minutes", std::to_string(p.inactivity_minutes)},
      {"kiosk.full_screen", p.full_screen ? "1" : "0"},
      {"update.channel", p.update_channel},
  };
  for (const auto& [key, value] : values) VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, key, value, now), from_db);
  return {};
}

}  // namespace

std::expected<LocalPreferences, errors::PosError> local_preferences(till::Till& till) {
  VORLEK_TRY(const auto device, till.opened());
  return device->db.read(read_local_preferences);
}

std::expected<LocalPreferences, errors::PosError> save_local_preferences(till::Till& till,
                                                                        const std::optional<auth::Session>& session,
                                                                        const std::optional<auth::Approval>& approval,
                                                                        const LocalPreferences& preferences) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY(const auto setup_mark, device->db.read([](db::Connection& conn) {
    return stored_preference(conn, kSetupCompletedKey);
  }));
  // The audit names the staff member of the session as the till knows it once the session was checked.
  std::optional<std::string> staff_uuid;
  if (session) staff_uuid = session->staff_uuid;
  std::optional<std::string> approver;
  // Once setup is complete, changing preferences takes the devices permission. Before that a save
  // can come without any session, and the audit entry then names no staff member.
  if (setup_mark) {
    VORLEK_TRY(auto passed, require_devices_permission(till, device->db, session, approval));
    // With an approval and no session, staff_uuid stays empty and the entry names only the
    // approving manager.
    if (passed.live) staff_uuid = passed.live->staff_uuid;
    approver = std::move(passed.approver);
  }
  // Checked after the permission and before the write, so a caller without permission learns
  // nothing about the values, and one bad value keeps all of them from being stored.
  if (const auto key = invalid_preference_key(preferences))
    return std::unexpected(errors::PosError(errors::kinds::PreferenceInvalid{std::string(*key)}));

  const std::int64_t now = time_util::now_ms();
  // The preferences and their audit entry share one write transaction, so a change is committed
  // together with its record.
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID(store_preferences(conn, preferences, now));
    auto entry = db::AuditEntry::make(
        "preferences_changed", staff_uuid, approver, std::nullopt, json::to_value(preferences));
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), from_db);
    return {};
  }));
  // Read back from the database, so setup_completed reflects the stored mark and not what the
  // caller sent.
  return local_preferences(till);
}

std::expected<LocalPreferences, errors::PosError> complete_setup(till::Till& till) {
  VORLEK_TRY(const auto device, till.opened_ready());
  // Only success matters here: if the device row cannot be had, setup is not marked as complete.
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY_VOID(device->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // Looked up inside the write transaction, so a repeated call finds the mark, keeps the first
    // completion time and still succeeds.
    VORLEK_TRY(const auto mark, stored_preference(conn, kSetupCompletedKey));
    if (mark) return {};
    const std::int64_t now = time_util::now_ms();
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kSetupCompletedKey, std::to_string(now), now), from_db);
    return {};
  }));
  return local_preferences(till);
}

}  // namespace screen_ops
