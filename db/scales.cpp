/*
 * Stores scales and their weighings through plain SQL and turns rows back into structs by column
 * name. Saving a scale and looking up the active one work as a pair: the save switches the other
 * scales off, and the lookup filters on that same flag. A weighing takes its own path: it is
 * recorded, can be looked up by uuid, and is then claimed for a sale line, which also exempts it
 * from the pruning done by later recordings. Database errors go back to the caller unchanged.
 */
#include "db/scales.hpp"

#include "db/named_columns.hpp"

namespace repo::scales {

namespace {

// Reading by name fits the SELECT * in reading(): the order of the table's columns does not
// matter, but their names do. The two used_by fields are empty while the reading is unclaimed.
std::expected<ScaleReading, db::DbError> reading_from_row(const db::Statement& stmt) {
  ScaleReading r;
  db::NamedColumns c(stmt);
  c.read("uuid", r.uuid);
  c.read("scale_id", r.scale_id);
  c.read("scale_serial_number", r.scale_serial_number);
  c.read("item_uuid", r.item_uuid);
  c.read("variant_uuid", r.variant_uuid);
  c.read("grams", r.grams);
  c.read("quantity", r.quantity);
  c.read("net", r.net);
  c.read("staff_uuid", r.staff_uuid);
  c.read("read_at", r.read_at);
  c.read("used_by_sale_uuid", r.used_by_sale_uuid);
  c.read("used_by_line_uuid", r.used_by_line_uuid);
  // The results of the reads above are not looked at one by one; this single test after the last
  // of them keeps a partly filled struct from reaching the caller.
  if (c.failure()) return std::unexpected(*c.failure());
  return r;
}

}  // namespace

std::expected<ScaleRow, db::DbError> scale_from_row(const db::Statement& stmt) {
  ScaleRow s;
  db::NamedColumns c(stmt);
  c.read("id", s.id);
  c.read("name", s.name);
  c.read("protocol", s.protocol);
  c.read("port", s.port);
  c.read("baud_rate", s.baud_rate);
  c.read("data_bits", s.data_bits);
  c.read("parity", s.parity);
  c.read("stop_bits", s.stop_bits);
  c.read("protocol_options", s.protocol_options);
  c.read("capacity_grams", s.capacity_grams);
  c.read("division_grams", s.division_grams);
  c.read("minimum_grams", s.minimum_grams);
  c.read("make", s.make);
  c.read("model", s.model);
  c.read("serial_number", s.serial_number);
  c.read("stamped_on", s.stamped_on);
  c.read("stamp_reference", s.stamp_reference);
  c.read("is_active", s.is_active);
  c.read("created_at", s.created_at);
  c.read("updated_at", s.updated_at);
  if (c.failure()) return std::unexpected(*c.failure());
  return s;
}

std::expected<std::vector<ScaleRow>, db::DbError> list(db::Connection& conn) {
  return query_rows(conn, "SELECT * FROM scales ORDER BY is_active DESC, name, id", scale_from_row);
}

std::expected<std::optional<ScaleRow>, db::DbError> by_id(db::Connection& conn, std::string_view id) {
  return query_one_row(conn, "SELECT * FROM scales WHERE id = ?1", scale_from_row, id);
}

std::expected<std::optional<ScaleRow>, db::DbError> active(db::Connection& conn) {
  // The order and limit settle the case of several active rows: with updated_at 100 and 200, the
  // row with 200 is returned.
  return query_one_row(conn, "SELECT * FROM scales WHERE is_active = 1 ORDER BY updated_at DESC LIMIT 1",
                       scale_from_row);
}

std::expected<void, db::DbError> save(db::Connection& conn, const ScaleRow& s) {
  if (s.is_active) {
    // Skips the row's own id, so saving a scale that is already active does not switch it off in
    // between. The other rows keep their updated_at. The caller's transaction is what joins this
    // statement to the upsert below. An inactive save skips it, and so can leave no scale active.
    if (auto others = conn.execute("UPDATE scales SET is_active = 0 WHERE id <> ?1", s.id); !others)
      return std::unexpected(others.error());
  }
  // created_at is bound for the insert but absent from the update list, which is how an existing
  // row keeps its first value. A new column belongs in the column list, the values, the update
  // list and scale_from_row.
  auto saved = conn.execute(
      "INSERT INTO scales (id, name, protocol, port, baud_rate, data_bits, parity, stop_bits, protocol_options, "
      "capacity_grams, division_grams, minimum_grams, make, model, serial_number, stamped_on, stamp_reference, "
      "is_active, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, protocol = excluded.protocol, port = excluded.port, "
      "baud_rate = excluded.baud_rate, data_bits = excluded.data_bits, parity = excluded.parity, "
      "stop_bits = excluded.stop_bits, protocol_options = excluded.protocol_options, "
      "capacity_grams = excluded.capacity_grams, division_grams = excluded.division_grams, "
      "minimum_grams = excluded.minimum_grams, make = excluded.make, model = excluded.model, "
      "serial_number = excluded.serial_number, stamped_on = excluded.stamped_on, "
      "stamp_reference = excluded.stamp_reference, is_active = excluded.is_active, updated_at = excluded.updated_at",
      s.id, s.name, s.protocol, s.port, s.baud_rate, s.data_bits, s.parity, s.stop_bits, s.protocol_options,
      s.capacity_grams, s.division_grams, s.minimum_grams, s.make, s.model, s.serial_number, s.stamped_on,
      s.stamp_reference, s.is_active, s.created_at, s.updated_at);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::expected<bool, db::DbError> remove(db::Connection& conn, std::string_view id) {
  auto changed = conn.execute("DELETE FROM scales WHERE id = ?1", id);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// With read_at 1000000000 the cut-off is 1000000000 - 604800000 = 395200000: an unused reading
// from 395199999 is deleted and one from 395200000 stays. Claimed readings are kept at any age.
std::expected<void, db::DbError> record_reading(db::Connection& conn, const ScaleReading& r) {
  // The cut-off counts back from this reading, not from the clock.
  if (auto pruned = conn.execute("DELETE FROM scale_readings WHERE used_by_sale_uuid IS NULL AND read_at < ?1",
                                 r.read_at - UNUSED_READING_KEPT_MS);
      !pruned)
    return std::unexpected(pruned.error());
  auto stored = conn.execute(
      "INSERT INTO scale_readings (uuid, scale_id, scale_serial_number, item_uuid, variant_uuid, grams, quantity, "
      "net, staff_uuid, read_at, used_by_sale_uuid, used_by_line_uuid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      r.uuid, r.scale_id, r.scale_serial_number, r.item_uuid, r.variant_uuid, r.grams, r.quantity, r.net,
      r.staff_uuid, r.read_at, r.used_by_sale_uuid, r.used_by_line_uuid);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

std::expected<std::optional<ScaleReading>, db::DbError> reading(db::Connection& conn, std::string_view uuid) {
  return query_one_row(conn, "SELECT * FROM scale_readings WHERE uuid = ?1", reading_from_row, uuid);
}

std::expected<bool, db::DbError> claim_reading(db::Connection& conn, std::string_view uuid,
                                               std::string_view sale_uuid, std::string_view line_uuid) {
  // Test and claim in one statement: two sales cannot both see the reading unused.
  auto changed = conn.execute(
      "UPDATE scale_readings SET used_by_sale_uuid = ?2, used_by_line_uuid = ?3 "
      "WHERE uuid = ?1 AND used_by_sale_uuid IS NULL",
      uuid, sale_uuid, line_uuid);
  if (!changed) return std::unexpected(changed.error());
  // Zero rows means the uuid is unknown or the reading is taken. Repeating a claim for the same
  // sale and line also gives false, because used_by_sale_uuid is no longer NULL.
  return *changed == 1;
}

}  // namespace repo::scales
