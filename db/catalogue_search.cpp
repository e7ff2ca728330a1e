#include "db/catalogue_search.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "db/catalogue_facts.hpp"
#include "db/rows.hpp"
#include "records/alphanumeric_words.hpp"

namespace repo::catalogue {
namespace {

using OptText = std::optional<std::string>;

constexpr std::string_view kSearchSql =
    "SELECT s.item_uuid, s.variant_uuid, s.name, s.sku, s.barcode, s.category_name, "
    "COALESCE(v.price_cents, i.price_cents), i.image_url, u.symbol, i.tracks_stock, i.kind, i.age_restricted, "
    "i.package_items "
    "FROM catalogue_search s "
    "JOIN catalogue_items i ON i.uuid = s.item_uuid AND i.is_active = 1 "
    "LEFT JOIN catalogue_variants v ON v.uuid = NULLIF(s.variant_uuid, '') "
    "LEFT JOIN units u ON u.uuid = i.stock_unit_uuid "
    "WHERE catalogue_search MATCH ?1 "
    "ORDER BY bm25(catalogue_search), i.sort_order, s.name "
    "LIMIT ?2";

std::string_view code_query_sql(CodeQuery query) {
  switch (query) {
    case CodeQuery::VariantBarcode:
      return "SELECT v.item_uuid, v.uuid, NULL FROM catalogue_variants v "
             "JOIN catalogue_items i ON i.uuid = v.item_uuid AND i.is_active = 1 "
             "WHERE v.barcode = ?1 AND v.is_active = 1 LIMIT 1";
    case CodeQuery::ItemBarcode:
      return "SELECT uuid, NULL, NULL FROM catalogue_items WHERE barcode = ?1 AND is_active = 1 LIMIT 1";
    case CodeQuery::UnitBarcode:
      return "SELECT iu.item_uuid, iu.variant_uuid, iu.uuid FROM catalogue_item_units iu "
             "JOIN catalogue_items i ON i.uuid = iu.item_uuid AND i.is_active = 1 "
             "WHERE iu.barcode = ?1 AND iu.is_active = 1 AND iu.can_sell = 1 LIMIT 1";
    case CodeQuery::VariantPlu:
      return "SELECT v.item_uuid, v.uuid, NULL FROM catalogue_variants v "
             "JOIN catalogue_items i ON i.uuid = v.item_uuid AND i.is_active = 1 "
             "WHERE v.plu_code = ?1 AND v.is_active = 1 LIMIT 1";
    case CodeQuery::ItemPlu:
      return "SELECT uuid, NULL, NULL FROM catalogue_items WHERE plu_code = ?1 AND is_active = 1 LIMIT 1";
    case CodeQuery::VariantSku:
      return "SELECT v.item_uuid, v.uuid, NULL FROM catalogue_variants v "
             "JOIN catalogue_items i ON i.uuid = v.item_uuid AND i.is_active = 1 "
             "WHERE v.sku = ?1 COLLATE NOCASE AND v.is_active = 1 LIMIT 1";
    case CodeQuery::ItemSku:
      return "SELECT uuid, NULL, NULL FROM catalogue_items WHERE sku = ?1 COLLATE NOCASE AND is_active = 1 LIMIT 1";
  }
  return {};
}

std::expected<std::optional<CodeMatch>, db::DbError> first_match(db::Connection& conn, CodeQuery first,
                                                                 CodeQuery then, std::string_view code) {
  auto match = find_code_match(conn, first, code);
  if (!match || *match) return match;
  return find_code_match(conn, then, code);
}

}  // namespace

std::optional<std::string> full_text_query(std::string_view text) {
  std::string query;
  for (std::string_view word : utf8::alphanumeric_words(text)) {
    std::string piece(word);
    std::erase(piece, '"');
    if (!query.empty()) query += ' ';
    query += '"';
    query += piece;
    query += "\"*";
  }
  if (query.empty()) return std::nullopt;
  return query;
}

std::expected<std::vector<SearchHit>, db::DbError> search(db::Connection& conn, std::string_view text,
                                                          std::uint32_t limit) {
  const auto query = full_text_query(text);
  if (!query) return std::vector<SearchHit>{};
  auto stmt = conn.prepare(kSearchSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(*query, std::int64_t{limit}); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, OptText, std::string, OptText, OptText, OptText, std::int64_t, OptText,
                               OptText, std::int64_t, std::string, std::int64_t, std::string>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<SearchHit> hits;
  hits.reserve(rows->size());
  for (auto& [item, variant, name, sku, barcode, category, price, image, symbol, tracks, kind, age, packages] : *rows) {
    if (variant && variant->empty()) variant.reset();
    hits.push_back(SearchHit{std::move(item), std::move(variant), std::move(name), std::move(sku), std::move(barcode),
                             std::move(category), price, std::move(image), std::move(symbol), tracks != 0,
                             std::move(kind), age != 0, parse_package_items(packages)});
  }
  return hits;
}

SearchRowSpan search_row_span(std::string_view item_uuid) {
  // FNV-1a: fixed across builds and machines, so the rows of a stored index stay findable.
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : item_uuid) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  auto first = static_cast<std::int64_t>(hash & 0x7FFF'FFFF'FFFF'0000ULL);
  if (first == 0) first = 0x1'0000;
  return {first, first + 0xFFFF};
}

// An item's rows live in the rowid span of its uuid, so rewriting them never scans the whole index (an
// FTS5 table has no index on item_uuid). Two items whose spans coincide share it: the delete also
// compares the uuid, and new rows take the next free rowid of the span.
std::expected<void, db::DbError> refresh_search_rows(db::Connection& conn, std::string_view item_uuid) {
  const SearchRowSpan span = search_row_span(item_uuid);
  if (auto d = conn.run("DELETE FROM catalogue_search WHERE rowid BETWEEN ?2 AND ?3 AND item_uuid = ?1", item_uuid,
                        span.first, span.last);
      !d)
    return d;

  auto item = repo::query_one_row(
      conn, "SELECT name, sku, barcode, category_uuid, is_active FROM catalogue_items WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_row<std::string, OptText, OptText, OptText, std::int64_t>(s); },
      item_uuid);
  if (!item) return std::unexpected(item.error());
  if (!*item) return {};
  const auto& [name, sku, barcode, category_uuid, active] = **item;
  if (active == 0) return {};

  OptText category_name;
  if (category_uuid) {
    auto found = repo::query_one_row(
        conn, "SELECT name FROM catalogue_categories WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, *category_uuid);
    if (!found) return std::unexpected(found.error());
    category_name = std::move(*found);
  }

  auto stmt = conn.prepare(
      "SELECT uuid, name, sku, barcode FROM catalogue_variants WHERE item_uuid = ?1 AND is_active = 1 ORDER BY rowid");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(item_uuid); !b) return std::unexpected(b.error());
  auto variants = db::collect_rows<std::string, std::string, OptText, OptText>(*stmt);
  if (!variants) return std::unexpected(variants.error());

  // Each row takes the next free rowid of the span; a full span (65536 rows, which real items never
  // reach) leaves the rowid to SQLite.
  constexpr std::string_view insert =
      "INSERT INTO catalogue_search (rowid, item_uuid, variant_uuid, name, sku, barcode, category_name) "
      "VALUES ((SELECT CASE WHEN max(rowid) IS NULL THEN ?1 WHEN max(rowid) < ?2 THEN max(rowid) + 1 END "
      "FROM catalogue_search WHERE rowid BETWEEN ?1 AND ?2), ?3, ?4, ?5, ?6, ?7, ?8)";
  if (auto r = conn.run(insert, span.first, span.last, item_uuid, std::string_view(""), name, sku, barcode,
                        category_name);
      !r)
    return r;
  for (const auto& [variant_uuid, variant_name, variant_sku, variant_barcode] : *variants) {
    const std::string row_name = name + " " + variant_name;
    if (auto r = conn.run(insert, span.first, span.last, item_uuid, variant_uuid, row_name, variant_sku,
                          variant_barcode, category_name);
        !r)
      return r;
  }
  return {};
}

std::expected<std::optional<CodeMatch>, db::DbError> find_code_match(db::Connection& conn, CodeQuery query,
                                                                     std::string_view code) {
  return repo::query_one_row(
      conn, code_query_sql(query),
      [](const db::Statement& s) -> std::expected<CodeMatch, db::DbError> {
        auto row = db::read_row<std::string, OptText, OptText>(s);
        if (!row) return std::unexpected(row.error());
        auto& [item, variant, unit] = *row;
        return CodeMatch{std::move(item), std::move(variant), std::move(unit)};
      },
      code);
}

std::expected<std::optional<CodeMatch>, db::DbError> find_by_plu(db::Connection& conn, std::string_view code) {
  return first_match(conn, CodeQuery::VariantPlu, CodeQuery::ItemPlu, code);
}

std::expected<std::optional<CodeMatch>, db::DbError> find_by_sku(db::Connection& conn, std::string_view code) {
  return first_match(conn, CodeQuery::VariantSku, CodeQuery::ItemSku, code);
}

}  // namespace repo::catalogue
