#pragma once
// The till's cash shifts (table shifts) and the cash moved outside sales (table cash_events).
// Writes run inside the caller's write transaction; nothing here begins or commits.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::shifts {

// One shifts row, fields in column order. A shift is open while closed_at is none.
struct Shift {
  std::string uuid;
  std::int64_t device_seq = 0;
  std::string staff_uuid;
  std::int64_t opened_at = 0;  // ms since 1970
  std::int64_t opening_float_cents = 0;
  std::string float_source;  // "drawer", "safe" or "outside", as stored
  std::optional<std::int64_t> closed_at;
  std::optional<std::int64_t> counted_cash_cents;
  std::optional<std::int64_t> expected_cash_cents;
  std::optional<nlohmann::json> count_breakdown;  // none when NULL or no longer valid JSON
  std::optional<std::string> closing_note;
  bool was_blind = false;
  std::optional<std::string> closed_by_staff_uuid;
  std::optional<std::int64_t> z_report_number;
  std::int64_t version = 1;
  std::optional<std::int64_t> synced_at;

  bool operator==(const Shift&) const = default;
};

// One cash_events row. kind: "drop", "pay_in", "pay_out" or "no_sale"; pay_out_purpose: "expense", "owner",
// "bank" or "staff_advance". The table's CHECK constraints refuse other texts.
struct CashEvent {
  std::string uuid;
  std::string shift_uuid;
  std::int64_t device_seq = 0;
  std::string kind;
  std::int64_t amount_cents = 0;
  std::optional<std::string> reason;
  std::optional<std::string> pay_out_purpose;
  std::optional<std::string> expense_category_uuid;
  std::optional<std::string> service_staff_uuid;
  std::string staff_uuid;
  std::optional<std::string> approved_by_staff_uuid;
  std::int64_t created_at = 0;  // ms since 1970

  bool operator==(const CashEvent&) const = default;
};

// A row of "SELECT * FROM shifts", read by column name.
std::expected<Shift, db::DbError> shift_from_row(const db::Statement& stmt);

// Inserts the shift open at version 1; the closing fields of the record are not written. Does not look for
// another open shift: the caller checks current() in the same transaction.
std::expected<void, db::DbError> open(db::Connection& conn, const Shift& shift);

// The newest open shift, none when no shift is open.
std::expected<std::optional<Shift>, db::DbError> current(db::Connection& conn);

std::expected<std::optional<Shift>, db::DbError> by_uuid(db::Connection& conn, std::string_view uuid);

// Closes the shift and raises its version, only while it is open: a closed or missing shift is left as it is
// and the call succeeds. A breakdown that cannot be written as JSON fails before anything is written.
std::expected<void, db::DbError> close(db::Connection& conn, std::string_view uuid, std::int64_t closed_at,
                                       std::int64_t counted_cash_cents, std::optional<std::int64_t> expected_cash_cents,
                                       const std::optional<nlohmann::json>& count_breakdown,
                                       const std::optional<std::string>& closing_note, bool was_blind,
                                       std::string_view closed_by_staff_uuid);

// Single-column updates; no matching row changes nothing and succeeds.
std::expected<void, db::DbError> mark_synced(db::Connection& conn, std::string_view uuid, std::int64_t synced_at);
std::expected<void, db::DbError> set_z_report_number(db::Connection& conn, std::string_view uuid,
                                                     std::int64_t number);

// One more than the highest Z report number of any shift; 1 when none has one.
std::expected<std::int64_t, db::DbError> next_z_report_number(db::Connection& conn);

// The event's shift must exist (foreign key).
std::expected<void, db::DbError> insert_cash_event(db::Connection& conn, const CashEvent& event);

}  // namespace repo::shifts
