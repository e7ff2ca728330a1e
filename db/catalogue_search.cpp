#include "db/catalogue_search.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

#include "db/catalogue_facts.hpp"
#include "db/rows.hpp"
#include "db/sql_places.hpp"
#include "records/alphanumeric_words.hpp"

namespace repo::catalogue {
namespace {

using OptText = std::optional<std::string>;

// A short prefix matches a large share of the catalogue, and a reader starts with no page cached after every
// write (the open sale is saved on each change of the cart), so the ranking reads as little as it can: the
// score of every match comes from the index and its row sizes alone; the item's sort_order and the row's
// name, which only break ties, are read for the best scores until the limit is filled, a batch of rows at a
// time; the hit's other columns for the rows kept, the item found by the rowid the tie-break read. Rows are
// read back by rowid from the index's own row table (catalogue_search_content: id, then the columns in
// order as c0 to c5), which reaches a row without opening a full-text cursor.
constexpr std::string_view kScoreSql =
    "SELECT rowid, bm25(catalogue_search) FROM catalogue_search WHERE catalogue_search MATCH ?1";
// Up to this many rows' tie-breakers in one statement; places left over are bound to NULL, which matches none.
constexpr std::size_t kTieBreakBatch = 50;
const std::string& tie_break_sql() {
  static const std::string sql =
      "SELECT c.id, r.sort_order, c.c2, r.rowid FROM catalogue_search_content c "
      "JOIN catalogue_items r ON r.uuid = c.c0 AND r.is_active = 1 WHERE c.id IN " +
      db::numbered_places(kTieBreakBatch);
  return sql;
}
constexpr std::string_view kHitSql =
    "SELECT s.c0, s.c1, s.c2, s.c3, s.c4, s.c5, "
    "COALESCE(v.price_cents, i.price_cents), i.image_url, u.symbol, i.tracks_stock, i.kind, i.age_restricted, "
    "i.package_items "
    "FROM catalogue_search_content s "
    "JOIN catalogue_items i ON i.rowid = ?2 "
    "LEFT JOIN catalogue_variants v ON v.uuid = NULLIF(s.c1, '') "
    "LEFT JOIN units u ON u.uuid = i.stock_unit_uuid "
    "WHERE s.id = ?1";

struct Scored {
  std::int64_t row;
  double score;
};

struct Ranked {
  double score;
  std::int64_t sort_order;
  std::string name;
  std::int64_t row;
  std::int64_t item_row;  // the item's rowid
};

struct TieBreak {
  std::int64_t row;
  std::int64_t sort_order;
  std::string name;
  std::int64_t item_row;
};

// The tie-breakers of the rows of an active item among `rows`, by rowid.
std::expected<std::vector<TieBreak>, db::DbError> tie_breaks(db::Statement& stmt, std::span<const Scored> rows) {
  stmt.reset();
  for (std::size_t k = 0; k < kTieBreakBatch; ++k) {
    auto bound = k < rows.size() ? stmt.bind(static_cast<int>(k + 1), rows[k].row)
                                 : stmt.bind(static_cast<int>(k + 1), nullptr);
    if (!bound) return std::unexpected(bound.error());
  }
  std::vector<TieBreak> found;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    found.push_back({stmt.integer(0), stmt.integer(1), stmt.text(2), stmt.integer(3)});
  }
  std::sort(found.begin(), found.end(), [](const TieBreak& a, const TieBreak& b) { return a.row < b.row; });
  return found;
}

// The best rows of an active item, in the search's order, at most `limit`.
std::expected<std::vector<Ranked>, db::DbError> ranked_rows(db::Connection& conn, const std::string& query,
                                                            std::uint32_t limit) {
  std::vector<Scored> scored;
  {
    auto stmt = conn.prepare(kScoreSql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(query); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      scored.push_back({stmt->integer(0), stmt->real(1)});
    }
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });

