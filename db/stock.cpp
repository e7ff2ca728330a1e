/*
 * Reads a stock row and adds movements to its local part. Quantities are stored as text and
 * handled in memory as whole thousandths, so level parses them and add_local_delta formats the new
 * sum back. add_local_delta starts from what level returns, and whether a row was found decides
 * between an update and an insert.
 */
#include "db/stock.hpp"

#include "db/rows.hpp"
#include "db/sales.hpp"

namespace repo::stock {

std::expected<std::optional<StockLevel>, db::DbError> level(db::Connection& conn, std::string_view item_uuid,
                                                            const std::optional<std::string>& variant_uuid) {
  // The table marks an item's own row with '' and not NULL, since an = comparison with NULL would
  // never match.
  const std::string variant = variant_uuid.value_or(std::string());
  auto row = repo::query_one_row(
      conn, "SELECT quantity, local_delta FROM stock_levels WHERE item_uuid = ?1 AND variant_uuid = ?2",
      [](const db::Statement& s) { return db::read_row<std::string, std::string>(s); }, item_uuid,
      variant);
  if (!row) return std::unexpected(row.error());
  // No row is a success with an empty optional, which add_local_delta tells apart from an error.
  if (!*row) return std::optional<StockLevel>{};
  const auto& [quantity_text, delta_text] = **row;
  auto quantity = repo::sales::parse_quantity(quantity_text);
  if (!quantity) return std::unexpected(quantity.error());
  auto delta = repo::sales::parse_quantity(delta_text);
  if (!delta) return std::unexpected(delta.error());
  return std::optional<StockLevel>(StockLevel{*quantity, *delta});
}

std::expected<void, db::DbError> add_local_delta(db::Connection& conn, std::string_view item_uuid,
                                                 const std::optional<std::string>& variant_uuid,
                                                 std::int64_t delta_thousandths) {
  auto current = level(conn, item_uuid, variant_uuid);
  if (!current) return std::unexpected(current.error());
  // A missing row counts as no movement so far: a first delta of -500 is stored as -500, a second
  // of 1500 makes it 1000.
  const std::int64_t old_delta = *current ? (*current)->local_delta.thousandths : 0;
  std::int64_t sum = 0;
  // On overflow the builtin leaves the wrapped result in sum, so it has to be put back to the old
  // delta before it is written.
  if (__builtin_add_overflow(old_delta, delta_thousandths, &sum)) sum = old_delta;
  // Must be the same mapping as in level, or the update would miss the row just read.
  const std::string variant = variant_uuid.value_or(std::string());
  const std::string delta = pricing::decimal::quantity_text(pricing::Quantity{sum});
  // The row just read is updated in place; only an item without one gets a row.
  auto written = *current ? conn.execute("UPDATE stock_levels SET local_delta = ?3 WHERE item_uuid = ?1 AND "
                                         "variant_uuid = ?2",
                                         item_uuid, variant, delta)
                          : conn.execute("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, "
                                         "local_delta) VALUES (?1, ?2, '0.000', 0, ?3) "
                                         "ON CONFLICT (item_uuid, variant_uuid) DO UPDATE SET local_delta = "
                                         "excluded.local_delta",
                                         item_uuid, variant, delta);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace repo::stock
