/*
 * Reads the lines of a stored sale from parsed JSON, using one table that ties each key to a
 * member of SaleLineRow. The table serves lines given as objects and lines given as arrays of
 * values, so the order of its entries is part of the stored format.
 */
#include "records/sale_line.hpp"

#include "records/record_json.hpp"

template <>
struct json::Table<SaleLineRow> {
  using L = SaleLineRow;
  static constexpr std::string_view name = "struct SaleLineRow";
  // In the array form a value is known only by its place, so a new field belongs at the end and
  // marked json::defaulted; put in the middle, it would shift every later value of the receipts
  // already stored. The first 39 entries are required places and the last four may be missing: an
  // array of 41 values fills everything up to age_confirmed_at and leaves
  // age_confirmed_by_staff_uuid empty and package_items without elements. The two quantities are
  // read by json::LineQuantity, and package_items by PackageItem's own reader.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &L::uuid),
      json::field("sale_uuid", &L::sale_uuid),
      json::field("position", &L::position),
      json::field("item_uuid", &L::item_uuid),
      json::field("variant_uuid", &L::variant_uuid),
      json::field("item_unit_uuid", &L::item_unit_uuid),
      json::field("unit_factor_milli", &L::unit_factor_milli),
      json::field("unit_symbol", &L::unit_symbol),
      json::field("name", &L::name),
      json::field("item_kind", &L::item_kind),
      json::field_as<json::LineQuantity>("quantity", &L::quantity),
      json::field("per_unit", &L::per_unit),
      json::field("unit_price_cents", &L::unit_price_cents),
      json::field("price_cents", &L::price_cents),
      json::field("embedded_price", &L::embedded_price),
      json::field("offer_uuid", &L::offer_uuid),
      json::field("offer_discount_cents", &L::offer_discount_cents),
      json::field("promotion_discount_cents", &L::promotion_discount_cents),
      json::field("staff_discount_cents", &L::staff_discount_cents),
      json::field("reward_discount_cents", &L::reward_discount_cents),
      json::field("discount_reason", &L::discount_reason),
      json::field("charged_cents", &L::charged_cents),
      json::field("sale_discount_share_cents", &L::sale_discount_share_cents),
      json::field("net_cents", &L::net_cents),
      json::field("tax_code", &L::tax_code),
      json::field("tax_rate_basis_points", &L::tax_rate_basis_points),
      json::field("taxable_cents", &L::taxable_cents),
      json::field("tax_cents", &L::tax_cents),
      json::field("tracks_stock", &L::tracks_stock),
      json::field_as<json::LineQuantity>("stock_quantity", &L::stock_quantity),
      json::field("scanned_barcode", &L::scanned_barcode),
      json::field("note", &L::note),
      json::field("membership_covered", &L::membership_covered),
      json::field("membership_uuid", &L::membership_uuid),
      json::field("added_by_reward", &L::added_by_reward),
      json::field("is_custom", &L::is_custom),
      json::field("weight_source", &L::weight_source),
      json::field("scale_reading_uuid", &L::scale_reading_uuid),
      json::field("weight_approved_by_staff_uuid", &L::weight_approved_by_staff_uuid),
      json::field("deposit_for_line_uuid", &L::deposit_for_line_uuid, json::defaulted),
      json::field("age_confirmed_at", &L::age_confirmed_at, json::defaulted),
      json::field("age_confirmed_by_staff_uuid", &L::age_confirmed_by_staff_uuid, json::defaulted),
      json::field_as<json::ReadBy<&PackageItem::from_json>>("package_items", &L::package_items, json::defaulted),
  };
};

// Returns either all the lines or the error, so a caller never has to deal with a partly read
// sale.
std::expected<std::vector<SaleLineRow>, json::Error> SaleLineRow::from_json(const nlohmann::json& lines) {
  return json::from_value<std::vector<SaleLineRow>>(lines);
}
