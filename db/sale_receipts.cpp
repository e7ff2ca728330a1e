/*
 * Stores a sale's receipt and reads it back by the sale's uuid. The insert's conflict clause, not
 * a lookup beforehand, keeps the first receipt in place.
 */
#include "db/sale_receipts.hpp"

#include "db/named_columns.hpp"

namespace repo::sales {

std::expected<void, db::DbError> save_receipt(db::Connection& conn, std::string_view sale_uuid,
                                              const StoredReceipt& receipt, std::int64_t created_at) {
  auto saved = conn.execute(
      "INSERT INTO sale_receipts (sale_uuid, blocks, characters_per_line, supports_qr, printed_on_paper, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (sale_uuid) DO NOTHING",
      sale_uuid, receipt.blocks, receipt.characters_per_line, receipt.supports_qr, receipt.printed_on_paper,
      created_at);
  // Success does not tell the caller whether this receipt was stored or an earlier one was kept.
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::expected<std::optional<StoredReceipt>, db::DbError> load_receipt(db::Connection& conn,
                                                                      std::string_view sale_uuid) {
  return query_one_row(
      conn,
      "SELECT blocks, characters_per_line, supports_qr, printed_on_paper FROM sale_receipts WHERE sale_uuid = ?1",
      [](const db::Statement& stmt) -> std::expected<StoredReceipt, db::DbError> {
        StoredReceipt r;
        // Columns are read by name, so these names must match the SELECT list, whose order does
        // not matter.
        db::NamedColumns c(stmt);
        c.read("blocks", r.blocks);
        c.read("characters_per_line", r.characters_per_line);
        c.read("supports_qr", r.supports_qr);
        c.read("printed_on_paper", r.printed_on_paper);
        // The reads above report nothing themselves, so this check must come before the receipt is
        // returned.
        if (c.failure()) return std::unexpected(*c.failure());
        return r;
      },
      sale_uuid);
}

}  // namespace repo::sales
