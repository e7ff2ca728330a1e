#pragma once
// The device's own record (the single row of device_state) and its two counters.
// Writes run inside the caller's write transaction; nothing here begins or commits.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "records/device_role.hpp"
#include "records/status_records.hpp"

namespace repo::device_state {

// DeviceState keeps the role as its stored text; from_row stores the parsed role's text.
std::expected<DeviceState, db::DbError> from_row(const db::Statement& stmt);

// None when the device is not enrolled.
std::expected<std::optional<DeviceState>, db::DbError> load(db::Connection& conn);
// Not-found "device_state" when the device is not enrolled.
std::expected<DeviceState, db::DbError> require(db::Connection& conn);

// Writes row 1; an existing row keeps its sync, revocation, wipe, first-download, server, hub and diagnostics marks.
std::expected<void, db::DbError> insert(db::Connection& conn, const DeviceState& state);

// Single-column updates of row 1; a missing row changes nothing and succeeds.
std::expected<void, db::DbError> set_last_successful_sync(db::Connection& conn, std::int64_t at);
std::expected<void, db::DbError> set_last_push(db::Connection& conn, std::int64_t at);
std::expected<void, db::DbError> set_last_pull_at(db::Connection& conn, std::int64_t at);
// An absent argument keeps the stored value.
std::expected<void, db::DbError> set_server_info(db::Connection& conn, std::optional<std::int64_t> latest_seq,
                                                 std::optional<std::int64_t> clock_offset_ms,
                                                 const std::optional<std::string>& min_app_version);
std::expected<void, db::DbError> set_revoked(db::Connection& conn, std::optional<std::int64_t> at);
std::expected<void, db::DbError> set_wipe_requested(db::Connection& conn, std::optional<std::int64_t> at,
                                                    bool discard_unsynced);
// Sets the snapshot sequence and clears bootstrap_completed_at.
std::expected<void, db::DbError> start_bootstrap(db::Connection& conn, std::int64_t snapshot_seq);
std::expected<void, db::DbError> set_bootstrap_snapshot_seq(db::Connection& conn, std::int64_t snapshot_seq);
std::expected<void, db::DbError> set_bootstrap_completed(db::Connection& conn, std::int64_t at);
std::expected<void, db::DbError> set_token_expires_at(db::Connection& conn, std::optional<std::int64_t> at);
std::expected<void, db::DbError> set_hub(db::Connection& conn, const std::optional<std::string>& address,
                                         const std::optional<std::string>& fingerprint);
std::expected<void, db::DbError> set_diagnostics_flag(db::Connection& conn, const std::optional<std::string>& flag);
std::expected<void, db::DbError> set_identity(db::Connection& conn, std::string_view device_name,
                                              std::string_view device_code, std::string_view branch_uuid,
                                              std::string_view receipt_prefix);

enum class Counter { ReceiptCounter, DeviceSequence };
std::string_view counter_table(Counter counter);

// The counter's next value, which then goes up by one. Must run inside a write transaction so the read and
// the increment stay together. A missing row is not-found with the table name.
std::expected<std::int64_t, db::DbError> take_next(db::Connection& conn, Counter counter);

// Receipt counter to at least max(next_receipt_counter, 1), creating its row; device sequence row at 1 if missing.
std::expected<void, db::DbError> raise_receipt_counter_at_enrolment(db::Connection& conn,
                                                                     std::int64_t next_receipt_counter);
// Raises an existing receipt counter row only.
std::expected<void, db::DbError> raise_receipt_counter(db::Connection& conn, std::int64_t at_least);
// Creates the device sequence row when missing, else raises it.
std::expected<void, db::DbError> raise_device_sequence(db::Connection& conn, std::int64_t at_least);

// "<prefix without trailing '-'>-<value, zero-padded to 6 characters>", e.g. "NRB-000042".
std::string format_receipt_number(std::string_view prefix, std::int64_t value);

}  // namespace repo::device_state
