/*
 * Stores the lines of a tab and turns their rows back into TabLine values. Both reading queries
 * list the same 22 columns in the order tab_line_from_row expects, and the insert uses that order
 * too. The functions that take a list of uuids run one statement per line and stop at the first
 * error, leaving earlier lines changed unless the caller's transaction is rolled back.
 */
#include "db/tab_lines.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {

// Reads by position, not by name, so a new column has to go into both SELECT lists, the type list
// and the bindings at the same place. Two neighbouring columns of the same type swapped in one of
// them would still compile.
std::expected<TabLine, db::DbError> tab_line_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using Int = std::int64_t;
  using MaybeInt = std::optional<std::int64_t>;
  auto row = db::read_row<Text, Text, MaybeText, MaybeText, Int, MaybeText, MaybeText, MaybeText, Text, Text, Int, Int,
                          Int, MaybeText, MaybeInt, MaybeInt, MaybeInt, Text, Int, MaybeText, Int, Int>(stmt);
  if (!row) return std::unexpected(row.error());
  // These names refer into the row, so the moves below empty it; it is not used afterwards.
  auto& [uuid, sale_uuid, parent, deposit_for, position, item, variant, modifier, name, quantity, unit_price, discount,
         charged, note, seat, course, sent_at, added_by, added_at, package_name, awaiting, fixed] = *row;
  TabLine line;
  line.uuid = std::move(uuid);
  line.sale_uuid = std::move(sale_uuid);
  line.parent_line_uuid = std::move(parent);
  line.deposit_for_line_uuid = std::move(deposit_for);
  line.position = position;
  line.item_uuid = std::move(item);
  line.variant_uuid = std::move(variant);
  line.modifier_uuid = std::move(modifier);
  line.name = std::move(name);
  // Quantity is the one value converted from text here, and text that does not parse becomes one
  // piece instead of failing the whole tab.
  line.quantity = pricing::decimal::parse_quantity(quantity).value_or(pricing::ONE_PIECE);
  line.unit_price_cents = unit_price;
  line.discount_cents = discount;
  line.charged_cents = charged;
  line.note = std::move(note);
  line.seat = seat;
  line.course = course;
  line.sent_at = sent_at;
  line.added_by_staff_uuid = std::move(added_by);
  line.added_at = added_at;
  line.package_name = std::move(package_name);
  // Both flags are read as integers, and anything but 0 means true.
  line.awaiting_confirmation = awaiting != 0;
  line.quantity_fixed = fixed != 0;
  return line;
}

// The position is stored as given in the line; next_line_position supplies the one that puts it
// last.
std::expected<void, db::DbError> insert_tab_line(db::Connection& conn, const TabLine& l) {
  return conn.run(
      "INSERT INTO tab_lines (uuid, sale_uuid, parent_line_uuid, deposit_for_line_uuid, position, item_uuid, "
      "variant_uuid, modifier_uuid, name, quantity, unit_price_cents, discount_cents, charged_cents, note, seat, "
      "course, sent_at, added_by_staff_uuid, added_at, package_name, awaiting_confirmation, quantity_fixed) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)",
      l.uuid, l.sale_uuid, l.parent_line_uuid, l.deposit_for_line_uuid, l.position, l.item_uuid, l.variant_uuid,
      l.modifier_uuid, l.name, pricing::decimal::quantity_text(l.quantity), l.unit_price_cents, l.discount_cents,
      l.charged_cents, l.note, l.seat, l.course, l.sent_at, l.added_by_staff_uuid, l.added_at, l.package_name,
      l.awaiting_confirmation, l.quantity_fixed);
}

// Lines sharing a position are ordered by rowid, which keeps their order stable between reads.
std::expected<std::vector<TabLine>, db::DbError> tab_lines(db::Connection& conn, std::string_view sale_uuid) {
  return repo::query_rows(
      conn,
      "SELECT uuid, sale_uuid, parent_line_uuid, deposit_for_line_uuid, position, item_uuid, variant_uuid, "
      "modifier_uuid, name, quantity, unit_price_cents, discount_cents, charged_cents, note, seat, course, sent_at, "
      "added_by_staff_uuid, added_at, package_name, awaiting_confirmation, quantity_fixed FROM tab_lines "
      "WHERE sale_uuid = ?1 ORDER BY position, rowid",
      tab_line_from_row, sale_uuid);
}

