/*
 * Lists, replaces and clears the sold-out marks in sold_out_items. Both reads select the same
 * seven columns in the same order, because sold_out_from_row maps them by position. A new mark is
 * a replacement: insert_sold_out calls delete_sold_out_for first and then inserts, so without a
 * surrounding transaction a failed insert would still lose the old marks. The purge removes just
 * the rows that the list for the same date already leaves out.
 */
#include "db/sold_out.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {

namespace {

// Business dates are "%Y-%m-%d", so text order is date order.
constexpr std::string_view SELECT_IN_FORCE =
    "SELECT uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at FROM sold_out_items "
    "WHERE until = 'manual' OR business_date >= ?1 ORDER BY marked_at DESC";
constexpr std::string_view SELECT_MARK =
    "SELECT uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at FROM sold_out_items "
    "WHERE uuid = ?1";
// The last two columns are written here but read by neither select, so SoldOutItem does not carry
// them.
constexpr std::string_view INSERT_MARK =
    "INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at, "
    "marked_by_staff_uuid, updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// A NULL parameter matches nothing, so an absent uuid deletes nothing.
constexpr std::string_view DELETE_MARKS_FOR =
    "DELETE FROM sold_out_items WHERE item_uuid = ?1 OR modifier_uuid = ?2";
// The comparison is strict: given the 10th, an "end_of_day" mark of the 9th goes and one of the
// 10th stays, as does a "manual" mark of the 9th.
constexpr std::string_view DELETE_PAST_DAY_MARKS =
    "DELETE FROM sold_out_items WHERE until = 'end_of_day' AND business_date < ?1";

}  // namespace

std::expected<SoldOutItem, db::DbError> sold_out_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  // The types follow the column order of the selects. Three neighbours share one type, so swapping
  // them in a select would still compile and fill the wrong fields.
  auto row = db::read_row<Text, MaybeText, MaybeText, MaybeText, Text, Text, std::int64_t>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, item, variant, modifier, until, date, marked_at] = *row;
  return SoldOutItem{std::move(uuid),  std::move(item), std::move(variant), std::move(modifier),
                     std::move(until), std::move(date), marked_at};
}

std::expected<std::vector<SoldOutItem>, db::DbError> sold_out_items(db::Connection& conn,
                                                                    std::string_view business_date) {
  return repo::query_rows(conn, SELECT_IN_FORCE, sold_out_from_row, business_date);
}

std::expected<std::optional<SoldOutItem>, db::DbError> sold_out_item(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, SELECT_MARK, sold_out_from_row, uuid);
}

std::expected<void, db::DbError> insert_sold_out(db::Connection& conn, const SoldOutItem& mark,
                                                 std::string_view marked_by_staff_uuid, std::int64_t updated_seq) {
  // This must come before the insert: the delete matches by item or option and would otherwise
  // take the new mark away too.
  if (auto cleared = delete_sold_out_for(conn, mark.item_uuid, mark.modifier_uuid); !cleared)
    return std::unexpected(cleared.error());
  return conn.run(INSERT_MARK, mark.uuid, mark.item_uuid, mark.variant_uuid, mark.modifier_uuid, mark.until,
                  mark.business_date, mark.marked_at, marked_by_staff_uuid, updated_seq);
}

std::expected<std::int64_t, db::DbError> delete_sold_out_for(db::Connection& conn,
                                                             const std::optional<std::string>& item_uuid,
                                                             const std::optional<std::string>& modifier_uuid) {
  // A mark matching both uuids counts once; with both absent the answer is 0.
  return conn.execute(DELETE_MARKS_FOR, item_uuid, modifier_uuid);
}

std::expected<std::int64_t, db::DbError> purge_day_sold_out(db::Connection& conn, std::string_view business_date) {
  return conn.execute(DELETE_PAST_DAY_MARKS, business_date);
}

}  // namespace repo::restaurant
