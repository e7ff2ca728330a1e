/*
 * Stores returns, adds up what has come back for each line of a sale, and notes the server's
 * answer to a return. Headers and lines sit in two tables joined by the return's uuid, and a
 * sale's returns are found through the header's original_sale_uuid. Quantities are stored as text
 * and added as whole thousandths.
 */
#include "db/sale_returns.hpp"

#include <tuple>
#include <utility>

#include "db/rows.hpp"
#include "db/sales.hpp"
#include "records/money.hpp"

namespace repo::sales {

// Each line's return_uuid is bound as given and must equal the header's uuid, or returned_lines
// will not find the line under this sale. No transaction is opened here: after an error the header
// and some lines may already be written, so the caller needs one to get all or nothing.
std::expected<void, db::DbError> insert_return(db::Connection& conn, const SaleReturnRow& h,
                                               const std::vector<SaleReturnLineRow>& lines) {
  auto header = conn.execute(
      "INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid,\n"
      "  staff_uuid, approved_by_staff_uuid, reason, refund_cents, tax_cents, refund_method, refund_reference,\n"
      "  exchange_sale_uuid, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      h.uuid, h.original_sale_uuid, h.receipt_number, h.receipt_counter, h.device_seq, h.shift_uuid, h.staff_uuid,
      h.approved_by_staff_uuid, h.reason, h.refund_cents, h.tax_cents, h.refund_method.text(), h.refund_reference,
      h.exchange_sale_uuid, h.created_at);
  if (!header) return std::unexpected(header.error());
  if (lines.empty()) return {};

  auto stmt = conn.prepare(
      "INSERT INTO sale_return_lines (uuid, return_uuid, original_line_uuid, quantity, refund_cents,\n"
      "  discount_cents, tax_cents, stock_quantity, restock)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!stmt) return std::unexpected(stmt.error());
  for (const SaleReturnLineRow& l : lines) {
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    stmt->reset();
    if (auto b = stmt->bind_all(l.uuid, l.return_uuid, l.original_line_uuid,
                                pricing::decimal::quantity_text(l.quantity), l.refund_cents, l.discount_cents,
                                l.tax_cents, pricing::decimal::quantity_text(l.stock_quantity), l.restock);
        !b)
      return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  }
  return {};
}

std::expected<std::map<std::string, ReturnedTotals>, db::DbError> returned_lines(db::Connection& conn,
                                                                                 std::string_view original_sale_uuid) {
  // The COALESCE is needed because the strict integer read below refuses NULL; a line stored
  // without tax counts as 0.
  auto stmt = conn.prepare(
      "SELECT l.original_line_uuid, l.quantity, l.refund_cents, l.discount_cents, COALESCE(l.tax_cents, 0)\n"
      "FROM sale_return_lines l JOIN sale_returns r ON r.uuid = l.return_uuid\n"
      "WHERE r.original_sale_uuid = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, original_sale_uuid); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());

  // Keyed by the original line's uuid. A line with no returns gets no entry, so callers must not
  // expect one with zeros.
  std::map<std::string, ReturnedTotals> totals;
  for (auto& [line_uuid, quantity_text, refund, discount, tax] : *rows) {
    auto quantity = parse_quantity(quantity_text);
    if (!quantity) return std::unexpected(quantity.error());
    ReturnedTotals& t = totals[line_uuid];
    // Returns of 1.500 and 0.250 add up to 1750 thousandths. The chain stops at the first sum that
    // does not fit, and the half-updated totals are then dropped with the map.
    const bool fits = money::add_to(t.quantity.thousandths, quantity->thousandths) &&
                      money::add_to(t.refund_cents, refund) && money::add_to(t.discount_cents, discount) &&
                      money::add_to(t.tax_cents, tax);
    if (!fits)
      return std::unexpected(
          db::DbError::invalid_data("the returns of line " + line_uuid + " add up beyond the largest sum"));
  }
  return totals;
}

std::expected<void, db::DbError> mark_return_synced(db::Connection& conn, std::string_view return_uuid,
                                                    std::int64_t synced_at,
                                                    const std::optional<nlohmann::json>& server_result) {
  // Stays empty without a server result, and the update then clears any result stored earlier.
  std::optional<std::string> text;
  if (server_result) {
    // dump throws on text that is not valid UTF-8; the catch turns that into this function's usual
    // error, and the row stays unmarked.
    try {
      text = server_result->dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(db::DbError::json(e.what()));
    }
  }
  auto changed = conn.execute("UPDATE sale_returns SET synced_at = ?2, server_result = ?3 WHERE uuid = ?1", return_uuid,
                              synced_at, text);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// Looks at headers only, so a return stored without lines counts too.
std::expected<bool, db::DbError> has_returns(db::Connection& conn, std::string_view original_sale_uuid) {
  auto count = repo::query_one_row(
      conn, "SELECT count(*) FROM sale_returns WHERE original_sale_uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, original_sale_uuid);
  if (!count) return std::unexpected(count.error());
  return count->value_or(0) > 0;
}

}  // namespace repo::sales
