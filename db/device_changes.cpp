/*
 * Applies device records received as JSON to the local database. apply_device stores a record in
 * branch_devices, then compares its uuid with the enrolled device and passes a match on to
 * apply_own_device. That method reads the stored device_state first, writes identity, counters,
 * settings and the wipe mark in turn, and resets the download when the branch changed. A failed
 * step ends the call and nothing is undone here, so the caller's transaction has to cover the
 * whole call.
 */
#include "db/device_changes.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <optional>
#include <string>

#include "db/change_fields.hpp"
#include "db/change_records.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "records/change_values.hpp"
#include "records/server_clock.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;

// The order of the keys is their rank: the first one that yields an integer wins, even if a later
// one is larger. With highest_receipt_counter 40 and last_receipt_counter 55 the result is 40.
std::optional<std::int64_t> first_integer(const Json& object, const std::array<std::string_view, 3>& keys) {
  for (const auto key : keys)
    if (auto value = json_i64(object, key)) return value;
  return std::nullopt;
}

// The next value after a high-water mark, held at the 64-bit limit.
std::int64_t after(std::int64_t high_water) {
  return high_water == INT64_MAX ? high_water : high_water + 1;
}

// The branch part of a receipt prefix such as "NRB-T01": the text before its first "-".
std::optional<std::string> branch_code_of(const Json& data) {
  const Json& prefix = field_or_null(data, "receipt_prefix");
  if (!prefix.is_string()) return std::nullopt;
  const auto& text = prefix.get_ref<const std::string&>();
  return text.substr(0, text.find('-'));
}

// The new branch's data comes down again from the start: the first download is reset and the stream cursor
// dropped. Stock keeps only this till's own movements (a sale or return made before the move and settled
// later must not count twice); the old branch's quantities go.
std::expected<void, db::DbError> restart_download(db::Connection& conn) {
  // A row with quantity 12.000 and local_delta -2.000 stays as 0.000 with -2.000, while a row
  // whose local_delta is 0.000 is deleted.
  for (const std::string_view sql : {
           "UPDATE device_state SET bootstrap_completed_at = NULL, bootstrap_snapshot_seq = NULL WHERE id = 1",
           "DELETE FROM bootstrap_progress",
           "UPDATE stock_levels SET quantity = '0.000', server_seq = 0",
           "DELETE FROM stock_levels WHERE local_delta = '0.000'",
           "DELETE FROM sync_cursors",
       }) {
    if (auto done = conn.execute(sql); !done) return std::unexpected(done.error());
  }
  SPDLOG_WARN("this device moved to another branch; the branch's data downloads again");
  return {};
}

// Checked before store_setting so that a failure cannot carry bytes of the secret into the error text.
std::expected<void, db::DbError> store_lan_secret(db::Connection& conn, const std::string& secret, std::int64_t seq) {
  const Json value = secret;
  // The dumped text is thrown away; the call is made because nlohmann's dump throws on invalid
  // UTF-8 by default.
  try {
    (void)value.dump();
  } catch (const Json::exception&) {
    return std::unexpected(db::DbError::json("the branch LAN secret is not UTF-8 text"));
  }
  return store_setting(conn, "branch_lan_secret", value, seq);
}

}  // namespace

bool branch_moved(std::string_view current_branch_uuid, std::string_view new_branch_uuid) {
  return !current_branch_uuid.empty() && current_branch_uuid != new_branch_uuid;
}

std::expected<void, db::DbError> raise_counters(db::Connection& conn, const Json& object) {
  // This field already names the next free number and is used as it is, while the high-water
  // fields go through after() to step past the number they hold. With next 120 and high water 125
  // the counter is raised to 120, then to 126.
  if (auto next = json_i64(object, "next_receipt_counter")) {
    if (auto r = device_state::raise_receipt_counter(conn, *next); !r) return r;
  }
  if (auto high = first_integer(object,
                                {"receipt_counter_high_water", "highest_receipt_counter", "last_receipt_counter"})) {
    if (auto r = device_state::raise_receipt_counter(conn, after(*high)); !r) return r;
  }
  if (auto high = first_integer(object, {"device_seq_high_water", "highest_device_seq", "last_device_seq"})) {
    if (auto r = device_state::raise_device_sequence(conn, after(*high)); !r) return r;
  }
  return {};
}

