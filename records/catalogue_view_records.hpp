#pragma once
// What the retail sale screen reads outside a sale: recent sales, the category tree, the item grid and the sale options
// of one item, with their JSON forms (objects in field order, every key written, an absent value as null).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/decimal.hpp"
#include "records/packages.hpp"
#include "records/record_json.hpp"

// One row of the recent-sales list.
struct RecentSale {
  std::string sale_uuid;
  std::string receipt_number;
  std::int64_t sold_at = 0;  // ms since 1970
  std::int64_t total_cents = 0;
  std::string status;  // "completed" or "voided"
  std::optional<std::string> payment_method;
  std::optional<std::string> staff_name;     // none when the seller's row is gone
  std::optional<std::string> customer_name;  // none without a customer or a name
  std::int64_t line_count = 0;               // lines not added by a reward
  bool in_current_shift = false;
  bool synced = false;
  bool has_returns = false;

  bool operator==(const RecentSale&) const = default;
};

// One category with the number of its own active items (items of subcategories not counted).
struct CategoryEntry {
  std::string category_uuid;
  std::optional<std::string> parent_uuid;
  std::string name;
  std::int64_t item_count = 0;

  bool operator==(const CategoryEntry&) const = default;
};

// One entry of a catalogue list.
struct CatalogueListItem {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;  // none for the item itself
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::int64_t price_cents = 0;
  std::optional<std::string> category_name;
  std::optional<std::string> image_url;
  std::optional<std::string> unit_symbol;
  std::optional<pricing::Quantity> available_stock;  // none when unknown
  bool tracks_stock = false;
  bool is_service = false;
  bool age_restricted = false;
  std::vector<PackageItem> package_items;

  bool operator==(const CatalogueListItem&) const = default;
};

// One way to sell an item: its base unit or one of its own units of sale.
struct SaleUnitOption {
  std::optional<std::string> item_unit_uuid;  // none for the base unit
  std::string name;
  std::string symbol;
  std::int64_t factor_milli = 1000;  // base units per unit of sale, in thousandths
  std::int64_t price_cents = 0;
  bool allows_decimals = false;
  bool is_default = false;

  bool operator==(const SaleUnitOption&) const = default;
};

struct VariantOption {
  std::string variant_uuid;
  std::string name;
  std::int64_t price_cents = 0;  // the variant's own, else the item's

  bool operator==(const VariantOption&) const = default;
};

// What the sale screen offers when one item is picked.
struct ItemOptions {
  std::string item_uuid;
  std::string name;
  bool allows_decimals = false;
  bool sold_by_weight = false;
  bool priced_per_kg = false;
  std::vector<SaleUnitOption> units;  // the base unit first
  std::vector<VariantOption> variants;

  bool operator==(const ItemOptions&) const = default;
};

namespace json {

// A list of package items in their own JSON form (the table lives with PackageItem).
struct PackageItemsCodec {
  static constexpr std::string_view wanted = "a sequence";
  static Result read_text(Reader& reader, std::vector<PackageItem>& out);
  static Result read_value(const Value& value, std::vector<PackageItem>& out);
  static void write_text(std::string& out, const std::vector<PackageItem>& items);
  static Value to_value(const std::vector<PackageItem>& items);
};

}  // namespace json

template <>
struct json::Table<RecentSale> {
  static constexpr std::string_view name = "struct RecentSale";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &RecentSale::sale_uuid),
      json::field("receipt_number", &RecentSale::receipt_number),
      json::field("sold_at", &RecentSale::sold_at),
      json::field("total_cents", &RecentSale::total_cents),
      json::field("status", &RecentSale::status),
      json::field("payment_method", &RecentSale::payment_method),
      json::field("staff_name", &RecentSale::staff_name),
      json::field("customer_name", &RecentSale::customer_name),
      json::field("line_count", &RecentSale::line_count),
      json::field("in_current_shift", &RecentSale::in_current_shift),
      json::field("synced", &RecentSale::synced),
      json::field("has_returns", &RecentSale::has_returns),
  };
};

template <>
struct json::Table<CategoryEntry> {
  static constexpr std::string_view name = "struct CategoryEntry";
  static constexpr auto fields = std::tuple{
      json::field("category_uuid", &CategoryEntry::category_uuid),
      json::field("parent_uuid", &CategoryEntry::parent_uuid),
      json::field("name", &CategoryEntry::name),
      json::field("item_count", &CategoryEntry::item_count),
  };
};

template <>
struct json::Table<CatalogueListItem> {
  static constexpr std::string_view name = "struct CatalogueListItem";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &CatalogueListItem::item_uuid),
      json::field("variant_uuid", &CatalogueListItem::variant_uuid),
      json::field("name", &CatalogueListItem::name),
      json::field("sku", &CatalogueListItem::sku),
      json::field("barcode", &CatalogueListItem::barcode),
      json::field("price_cents", &CatalogueListItem::price_cents),
      json::field("category_name", &CatalogueListItem::category_name),
      json::field("image_url", &CatalogueListItem::image_url),
      json::field("unit_symbol", &CatalogueListItem::unit_symbol),
      json::field("available_stock", &CatalogueListItem::available_stock),
      json::field("tracks_stock", &CatalogueListItem::tracks_stock),
      json::field("is_service", &CatalogueListItem::is_service),
      json::field("age_restricted", &CatalogueListItem::age_restricted),
      json::field_as<json::PackageItemsCodec>("package_items", &CatalogueListItem::package_items),
  };
};

template <>
struct json::Table<SaleUnitOption> {
  static constexpr std::string_view name = "struct SaleUnitOption";
  static constexpr auto fields = std::tuple{
      json::field("item_unit_uuid", &SaleUnitOption::item_unit_uuid),
      json::field("name", &SaleUnitOption::name),
      json::field("symbol", &SaleUnitOption::symbol),
      json::field("factor_milli", &SaleUnitOption::factor_milli),
      json::field("price_cents", &SaleUnitOption::price_cents),
      json::field("allows_decimals", &SaleUnitOption::allows_decimals),
      json::field("is_default", &SaleUnitOption::is_default),
  };
};

template <>
struct json::Table<VariantOption> {
  static constexpr std::string_view name = "struct VariantOption";
  static constexpr auto fields = std::tuple{
      json::field("variant_uuid", &VariantOption::variant_uuid),
      json::field("name", &VariantOption::name),
      json::field("price_cents", &VariantOption::price_cents),
  };
};

template <>
struct json::Table<ItemOptions> {
  static constexpr std::string_view name = "struct ItemOptions";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &ItemOptions::item_uuid),
      json::field("name", &ItemOptions::name),
      json::field("allows_decimals", &ItemOptions::allows_decimals),
      json::field("sold_by_weight", &ItemOptions::sold_by_weight),
      json::field("priced_per_kg", &ItemOptions::priced_per_kg),
      json::field("units", &ItemOptions::units),
      json::field("variants", &ItemOptions::variants),
  };
};
