/*
 * Reads and writes the single device_state row and the two one-row counter tables through fixed
 * SQL. load maps the row by from_row, and require turns its empty result into an error; insert
 * creates the row, while the setters only update it in place. Counters only move up: the raise
 * methods keep the larger value, and take_next hands out the stored one and adds one. The counter
 * rows must exist before take_next runs; raise_receipt_counter_at_enrolment creates both.
 */
#include "db/device_state.hpp"

#include <string>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::device_state {

namespace {

// The two statements of one counter's table.
struct CounterStatements {
  // next_value is the number to hand out now, not the last one used: a fresh row at 1 gives 1
  // first.
  std::string_view read;
  std::string_view step_up;
};

constexpr CounterStatements kReceiptCounter{"SELECT next_value FROM receipt_counter WHERE id = 1",
                                            "UPDATE receipt_counter SET next_value = next_value + 1 WHERE id = 1"};
constexpr CounterStatements kDeviceSequence{"SELECT next_value FROM device_sequence WHERE id = 1",
                                            "UPDATE device_sequence SET next_value = next_value + 1 WHERE id = 1"};

}  // namespace

std::expected<DeviceState, db::DbError> from_row(const db::Statement& stmt) {
  DeviceState s;
  // Columns are matched by name, so the SELECT * in load does not depend on the table's column
  // order.
  db::NamedColumns c(stmt);
  c.read("device_uuid", s.device_uuid);
  c.read("device_code", s.device_code);
  c.read("device_name", s.device_name);
  c.read("branch_uuid", s.branch_uuid);
  c.read("branch_code", s.branch_code);
  c.read("tenant_uuid", s.tenant_uuid);
  c.read("tenant_name", s.tenant_name);
  c.read("api_base_url", s.api_base_url);
  c.read("role", s.role);
  c.read("receipt_prefix", s.receipt_prefix);
  c.read("enrolled_at", s.enrolled_at);
  c.read("token_expires_at", s.token_expires_at);
  c.read("last_successful_sync_at", s.last_successful_sync_at);
  c.read("last_push_at", s.last_push_at);
  c.read("last_pull_at", s.last_pull_at);
  c.read("revoked_at", s.revoked_at);
  c.read("wipe_requested_at", s.wipe_requested_at);
  std::int64_t discard = 0;
  c.read("wipe_discard_unsynced", discard);
  c.read("bootstrap_completed_at", s.bootstrap_completed_at);
  c.read("bootstrap_snapshot_seq", s.bootstrap_snapshot_seq);
  c.read("server_latest_seq", s.server_latest_seq);
  c.read("server_clock_offset_ms", s.server_clock_offset_ms);
  c.read("min_app_version", s.min_app_version);
  c.read("hub_address", s.hub_address);
  c.read("hub_fingerprint", s.hub_fingerprint);
  c.read("diagnostics_flag", s.diagnostics_flag);
  c.read("schema_version", s.schema_version);
  c.read("app_version", s.app_version);
  // The reads above are not checked one by one; this single test has to come before s is used.
  if (c.failure()) return std::unexpected(*c.failure());
  s.wipe_discard_unsynced = discard != 0;
  s.role = std::string(DeviceRole::parse(s.role).as_str());
  return s;
}

// Two levels to test: the expected fails on a database error, and the optional inside is empty
// when row 1 is missing.
std::expected<std::optional<DeviceState>, db::DbError> load(db::Connection& conn) {
  return repo::query_one_row(conn, "SELECT * FROM device_state WHERE id = 1", from_row);
}

std::expected<DeviceState, db::DbError> require(db::Connection& conn) {
  auto state = load(conn);
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(db::DbError::not_found("device_state"));
  return std::move(**state);
}