std::expected<void, db::DbError> apply_own_device(db::Connection& conn, const Json& data, std::int64_t seq) {
  auto loaded = device_state::load(conn);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return {};
  // A copy from before the writes below: it supplies the fallback for absent fields, and it still
  // holds the old branch once set_identity has changed the row.
  const DeviceState& state = **loaded;

  const auto new_branch = json_text(data, "branch_uuid");
  const std::string branch_code = branch_code_of(data).value_or(state.branch_code);
  if (auto r = device_state::set_identity(conn, json_text(data, "name").value_or(state.device_name),
                                          json_text(data, "code").value_or(state.device_code),
                                          new_branch.value_or(state.branch_uuid),
                                          json_text(data, "receipt_prefix").value_or(state.receipt_prefix));
      !r)
    return r;
  // set_identity does not write branch_code, so it is updated separately to keep it in step with
  // the prefix.
  if (auto r = conn.execute("UPDATE device_state SET branch_code = ?1 WHERE id = 1", branch_code); !r)
    return std::unexpected(r.error());

  const Json settings = field_or_null(data, "settings");
  if (auto r = raise_counters(conn, data); !r) return r;
  if (auto r = raise_counters(conn, settings); !r) return r;

  // A record without branch_uuid is no move. The test needs the old uuid from state, since the row
  // already holds the new one.
  if (new_branch && branch_moved(state.branch_uuid, *new_branch)) {
    if (auto r = restart_download(conn); !r) return r;
  }

  if (auto r = store_setting(conn, "device_settings", settings, seq); !r) return r;
  // Written only when the record carries an object, so a record without one leaves the stored
  // value alone.
  if (const Json& offline = field_or_null(data, "offline"); offline.is_object()) {
    if (auto r = store_setting(conn, "device_offline", Json{{"offline", offline}}, seq); !r) return r;
  }
  // A record without runs_store_hub sets the role to "0"; the earlier value is not kept.
  if (auto r = local_settings::set(conn, "device.runs_store_hub", json_bool(data, "runs_store_hub", false) ? "1" : "0",
                                   server::now_ms());
      !r)
    return r;
  if (const auto secret = json_text(data, "branch_lan_secret")) {
    if (auto r = store_lan_secret(conn, *secret, seq); !r) return r;
  }

  // A repeated request keeps the time and the discard choice of the first.
  const bool wipe = json_bool(data, "wipe_requested", false);
  if (wipe && !state.wipe_requested_at) {
    const bool discard =
        json_bool(data, "wipe_discard_unsynced", false) || json_bool(settings, "discard_unsynced", false);
    if (auto r = device_state::set_wipe_requested(conn, server::now_ms(), discard); !r) return r;
  } else if (!wipe && state.wipe_requested_at) {
    // The request was withdrawn: both the time and the discard choice are cleared.
    if (auto r = device_state::set_wipe_requested(conn, std::nullopt, false); !r) return r;
  }
  return {};
}

std::expected<void, db::DbError> apply_device(db::Connection& conn, const Json& data, std::int64_t seq) {
  std::string payload;
  try {
    // Dumped before the insert, so a record that fails here has written nothing.
    payload = data.dump();
  } catch (const Json::exception&) {
    // nlohmann names the offending byte, and the record may carry the branch LAN secret.
    return std::unexpected(db::DbError::json("the device record holds text that is not UTF-8"));
  }
  const std::string uuid = json_text(data, "uuid").value_or("");
  // Absent fields are stored as their defaults and replace earlier values, unlike in
  // apply_own_device. The stored updated_seq is not compared, so the last call wins.
  auto stored = conn.execute(
      "INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, code = excluded.code, kind = excluded.kind, "
      "branch_uuid = excluded.branch_uuid, is_revoked = excluded.is_revoked, payload = excluded.payload, "
      "updated_seq = excluded.updated_seq",
      uuid, json_text(data, "name").value_or(""), json_text(data, "code").value_or(""),
      json_text(data, "kind").value_or("till"), json_text(data, "branch_uuid").value_or(""),
      json_bool(data, "is_revoked", false), payload, seq);
  if (!stored) return std::unexpected(stored.error());

  auto loaded = device_state::load(conn);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded && (*loaded)->device_uuid == uuid) return apply_own_device(conn, data, seq);
  return {};
}

}  // namespace repo::changes
