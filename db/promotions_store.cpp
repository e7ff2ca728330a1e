/*
 * Loads the promotions in two passes: first the raw rows, then each definition parsed and overlaid
 * with its row's columns.
 */
#include "db/promotions_store.hpp"

#include "db/rows.hpp"

namespace repo::catalogue {

std::expected<std::vector<Promotion>, db::DbError> load_promotions(db::Connection& conn) {
  // The uuid settles ties, so promotions sharing a sort_order come back in the same order on each
  // load.
  auto stmt = conn.prepare("SELECT definition, sort_order, is_active FROM promotions ORDER BY sort_order, uuid");
  if (!stmt) return std::unexpected(stmt.error());
  // Every row is read, and the statement done, before the first definition is parsed.
  auto rows = db::collect_rows<std::string, std::int64_t, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());

  std::vector<Promotion> promotions;
  promotions.reserve(rows->size());
  for (const auto& [definition, sort_order, is_active] : *rows) {
    auto promotion = Promotion::from_json_text(definition);
    // One unreadable definition costs only its own promotion, so the result may hold fewer entries
    // than there are rows.
    if (!promotion) continue;
    promotion->sort_order = sort_order;
    promotion->is_active = is_active != 0;
    promotions.push_back(std::move(*promotion));
  }
  return promotions;
}

}  // namespace repo::catalogue
