#pragma once
// Finding items: the full-text search behind the cashier's search box, the index rows it reads, and the
// fixed lookups that resolve a scanned or typed code to an item, a variant or a sale unit.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/packages.hpp"

// One row of a search: an item's own row, or one of its variants'.
struct SearchHit {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;  // none for the item's own row
  std::string name;                         // a variant row's holds the item's and the variant's name
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> category_name;
  std::int64_t price_cents = 0;  // the variant's price when it has one, else the item's
  std::optional<std::string> image_url;
  std::optional<std::string> unit_symbol;  // of the item's stock unit
  bool tracks_stock = false;
  std::string kind;  // as stored: "service" or "product"
  bool age_restricted = false;
  std::vector<PackageItem> package_items;

  bool operator==(const SearchHit&) const = default;
};

// What a code resolved to.
struct CodeMatch {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;    // the code is a variant's, or a variant's sale unit's
  std::optional<std::string> item_unit_uuid;  // the code is a sale unit's barcode

  bool operator==(const CodeMatch&) const = default;
};

namespace repo::catalogue {

// The fixed code lookups. Each reads at most one row, the first stored that matches; barcodes and PLU
// codes compare exactly, SKUs without regard to ASCII letter case. Items must be active, and so must
// variants and sale units; a sale unit must also be sellable.
enum class CodeQuery {
  VariantBarcode,
  ItemBarcode,
  UnitBarcode,
  VariantPlu,
  ItemPlu,
  VariantSku,
  ItemSku,
};

inline constexpr CodeQuery VARIANT_BARCODE_QUERY = CodeQuery::VariantBarcode;
inline constexpr CodeQuery ITEM_BARCODE_QUERY = CodeQuery::ItemBarcode;
inline constexpr CodeQuery UNIT_BARCODE_QUERY = CodeQuery::UnitBarcode;

// The full-text expression for what the cashier typed: every word of letters and digits as a quoted
// prefix string, so nothing typed is read as query syntax. None when the text holds no such word.
std::optional<std::string> full_text_query(std::string_view text);

// Active items and their variant rows matching every word of the text as a token prefix, best first
// (bm25, then sort_order, then name), at most limit rows. Text without a letter or digit reads nothing.
std::expected<std::vector<SearchHit>, db::DbError> search(db::Connection& conn, std::string_view text,
                                                          std::uint32_t limit);

// Rewrites the item's index rows: one for the item and one per active variant, none when the item is
// switched off or not held.
std::expected<void, db::DbError> refresh_search_rows(db::Connection& conn, std::string_view item_uuid);

// What an item's index rows are made of, as stored in its row.
struct ItemSearchFields {
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> category_uuid;
  bool is_active = true;
};

// refresh_search_rows for an item whose row was just written with these values, without reading it back.
std::expected<void, db::DbError> refresh_search_rows(db::Connection& conn, std::string_view item_uuid,
                                                     const ItemSearchFields& item);

std::expected<std::optional<CodeMatch>, db::DbError> find_code_match(db::Connection& conn, CodeQuery query,
                                                                     std::string_view code);

// A variant's PLU first, then an item's.
std::expected<std::optional<CodeMatch>, db::DbError> find_by_plu(db::Connection& conn, std::string_view code);

// A variant's SKU first, then an item's.
std::expected<std::optional<CodeMatch>, db::DbError> find_by_sku(db::Connection& conn, std::string_view code);

}  // namespace repo::catalogue