std::expected<std::optional<TabLine>, db::DbError> tab_line(db::Connection& conn, std::string_view line_uuid) {
  return repo::query_one_row(
      conn,
      "SELECT uuid, sale_uuid, parent_line_uuid, deposit_for_line_uuid, position, item_uuid, variant_uuid, "
      "modifier_uuid, name, quantity, unit_price_cents, discount_cents, charged_cents, note, seat, course, sent_at, "
      "added_by_staff_uuid, added_at, package_name, awaiting_confirmation, quantity_fixed FROM tab_lines "
      "WHERE uuid = ?1",
      tab_line_from_row, line_uuid);
}

// An empty tab has a MAX of NULL, which COALESCE turns into -1, so the first line gets 0.
// Positions 0, 1 and 4 give 5: gaps left by deleted lines are not filled.
std::expected<std::int64_t, db::DbError> next_line_position(db::Connection& conn, std::string_view sale_uuid) {
  auto next = repo::query_one_row(
      conn, "SELECT COALESCE(MAX(position), -1) + 1 FROM tab_lines WHERE sale_uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, sale_uuid);
  if (!next) return std::unexpected(next.error());
  // An aggregate without GROUP BY yields one row even for an empty tab, so this only guards the
  // dereference below.
  if (!*next) return std::unexpected(db::DbError::access("query returned no rows"));
  return **next;
}

// The amounts are written as passed in and not worked out from the unit price, so the caller must
// supply three values that agree.
std::expected<void, db::DbError> set_line_amounts(db::Connection& conn, std::string_view line_uuid,
                                                  pricing::Quantity quantity, std::int64_t discount_cents,
                                                  std::int64_t charged_cents) {
  return conn.run("UPDATE tab_lines SET quantity = ?2, discount_cents = ?3, charged_cents = ?4 WHERE uuid = ?1",
                  line_uuid, pricing::decimal::quantity_text(quantity), discount_cents, charged_cents);
}

// Deletes exactly the uuids listed; lines that name one of them as their parent must be listed by
// the caller too.
std::expected<void, db::DbError> delete_tab_line(db::Connection& conn, const std::vector<std::string>& line_uuids) {
  for (const auto& uuid : line_uuids)
    if (auto r = conn.run("DELETE FROM tab_lines WHERE uuid = ?1", uuid); !r) return r;
  return {};
}

// The sent_at IS NULL test keeps the first time: a line sent at 100 and marked again at 200 still
// says 100.
std::expected<void, db::DbError> mark_line_sent(db::Connection& conn, const std::vector<std::string>& line_uuids,
                                                std::int64_t sent_at) {
  for (const auto& uuid : line_uuids)
    if (auto r = conn.run("UPDATE tab_lines SET sent_at = ?2 WHERE uuid = ?1 AND sent_at IS NULL", uuid, sent_at); !r)
      return r;
  return {};
}

// Appends the lines to the target tab in list order. If its highest position is 4, three lines get
// 5, 6 and 7. Only the sale and the position change, so parent links, amounts and the sent time go
// along as they are.
std::expected<void, db::DbError> move_tab_line(db::Connection& conn, const std::vector<std::string>& line_uuids,
                                               std::string_view target_sale_uuid) {
  // Read once before the loop and then counted up in memory, so another writer must not add lines
  // to the target meanwhile.
  auto position = next_line_position(conn, target_sale_uuid);
  if (!position) return std::unexpected(position.error());
  for (const auto& uuid : line_uuids) {
    if (auto r = conn.run("UPDATE tab_lines SET sale_uuid = ?2, position = ?3 WHERE uuid = ?1", uuid, target_sale_uuid,
                          *position);
        !r)
      return r;
    ++*position;
  }
  return {};
}

}  // namespace repo::restaurant
