#pragma once
// What a scanned or typed code stands for: an item, one of its variants or sale units, or a scale label
// carrying a weight or a price. Reads the local catalogue only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.hpp"
#include "db/catalogue_scale_formats.hpp"
#include "db/catalogue_search.hpp"
#include "db/sqlite.hpp"
#include "records/catalogue_item.hpp"
#include "records/decimal.hpp"

namespace catalogue_ops {

namespace code_lookups {

// A sellable match.
struct Item {
  static constexpr std::string_view tag = "item";
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> item_unit_uuid;
  std::string name;  // a variant's: "<item name> <variant name>"
  std::int64_t unit_price_cents = 0;
  std::optional<pricing::Quantity> quantity;       // scale labels only
  std::optional<std::int64_t> embedded_price_cents;  // price labels only
  std::string scanned_barcode;                       // trimmed
  // "variant_barcode", "item_barcode", "unit_barcode", "scale_weight", "scale_price", "plu" or "sku"
  std::string matched_by;
  bool age_restricted = false;

  bool operator==(const Item&) const = default;
};

// A weight label for an item that is not sold by weight.
struct NotSoldByWeight {
  static constexpr std::string_view tag = "not_sold_by_weight";
  std::string code;
  std::string item_uuid;

  bool operator==(const NotSoldByWeight&) const = default;
};

struct NotFound {
  static constexpr std::string_view tag = "not_found";
  std::string code;

  bool operator==(const NotFound&) const = default;
};

// Thirteen digits whose check digit is wrong.
struct BadCheckDigit {
  static constexpr std::string_view tag = "bad_check_digit";
  std::string code;

  bool operator==(const BadCheckDigit&) const = default;
};

}  // namespace code_lookups

struct CodeLookup {
  using Item = code_lookups::Item;
  using NotSoldByWeight = code_lookups::NotSoldByWeight;
  using NotFound = code_lookups::NotFound;
  using BadCheckDigit = code_lookups::BadCheckDigit;

  std::variant<Item, NotSoldByWeight, NotFound, BadCheckDigit> match;

  // One object: "match" names the outcome, its members follow in field order.
  std::string to_json() const;

  bool operator==(const CodeLookup&) const = default;
};

// In order: variant, item and sale-unit barcodes, scale labels, PLU, SKU. The empty text reads nothing.
std::expected<CodeLookup, errors::PosError> resolve_code(db::Connection& conn, std::string_view scanned);

// The item outcome of a barcode, PLU or SKU hit on the trimmed code.
std::expected<CodeLookup, errors::PosError> code_match(db::Connection& conn, std::string_view code,
                                                       const CodeMatch& hit, std::string_view matched_by);

// The name and the price of one of what is sold: the item, its variant, or a sale unit of either. A
// variant or unit the item does not have is passed over.
std::pair<std::string, std::int64_t> name_and_price(const CatalogueItem& item,
                                                    const std::optional<std::string>& variant_uuid,
                                                    const std::optional<std::string>& item_unit_uuid);

// not_found {item uuid} when the item is gone.
std::expected<CatalogueItem, errors::PosError> load_item(db::Connection& conn, std::string_view item_uuid);

// The active formats whose lengths, value type and decimals can be read; the others are passed over.
std::expected<std::vector<ScaleBarcodeFormat>, errors::PosError> usable_scale_formats(db::Connection& conn);

}  // namespace catalogue_ops
