/*
 * Stores shifts and their cash events and reads shifts back as Shift values. A shift is inserted
 * by open and finished by close, and a NULL closed_at is what marks it as open in between. The
 * version starts at 1 and rises only in close; the sync time and the Z report number are written
 * by separate updates that leave it alone. The readers share shift_from_row, so a new column has
 * to be added there as well as in the statement that writes it.
 */
#include "db/shifts.hpp"

#include <string>
#include <utility>

#include "db/named_columns.hpp"
#include "db/restaurant_json.hpp"
#include "db/rows.hpp"

namespace repo::shifts {

namespace {

std::expected<std::optional<Shift>, db::DbError> one_shift(db::Connection& conn, std::string_view sql,
                                                           const auto&... args) {
  return repo::query_one_row(conn, sql, shift_from_row, args...);
}

}  // namespace

// Columns are found by name, so the column order behind SELECT * does not matter. Failures are
// checked once, after the last read and before the breakdown is parsed.
std::expected<Shift, db::DbError> shift_from_row(const db::Statement& stmt) {
  Shift s;
  db::NamedColumns c(stmt);
  std::optional<std::string> breakdown;
  std::int64_t blind = 0;
  c.read("uuid", s.uuid);
  c.read("device_seq", s.device_seq);
  c.read("staff_uuid", s.staff_uuid);
  c.read("opened_at", s.opened_at);
  c.read("opening_float_cents", s.opening_float_cents);
  c.read("float_source", s.float_source);
  c.read("closed_at", s.closed_at);
  c.read("counted_cash_cents", s.counted_cash_cents);
  c.read("expected_cash_cents", s.expected_cash_cents);
  c.read("count_breakdown", breakdown);
  c.read("closing_note", s.closing_note);
  c.read("was_blind", blind);
  c.read("closed_by_staff_uuid", s.closed_by_staff_uuid);
  c.read("z_report_number", s.z_report_number);
  c.read("version", s.version);
  c.read("synced_at", s.synced_at);
  if (c.failure()) return std::unexpected(*c.failure());
  if (breakdown) s.count_breakdown = repo::restaurant::parse_json_text(*breakdown);
  s.was_blind = blind != 0;
  return s;
}

// The version is the literal 1, whatever shift.version holds. The closing fields of the given
// shift are not written either.
std::expected<void, db::DbError> open(db::Connection& conn, const Shift& shift) {
  return conn.run("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                 "was_blind, version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)",
                 shift.uuid, shift.device_seq, shift.staff_uuid, shift.opened_at, shift.opening_float_cents,
                 shift.float_source, shift.was_blind);
}

// Should several shifts be open, the one opened last is the current one.
std::expected<std::optional<Shift>, db::DbError> current(db::Connection& conn) {
  return one_shift(conn, "SELECT * FROM shifts WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1");
}

std::expected<std::optional<Shift>, db::DbError> by_uuid(db::Connection& conn, std::string_view uuid) {
  return one_shift(conn, "SELECT * FROM shifts WHERE uuid = ?1", uuid);
}

// The closed_at condition makes closing a one-time step: a second call matches no row, so the
// first count, note and version stay. An expected cash of none, as expected_cash_cents gives for
// an unknown sum, is passed on as no value rather than 0.
std::expected<void, db::DbError> close(db::Connection& conn, std::string_view uuid, std::int64_t closed_at,
                                       std::int64_t counted_cash_cents, std::optional<std::int64_t> expected_cash_cents,
                                       const std::optional<nlohmann::json>& count_breakdown,
                                       const std::optional<std::string>& closing_note, bool was_blind,
                                       std::string_view closed_by_staff_uuid) {
  std::optional<std::string> breakdown_text;
  if (count_breakdown) {
    // dump throws on a string that is not valid UTF-8. The exception becomes a database error
    // before the UPDATE runs, so the shift stays open.
    try {
      breakdown_text = count_breakdown->dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(db::DbError::json(e.what()));
    }
  }
  return conn.run("UPDATE shifts SET closed_at = ?2, counted_cash_cents = ?3, expected_cash_cents = ?4, "
                 "count_breakdown = ?5, closing_note = ?6, was_blind = ?7, closed_by_staff_uuid = ?8, "
                 "version = version + 1 WHERE uuid = ?1 AND closed_at IS NULL",
                 uuid, closed_at, counted_cash_cents, expected_cash_cents, breakdown_text, closing_note, was_blind,
                 closed_by_staff_uuid);
}

std::expected<void, db::DbError> mark_synced(db::Connection& conn, std::string_view uuid, std::int64_t synced_at) {
  return conn.run("UPDATE shifts SET synced_at = ?2 WHERE uuid = ?1", uuid, synced_at);
}

std::expected<void, db::DbError> set_z_report_number(db::Connection& conn, std::string_view uuid,
                                                     std::int64_t number) {
  return conn.run("UPDATE shifts SET z_report_number = ?2 WHERE uuid = ?1", uuid, number);
}

// One above the highest number of any shift: after 1, 2 and 7 comes 8, and an empty table gives 1.
// Nothing is reserved by asking; the number is taken only once set_z_report_number stores it, so
// both belong in the same write transaction.
std::expected<std::int64_t, db::DbError> next_z_report_number(db::Connection& conn) {
  auto next = repo::query_one_row(
      conn, "SELECT COALESCE(max(z_report_number), 0) + 1 FROM shifts",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!next) return std::unexpected(next.error());
  return next->value_or(1);
}

// The kind, not the sign, gives the direction: the expected cash adds "pay_in" and subtracts
// "pay_out" and "drop", so a drop of 5000 is stored as 5000.
std::expected<void, db::DbError> insert_cash_event(db::Connection& conn, const CashEvent& event) {
  return conn.run("INSERT INTO cash_events (uuid, shift_uuid, device_seq, kind, amount_cents, reason, "
                 "pay_out_purpose, expense_category_uuid, service_staff_uuid, staff_uuid, approved_by_staff_uuid, "
                 "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                 event.uuid, event.shift_uuid, event.device_seq, event.kind, event.amount_cents, event.reason,
                 event.pay_out_purpose, event.expense_category_uuid, event.service_staff_uuid, event.staff_uuid,
                 event.approved_by_staff_uuid, event.created_at);
}

}  // namespace repo::shifts
