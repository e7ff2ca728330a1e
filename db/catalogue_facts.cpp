/*
 * Answers single questions about catalogue items with one SELECT each and passes a database error
 * back to the caller unchanged. package_items hands its stored text to parse_package_items, which
 * the full item loader also calls, so both treat unreadable text alike.
 */
#include "db/catalogue_facts.hpp"

#include <utility>

#include "db/rows.hpp"

namespace repo::catalogue {

std::expected<std::vector<DepositItem>, db::DbError> deposit_items(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT uuid, name, price_cents FROM catalogue_items WHERE is_deposit = 1 AND is_active = 1 "
      "ORDER BY sort_order, name");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::rows::read_text_text_integer(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<DepositItem> items;
  items.reserve(rows->size());
  for (auto& [uuid, name, price] : *rows) items.push_back(DepositItem{std::move(uuid), std::move(name), price});
  return items;
}

std::expected<bool, db::DbError> is_age_restricted(db::Connection& conn, std::string_view item_uuid) {
  auto flag = repo::query_one_row(
      conn, "SELECT age_restricted FROM catalogue_items WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, item_uuid);
  if (!flag) return std::unexpected(flag.error());
  // No row counts as 0 and so as unrestricted; a stored value other than 0, even 2, counts as
  // restricted.
  return flag->value_or(0) != 0;
}

std::expected<std::vector<PackageItem>, db::DbError> package_items(db::Connection& conn, std::string_view item_uuid) {
  auto text = repo::query_one_row(
      conn, "SELECT package_items FROM catalogue_items WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, item_uuid);
  if (!text) return std::unexpected(text.error());
  // The outer optional is empty when no row matched; the inner one, passed on below, is empty when
  // the column is NULL.
  if (!*text) return std::vector<PackageItem>{};
  return parse_package_items(**text);
}

std::vector<PackageItem> parse_package_items(const std::optional<std::string>& text) {
  if (!text) return {};
  auto items = PackageItem::from_json_text(*text);
  // A failed parse is not reported: the caller sees the same empty list as for an item without
  // stored text.
  if (!items) return {};
  return std::move(*items);
}

}  // namespace repo::catalogue