// The 28 values are bound by position after the literal id 1, so a new column must take the same
// place in the column list, the placeholders and the arguments. The DO UPDATE list decides what a
// second enrolment replaces: a revoked_at passed in s is ignored when the row exists, and clearing
// it takes set_revoked.
std::expected<void, db::DbError> insert(db::Connection& conn, const DeviceState& s) {
  return conn.run("INSERT INTO device_state (id, device_uuid, device_code, device_name, branch_uuid, branch_code, tenant_uuid,\n"
      "  tenant_name, api_base_url, role, receipt_prefix, enrolled_at, token_expires_at, last_successful_sync_at,\n"
      "  last_push_at, last_pull_at, revoked_at, wipe_requested_at, wipe_discard_unsynced, bootstrap_completed_at,\n"
      "  bootstrap_snapshot_seq, server_latest_seq, server_clock_offset_ms, min_app_version, hub_address,\n"
      "  hub_fingerprint, diagnostics_flag, schema_version, app_version)\n"
      "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21,\n"
      "  ?22, ?23, ?24, ?25, ?26, ?27, ?28)\n"
      "ON CONFLICT (id) DO UPDATE SET device_uuid = excluded.device_uuid, device_code = excluded.device_code,\n"
      "  device_name = excluded.device_name, branch_uuid = excluded.branch_uuid, branch_code = excluded.branch_code,\n"
      "  tenant_uuid = excluded.tenant_uuid, tenant_name = excluded.tenant_name,\n"
      "  api_base_url = excluded.api_base_url, role = excluded.role, receipt_prefix = excluded.receipt_prefix,\n"
      "  enrolled_at = excluded.enrolled_at, token_expires_at = excluded.token_expires_at,\n"
      "  schema_version = excluded.schema_version, app_version = excluded.app_version",
      s.device_uuid, s.device_code, s.device_name, s.branch_uuid, s.branch_code, s.tenant_uuid, s.tenant_name,
      s.api_base_url, s.role, s.receipt_prefix, s.enrolled_at, s.token_expires_at, s.last_successful_sync_at,
      s.last_push_at, s.last_pull_at, s.revoked_at, s.wipe_requested_at, s.wipe_discard_unsynced,
      s.bootstrap_completed_at, s.bootstrap_snapshot_seq, s.server_latest_seq, s.server_clock_offset_ms,
      s.min_app_version, s.hub_address, s.hub_fingerprint, s.diagnostics_flag, s.schema_version, s.app_version);
}

std::expected<void, db::DbError> set_last_successful_sync(db::Connection& conn, std::int64_t at) {
  return conn.run("UPDATE device_state SET last_successful_sync_at = ?1 WHERE id = 1", at);
}

std::expected<void, db::DbError> set_last_push(db::Connection& conn, std::int64_t at) {
  return conn.run("UPDATE device_state SET last_push_at = ?1 WHERE id = 1", at);
}

std::expected<void, db::DbError> set_last_pull_at(db::Connection& conn, std::int64_t at) {
  return conn.run("UPDATE device_state SET last_pull_at = ?1 WHERE id = 1", at);
}

// COALESCE falls back to the stored column for a NULL argument: (500, none, none) changes
// server_latest_seq alone. It follows that this method cannot clear a value, and a lower
// latest_seq does replace a higher one.
std::expected<void, db::DbError> set_server_info(db::Connection& conn, std::optional<std::int64_t> latest_seq,
                                                 std::optional<std::int64_t> clock_offset_ms,
                                                 const std::optional<std::string>& min_app_version) {
  return conn.run("UPDATE device_state SET server_latest_seq = COALESCE(?1, server_latest_seq),\n"
                "  server_clock_offset_ms = COALESCE(?2, server_clock_offset_ms),\n"
                "  min_app_version = COALESCE(?3, min_app_version) WHERE id = 1",
                latest_seq, clock_offset_ms, min_app_version);
}

std::expected<void, db::DbError> set_revoked(db::Connection& conn, std::optional<std::int64_t> at) {
  return conn.run("UPDATE device_state SET revoked_at = ?1 WHERE id = 1", at);
}

// Both columns change in one statement, so the discard choice stays tied to the stored time. None
// with false withdraws the request, as apply_own_device does.
std::expected<void, db::DbError> set_wipe_requested(db::Connection& conn, std::optional<std::int64_t> at,
                                                    bool discard_unsynced) {
  return conn.run("UPDATE device_state SET wipe_requested_at = ?1, wipe_discard_unsynced = ?2 WHERE id = 1", at,
                discard_unsynced);
}

// One statement sets both, so a new snapshot does not stand beside the completion time of an
// earlier download.
std::expected<void, db::DbError> start_bootstrap(db::Connection& conn, std::int64_t snapshot_seq) {
  return conn.run("UPDATE device_state SET bootstrap_snapshot_seq = ?1, bootstrap_completed_at = NULL WHERE id = 1",
                snapshot_seq);
}

// Leaves bootstrap_completed_at as it is, unlike start_bootstrap.
std::expected<void, db::DbError> set_bootstrap_snapshot_seq(db::Connection& conn, std::int64_t snapshot_seq) {
  return conn.run("UPDATE device_state SET bootstrap_snapshot_seq = ?1 WHERE id = 1", snapshot_seq);
}

std::expected<void, db::DbError> set_bootstrap_completed(db::Connection& conn, std::int64_t at) {
  return conn.run("UPDATE device_state SET bootstrap_completed_at = ?1 WHERE id = 1", at);
}

std::expected<void, db::DbError> set_token_expires_at(db::Connection& conn, std::optional<std::int64_t> at) {
  return conn.run("UPDATE device_state SET token_expires_at = ?1 WHERE id = 1", at);
}

