/*
 * Stores, lists and takes back parked carts, with the cart held as JSON text in one column. The
 * listing and the taking share parked_from_row, so both read a row alike. Taking deletes the row
 * only after it was read and mapped, so a row that fails to map stays in the table.
 */
#include "db/parked_sales.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "records/bounded_json.hpp"

namespace repo::sales {

namespace {

std::expected<ParkedSale, db::DbError> parked_from_row(const db::Statement& stmt) {
  ParkedSale p;
  db::NamedColumns c(stmt);
  c.read("uuid", p.uuid);
  c.read("label", p.label);
  std::string cart;
  c.read("cart", cart);
  c.read("staff_uuid", p.staff_uuid);
  c.read("shift_uuid", p.shift_uuid);
  c.read("catalogue_seq", p.catalogue_seq);
  c.read("created_at", p.created_at);
  // The reader keeps a failure until asked, so this one check covers all the columns read above.
  if (c.failure()) return std::unexpected(*c.failure());
  auto parsed = json::parse_value(cart);
  p.cart = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  return p;
}

}  // namespace

std::expected<void, db::DbError> park_sale(db::Connection& conn, const ParkedSale& p) {
  std::string cart;
  try {
    // dump throws on text that is not valid UTF-8; caught here, it becomes an ordinary error
    // result.
    cart = p.cart.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  auto changed = conn.execute(
      "INSERT INTO parked_sales (uuid, label, cart, staff_uuid, shift_uuid, catalogue_seq, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      p.uuid, p.label, cart, p.staff_uuid, p.shift_uuid, p.catalogue_seq, p.created_at);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::expected<std::vector<ParkedSale>, db::DbError> parked_sales(db::Connection& conn) {
  return repo::query_rows(conn, "SELECT * FROM parked_sales ORDER BY created_at", parked_from_row);
}

std::expected<std::optional<ParkedSale>, db::DbError> take_parked_sale(db::Connection& conn, std::string_view uuid) {
  auto parked = repo::query_one_row(conn, "SELECT * FROM parked_sales WHERE uuid = ?1", parked_from_row, uuid);
  // Leaves on a read error and on a missing row alike, so the delete runs only for a row in hand.
  if (!parked || !*parked) return parked;
  if (auto deleted = conn.execute("DELETE FROM parked_sales WHERE uuid = ?1", uuid); !deleted)
    return std::unexpected(deleted.error());
  return parked;
}

}  // namespace repo::sales
