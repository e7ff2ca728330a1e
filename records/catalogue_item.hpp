#pragma once
// Catalogue items as the till prices and sells them: an item with its variants, its sale units and the
// unit its stock is counted in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalogue_values.hpp"
#include "records/packages.hpp"
#include "records/pricing_values.hpp"

// A unit of measure.
struct Unit {
  std::string uuid;
  std::string name;
  std::string symbol;
  bool allows_decimals = false;

  bool operator==(const Unit&) const = default;
};

struct CatalogueVariant {
  std::string uuid;
  std::string name;
  std::optional<std::int64_t> price_cents;  // none: the item's price
  std::optional<pricing::tax::TaxType> tax_type;
  bool is_active = false;

  bool operator==(const CatalogueVariant&) const = default;
};

// A unit an item is sold or scanned in (a pack, a case), sized in the item's base unit.
struct ItemUnit {
  std::string uuid;
  std::optional<std::string> variant_uuid;
  std::int64_t factor_milli = 0;  // a case of 24: 24000
  std::optional<std::int64_t> price_cents;
  bool can_sell = false;
  Unit unit;

  bool operator==(const ItemUnit&) const = default;
};

struct CatalogueItem {
  std::string uuid;
  pricing::catalogue::ItemKind kind;
  std::string name;
  std::int64_t price_cents = 0;
  pricing::catalogue::PricingType pricing_type;
  std::optional<pricing::catalogue::PriceUnit> price_unit;
  std::optional<std::int64_t> max_price_cents;
  std::optional<std::int64_t> min_charge_cents;
  std::optional<pricing::tax::TaxType> tax_type;
  bool is_active = false;
  bool is_custom = false;
  bool tracks_stock = false;
  std::optional<std::string> sku;
  std::optional<Unit> stock_unit;
  bool age_restricted = false;
  bool is_deposit = false;
  std::optional<std::string> deposit_item_uuid;
  std::int64_t deposit_quantity = 1;  // at least 1
  std::vector<PackageItem> package_items;
  std::vector<CatalogueVariant> variants;  // switched-off ones included, in stored order
  std::vector<ItemUnit> units;             // active sale units whose unit exists, by position

  // The first of that uuid, in stored order; none otherwise.
  const CatalogueVariant* variant(std::string_view uuid) const;
  const ItemUnit* unit(std::string_view uuid) const;

  bool operator==(const CatalogueItem&) const = default;
};

namespace pricing::catalogue {
using ::CatalogueItem;
using ::CatalogueVariant;
using ::ItemUnit;
using ::Unit;
}  // namespace pricing::catalogue