// Address and fingerprint are replaced as a pair; none clears that column rather than keeping it
// as set_server_info would.
std::expected<void, db::DbError> set_hub(db::Connection& conn, const std::optional<std::string>& address,
                                         const std::optional<std::string>& fingerprint) {
  return conn.run("UPDATE device_state SET hub_address = ?1, hub_fingerprint = ?2 WHERE id = 1", address,
                fingerprint);
}

std::expected<void, db::DbError> set_diagnostics_flag(db::Connection& conn, const std::optional<std::string>& flag) {
  return conn.run("UPDATE device_state SET diagnostics_flag = ?1 WHERE id = 1", flag);
}

// All four columns are overwritten, so a caller must pass the stored value for those it wants to
// keep. branch_code is not among them.
std::expected<void, db::DbError> set_identity(db::Connection& conn, std::string_view device_name,
                                              std::string_view device_code, std::string_view branch_uuid,
                                              std::string_view receipt_prefix) {
  return conn.run("UPDATE device_state SET device_name = ?1, device_code = ?2, branch_uuid = ?3, receipt_prefix = ?4\n"
                "WHERE id = 1",
                device_name, device_code, branch_uuid, receipt_prefix);
}

std::string_view counter_table(Counter counter) {
  return counter == Counter::DeviceSequence ? "device_sequence" : "receipt_counter";
}

// With next_value 42 the call returns 42 and leaves 43. If the caller rolls back, the step is
// undone and 42 is handed out again.
std::expected<std::int64_t, db::DbError> take_next(db::Connection& conn, Counter counter) {
  const CounterStatements& sql = counter == Counter::DeviceSequence ? kDeviceSequence : kReceiptCounter;
  auto value = repo::query_one_row(conn, sql.read,
                                   [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!value) return std::unexpected(value.error());
  // Checked before the step because an UPDATE that matches no row succeeds in SQLite and would
  // hide the missing counter.
  if (!*value) return std::unexpected(db::DbError::not_found(std::string(counter_table(counter))));
  if (auto r = conn.run(sql.step_up); !r) return std::unexpected(r.error());
  return **value;
}

std::expected<void, db::DbError> raise_receipt_counter_at_enrolment(db::Connection& conn,
                                                                     std::int64_t next_receipt_counter) {
  // Values below 2 become 1: 0 and -5 give 1, while 120 stays 120.
  const std::int64_t value = next_receipt_counter >= 2 ? next_receipt_counter : 1;
  // Here next_value is the stored number and excluded.next_value the offered one: stored 300 with
  // 120 offered stays 300, so enrolling again does not move the counter back.
  if (auto r = conn.run("INSERT INTO receipt_counter (id, next_value) VALUES (1, ?1)\n"
                      "ON CONFLICT (id) DO UPDATE SET next_value = MAX(next_value, excluded.next_value)",
                      value);
      !r)
    return r;
  // An existing sequence is left untouched; a missing one starts at 1, which take_next needs.
  return conn.run("INSERT OR IGNORE INTO device_sequence (id, next_value) VALUES (1, 1)");
}

// MAX with two arguments is SQLite's scalar function: 50 stored and 42 asked stays 50. With no row
// the UPDATE matches nothing and still succeeds.
std::expected<void, db::DbError> raise_receipt_counter(db::Connection& conn, std::int64_t at_least) {
  return conn.run("UPDATE receipt_counter SET next_value = MAX(next_value, ?1) WHERE id = 1", at_least);
}

// A created row starts at at_least itself, with no floor of 1.
std::expected<void, db::DbError> raise_device_sequence(db::Connection& conn, std::int64_t at_least) {
  return conn.run("INSERT INTO device_sequence (id, next_value) VALUES (1, ?1)\n"
                "ON CONFLICT (id) DO UPDATE SET next_value = MAX(next_value, excluded.next_value)",
                at_least);
}

// All trailing dashes go before one is added, so "NRB" and "NRB--" both give "NRB-000042" for 42;
// an empty prefix gives "-000042".
std::string format_receipt_number(std::string_view prefix, std::int64_t value) {
  while (!prefix.empty() && prefix.back() == '-') prefix.remove_suffix(1);
  // The sign, when there is one, counts toward the six characters.
  std::string digits = std::to_string(value);
  const bool negative = value < 0;
  // Zeros go in after a minus sign: -42 becomes -00042. Longer numbers are not cut, so 1234567
  // keeps its seven digits.
  if (digits.size() < 6) digits.insert(negative ? 1 : 0, 6 - digits.size(), '0');
  std::string text(prefix);
  text += '-';
  text += digits;
  return text;
}

}  // namespace repo::device_state
