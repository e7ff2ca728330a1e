/*
 * Stores and reads printer settings in the printers table, with printer_from_row turning each
 * selected row into a PrinterConfig. The is_default flag links the functions: save clears it
 * across a role before setting it, and list and default_for_role sort by it. save is the one
 * function that can run two statements, so it relies on the caller's transaction to make them one
 * step.
 */
#include "db/printers.hpp"

#include "db/named_columns.hpp"

namespace repo::printers {

std::expected<PrinterConfig, db::DbError> printer_from_row(const db::Statement& stmt) {
  PrinterConfig p;
  db::NamedColumns c(stmt);
  c.read("id", p.id);
  c.read("name", p.name);
  c.read("transport", p.transport);
  c.read("address", p.address);
  c.read("paper_width_mm", p.paper_width_mm);
  c.read("characters_per_line", p.characters_per_line);
  c.read("code_page", p.code_page);
  c.read("supports_qr", p.supports_qr);
  c.read("drawer_pin", p.drawer_pin);
  c.read("drawer_on_ms", p.drawer_on_ms);
  c.read("drawer_off_ms", p.drawer_off_ms);
  c.read("role", p.role);
  c.read("label_language", p.label_language);
  c.read("label_width_mm", p.label_width_mm);
  c.read("label_height_mm", p.label_height_mm);
  c.read("label_gap_mm", p.label_gap_mm);
  c.read("baud_rate", p.baud_rate);
  c.read("is_default", p.is_default);
  // One check covers all the reads above; any recorded failure discards p instead of returning it
  // half filled.
  if (c.failure()) return std::unexpected(*c.failure());
  return p;
}

std::expected<std::vector<PrinterConfig>, db::DbError> list(db::Connection& conn) {
  // DESC puts is_default 1 ahead of 0 within a role.
  return query_rows(conn, "SELECT * FROM printers ORDER BY role, is_default DESC, name", printer_from_row);
}

std::expected<std::optional<PrinterConfig>, db::DbError> by_id(db::Connection& conn, std::string_view id) {
  return query_one_row(conn, "SELECT * FROM printers WHERE id = ?1", printer_from_row, id);
}

std::expected<std::optional<PrinterConfig>, db::DbError> default_for_role(db::Connection& conn,
                                                                          std::string_view role) {
  // The flag only affects the order and is not a condition, so a role without a default still gets
  // a printer. With A unflagged and B flagged the answer is B; with neither flagged it is A.
  return query_one_row(conn, "SELECT * FROM printers WHERE role = ?1 ORDER BY is_default DESC, name LIMIT 1",
                       printer_from_row, role);
}

std::expected<bool, db::DbError> remove(db::Connection& conn, std::string_view id) {
  auto changed = conn.execute("DELETE FROM printers WHERE id = ?1", id);
  if (!changed) return std::unexpected(changed.error());
  // An unknown id deletes 0 rows and gives false, which is not an error.
  return *changed > 0;
}

std::expected<void, db::DbError> save(db::Connection& conn, const PrinterConfig& p) {
  // The clear has to come before the upsert, or it would wipe the flag just written. It also hits
  // this printer's own row, which the upsert sets again. If the upsert then fails, the role is
  // left without a default unless the caller rolls back. Only the new role is cleared: a default
  // printer moved from one role to another takes the flag there and leaves its old role with none.
  if (p.is_default) {
    if (auto cleared = conn.execute("UPDATE printers SET is_default = 0 WHERE role = ?1", p.role); !cleared)
      return std::unexpected(cleared.error());
  }
  // A new column has to be added in four places: the column list, the VALUES numbers, the DO
  // UPDATE list and the bound arguments, whose order must follow the numbers. A column left out of
  // the DO UPDATE list would be stored for a new printer but keep its old value on a later save.
  auto saved = conn.execute(
      "INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
      "supports_qr, drawer_pin, drawer_on_ms, drawer_off_ms, role, label_language, label_width_mm, "
      "label_height_mm, label_gap_mm, baud_rate, is_default) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, transport = excluded.transport, "
      "address = excluded.address, paper_width_mm = excluded.paper_width_mm, "
      "characters_per_line = excluded.characters_per_line, code_page = excluded.code_page, "
      "supports_qr = excluded.supports_qr, drawer_pin = excluded.drawer_pin, drawer_on_ms = excluded.drawer_on_ms, "
      "drawer_off_ms = excluded.drawer_off_ms, role = excluded.role, label_language = excluded.label_language, "
      "label_width_mm = excluded.label_width_mm, label_height_mm = excluded.label_height_mm, "
      "label_gap_mm = excluded.label_gap_mm, baud_rate = excluded.baud_rate, is_default = excluded.is_default",
      p.id, p.name, p.transport, p.address, p.paper_width_mm, p.characters_per_line, p.code_page, p.supports_qr,
      p.drawer_pin, p.drawer_on_ms, p.drawer_off_ms, p.role, p.label_language, p.label_width_mm, p.label_height_mm,
      p.label_gap_mm, p.baud_rate, p.is_default);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace repo::printers