  auto tie_break = conn.prepare(tie_break_sql());
  if (!tie_break) return std::unexpected(tie_break.error());
  std::vector<Ranked> ranked;
  // Whole groups of equal scores, so that the last group's order is settled by sort_order and name.
  for (std::size_t i = 0; i < scored.size() && ranked.size() < limit;) {
    const double score = scored[i].score;
    std::size_t end = i;
    while (end < scored.size() && !(score < scored[end].score)) ++end;
    for (; i < end; i += std::min(kTieBreakBatch, end - i)) {
      const std::span<const Scored> batch(scored.data() + i, std::min(kTieBreakBatch, end - i));
      auto found = tie_breaks(*tie_break, batch);
      if (!found) return std::unexpected(found.error());
      // In the order of the scores, as one row at a time would give them.
      for (const Scored& row : batch) {
        auto at = std::lower_bound(found->begin(), found->end(), row.row,
                                   [](const TieBreak& t, std::int64_t r) { return t.row < r; });
        if (at != found->end() && at->row == row.row)
          ranked.push_back({score, at->sort_order, std::move(at->name), row.row, at->item_row});
      }
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.score, a.sort_order, a.name) < std::tie(b.score, b.sort_order, b.name);
  });
  if (ranked.size() > limit) ranked.resize(limit);
  return ranked;
}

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

namespace {

std::expected<std::vector<SearchHit>, db::DbError> read_hits(db::Connection& conn, const std::string& query,
                                                             std::uint32_t limit) {
  auto ranked = ranked_rows(conn, query, limit);
  if (!ranked) return std::unexpected(ranked.error());
  auto stmt = conn.prepare(kHitSql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<SearchHit> hits;
  hits.reserve(ranked->size());
  for (const Ranked& r : *ranked) {
    stmt->reset();
    if (auto b = stmt->bind_all(r.row, r.item_row); !b) return std::unexpected(b.error());
    auto rows = db::collect_rows<std::string, OptText, std::string, OptText, OptText, OptText, std::int64_t, OptText,
                                 OptText, std::int64_t, std::string, std::int64_t, std::string>(*stmt);
    if (!rows) return std::unexpected(rows.error());
    for (auto& [item, variant, name, sku, barcode, category, price, image, symbol, tracks, kind, age, packages] :
         *rows) {
      if (variant && variant->empty()) variant.reset();
      hits.push_back(SearchHit{std::move(item), std::move(variant), std::move(name), std::move(sku),
                               std::move(barcode), std::move(category), price, std::move(image), std::move(symbol),
                               tracks != 0, std::move(kind), age != 0, parse_package_items(packages)});
    }
  }
  return hits;
}

}  // namespace

std::expected<std::vector<SearchHit>, db::DbError> search(db::Connection& conn, std::string_view text,
                                                          std::uint32_t limit) {
  const auto query = full_text_query(text);
  if (!query) return std::vector<SearchHit>{};
  // The ranking and the rows it keeps come from one snapshot of the store.
  if (conn.in_transaction()) return read_hits(conn, *query, limit);
  if (auto begun = conn.execute_batch("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  auto hits = read_hits(conn, *query, limit);
  auto ended = conn.execute_batch(hits ? "COMMIT" : "ROLLBACK");
  if (hits && !ended) return std::unexpected(ended.error());
  return hits;
}

// An item's rows are found through catalogue_search_owners (an FTS5 table has no index on item_uuid), and
// new rows take the next rowid after every row held, so a page of new items is written in ascending rowid
// order: the full-text index flushes its pending terms whenever a row comes in below the last one.
//
// Rows already stored as they should be are kept: when the stored rows are the leading rows of the new
// list (an item met again unchanged, or a variant added after its item), only the missing ones are
// added; otherwise all are deleted and written again. Each row deleted from the index costs as much as
// one written.
namespace {

// The rows of the item as stored, or none when it is missing; `item` none means missing.
std::expected<void, db::DbError> write_search_rows(db::Connection& conn, std::string_view item_uuid,
                                                   const std::optional<ItemSearchFields>& item) {
  using Row = std::tuple<OptText, std::string, OptText, OptText, OptText>;  // variant, name, sku, barcode, category

  std::vector<std::int64_t> stored_ids;
  std::vector<Row> stored;
  {
    auto stmt = conn.prepare(
        "SELECT o.row_id, s.c1, s.c2, s.c3, s.c4, s.c5 "
        "FROM catalogue_search_owners o JOIN catalogue_search_content s ON s.id = o.row_id "
        "WHERE o.item_uuid = ?1 ORDER BY o.row_id");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(item_uuid); !b) return std::unexpected(b.error());
    auto rows = db::collect_rows<std::int64_t, OptText, std::string, OptText, OptText, OptText>(*stmt);
    if (!rows) return std::unexpected(rows.error());
    for (auto& [id, variant, name, sku, barcode, category] : *rows) {
      stored_ids.push_back(id);
      stored.emplace_back(std::move(variant), std::move(name), std::move(sku), std::move(barcode),
                          std::move(category));
    }
  }
  auto delete_stored = [&]() -> std::expected<void, db::DbError> {
    // One row at a time: the full-text table looks rows up by rowid only for an equality.
    for (const std::int64_t id : stored_ids)
      if (auto r = conn.run("DELETE FROM catalogue_search WHERE rowid = ?1", id); !r) return r;
    if (stored_ids.empty()) return {};
    return conn.run("DELETE FROM catalogue_search_owners WHERE item_uuid = ?1", item_uuid);
  };

  if (!item || !item->is_active) return delete_stored();
  const auto& [name, sku, barcode, category_uuid, active] = *item;

  OptText category_name;
  if (category_uuid) {
    auto found = repo::query_one_row(
        conn, "SELECT name FROM catalogue_categories WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, *category_uuid);
    if (!found) return std::unexpected(found.error());
    category_name = std::move(*found);
  }

  auto variants = [&]() -> std::expected<std::vector<std::tuple<std::string, std::string, OptText, OptText>>,
                                         db::DbError> {
    auto stmt = conn.prepare(
        "SELECT uuid, name, sku, barcode FROM catalogue_variants WHERE item_uuid = ?1 AND is_active = 1 "
        "ORDER BY rowid");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(item_uuid); !b) return std::unexpected(b.error());
    return db::collect_rows<std::string, std::string, OptText, OptText>(*stmt);
  }();
  if (!variants) return std::unexpected(variants.error());

  std::vector<Row> wanted;
  wanted.reserve(variants->size() + 1);
  wanted.emplace_back(std::string(), name, sku, barcode, category_name);
  for (auto& [variant_uuid, variant_name, variant_sku, variant_barcode] : *variants)
    wanted.emplace_back(std::move(variant_uuid), name + " " + variant_name, std::move(variant_sku),
                        std::move(variant_barcode), category_name);

  std::size_t kept = stored.size();
  if (kept > wanted.size() || !std::equal(stored.begin(), stored.end(), wanted.begin())) {
    if (auto d = delete_stored(); !d) return d;
    kept = 0;
  }

  for (std::size_t i = kept; i < wanted.size(); ++i) {
    const auto& [variant_uuid, row_name, row_sku, row_barcode, row_category] = wanted[i];
    if (auto r = conn.run("INSERT INTO catalogue_search_owners (item_uuid) VALUES (?1)", item_uuid); !r) return r;
    if (auto r = conn.run(
            "INSERT INTO catalogue_search (rowid, item_uuid, variant_uuid, name, sku, barcode, category_name) "
            "VALUES (last_insert_rowid(), ?1, ?2, ?3, ?4, ?5, ?6)",
            item_uuid, variant_uuid, row_name, row_sku, row_barcode, row_category);
        !r)
      return r;
  }
  return {};
}

}  // namespace

std::expected<void, db::DbError> refresh_search_rows(db::Connection& conn, std::string_view item_uuid) {
  auto item = repo::query_one_row(
      conn, "SELECT name, sku, barcode, category_uuid, is_active FROM catalogue_items WHERE uuid = ?1",
      [](const db::Statement& s) -> std::expected<ItemSearchFields, db::DbError> {
        auto row = db::read_row<std::string, OptText, OptText, OptText, std::int64_t>(s);
        if (!row) return std::unexpected(row.error());
        auto& [name, sku, barcode, category_uuid, active] = *row;
        return ItemSearchFields{std::move(name), std::move(sku), std::move(barcode), std::move(category_uuid),
                                active != 0};
      },
      item_uuid);
  if (!item) return std::unexpected(item.error());
  return write_search_rows(conn, item_uuid, *item);
}

std::expected<void, db::DbError> refresh_search_rows(db::Connection& conn, std::string_view item_uuid,
                                                     const ItemSearchFields& item) {
  return write_search_rows(conn, item_uuid, item);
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
