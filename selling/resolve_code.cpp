/*
 * Turns a scanned or typed code into a catalogue item with name and price. The kinds of code are
 * tried in a fixed order, and the first that fits decides the answer: registered barcodes, scale
 * labels, PLU, then SKU. Plain matches and scale labels both load the item and take their price
 * from name_and_price. A code that leads nowhere is an ordinary CodeLookup answer, while an error
 * means that a database call failed or that a matched item could not be loaded.
 */
#include "selling/resolve_code.hpp"

#include <limits>
#include <utility>

#include "core/db_errors.hpp"
#include "db/catalogue_items.hpp"
#include "devices/scale_barcode.hpp"
#include "records/try.hpp"
#include "selling/weight_unit.hpp"

namespace catalogue_ops {

namespace {

using repo::catalogue::CodeQuery;

constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();

// The result is a view into the caller's text and lives only as long as that text. Input of
// nothing but blanks gives an empty view, and "42\r\n" gives "42".
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool is_thirteen_digits(std::string_view code) {
  if (code.size() != 13) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Values outside the 64-bit range stick to its nearest end instead of wrapping round.
std::int64_t clamped(__int128 value) {
  if (value > INT64_MAX_VALUE) return INT64_MAX_VALUE;
  if (value < INT64_MIN_VALUE) return INT64_MIN_VALUE;
  return static_cast<std::int64_t>(value);
}

// price × factor_milli ÷ 1000, rounded half away from zero.
std::int64_t unit_price(std::int64_t price_cents, std::int64_t factor_milli) {
  const __int128 product = static_cast<__int128>(price_cents) * factor_milli;
  // Integer division cuts towards zero, so the half must carry the product's sign. 199 × 1500 =
  // 298500, plus 500 is 299000, giving 299; with -199 it gives -299.
  const __int128 half = product < 0 ? -500 : 500;
  return clamped((product + half) / 1000);
}

CodeLookup not_found(std::string_view code) { return CodeLookup{CodeLookup::NotFound{std::string(code)}}; }

// A scale label's item code as a PLU: as printed, then without its leading zeros.
std::expected<std::optional<CodeMatch>, db::DbError> find_label_item(db::Connection& conn,
                                                                     const scale_barcode::ScaleBarcode& label) {
  auto hit = repo::catalogue::find_by_plu(conn, label.item_code);
  // Stops on a database error, on a hit, or when trimming changes nothing and a second query would
  // only repeat the first. A label code "00042" is looked up as "00042" and then as "42".
  if (!hit || *hit || label.item_code_trimmed == label.item_code) return hit;
  return repo::catalogue::find_by_plu(conn, label.item_code_trimmed);
}

std::expected<CodeLookup, errors::PosError> scale_label(db::Connection& conn, std::string_view code,
                                                        const scale_barcode::ScaleBarcode& label) {
  VORLEK_TRY_AS(const std::optional<CodeMatch> hit, find_label_item(conn, label), errors::from_db);
  if (!hit) return not_found(code);
  VORLEK_TRY(const CatalogueItem item, load_item(conn, hit->item_uuid));
  // No item unit is passed, so the price is the variant's or the item's own.
  auto [name, price] = name_and_price(item, hit->variant_uuid, std::nullopt);

  CodeLookup::Item match{
      .item_uuid = item.uuid,
      .variant_uuid = hit->variant_uuid,
      .item_unit_uuid = std::nullopt,
      .name = std::move(name),
      .unit_price_cents = price,
      .quantity = std::nullopt,
      .embedded_price_cents = std::nullopt,
      .scanned_barcode = std::string(code),
      .matched_by = "",
      .age_restricted = item.age_restricted,
  };
  if (label.value_type == scale_barcode::ValueType::Price) {
    // The weight is worked back from the printed price and the unit price. When that yields
    // nothing, the quantity stays empty and the printed price is still reported.
    if (auto grams = scale_barcode::grams_from_price(label.value, price)) match.quantity = pricing::Quantity{*grams};
    match.embedded_price_cents = label.value;
    match.matched_by = "scale_price";
    return CodeLookup{std::move(match)};
  }
  const auto unit = weight_unit(item);
  // A weight label on an item without a weight unit gets its own answer, which names the item,
  // rather than NotFound.
  if (!unit) return CodeLookup{CodeLookup::NotSoldByWeight{std::string(code), item.uuid}};
  // A quantity counts thousandths: of a kilogram (one gram each) or of a gram.
  const std::int64_t thousandths =
      *unit == WeightUnit::Grams ? clamped(static_cast<__int128>(label.value) * 1000) : label.value;
  // A label value of 750 becomes 750 thousandths (0.750 kg) for an item sold by the kilogram, and
  // 750000 thousandths (750 g) for one sold by the gram.
  match.quantity = pricing::Quantity{thousandths};
  match.matched_by = "scale_weight";
  return CodeLookup{std::move(match)};
}

}  // namespace

std::expected<CodeLookup, errors::PosError> resolve_code(db::Connection& conn, std::string_view scanned) {
  const std::string_view code = trim(scanned);
  if (code.empty()) return not_found(code);

  constexpr std::pair<CodeQuery, std::string_view> barcode_queries[] = {
      {CodeQuery::VariantBarcode, "variant_barcode"},
      {CodeQuery::ItemBarcode, "item_barcode"},
      {CodeQuery::UnitBarcode, "unit_barcode"},
  };
  // Registered barcodes come before scale formats, so a code stored in the catalogue is found even
  // if it also has the shape of a scale label.
  for (const auto& [query, matched_by] : barcode_queries) {
    VORLEK_TRY_AS(const std::optional<CodeMatch> hit, repo::catalogue::find_code_match(conn, query, code),
                  errors::from_db);
    if (hit) return code_match(conn, code, *hit, matched_by);
  }

  VORLEK_TRY(const std::vector<ScaleBarcodeFormat> formats, usable_scale_formats(conn));
  const scale_barcode::Parsed parsed = scale_barcode::parse(code, formats);
  // Ends the search: PLU and SKU are not tried after this.
  if (std::holds_alternative<scale_barcode::BadCheckDigit>(parsed)) {
    return CodeLookup{CodeLookup::BadCheckDigit{std::string(code)}};
  }
  // A recognised label is final too, even when its item code matches nothing.
  if (const auto* label = std::get_if<scale_barcode::ScaleBarcode>(&parsed)) return scale_label(conn, code, *label);

  // PLU goes before SKU, so a code that exists as both is answered as the PLU.
  VORLEK_TRY_AS(const std::optional<CodeMatch> plu, repo::catalogue::find_by_plu(conn, code), errors::from_db);
  if (plu) return code_match(conn, code, *plu, "plu");
  VORLEK_TRY_AS(const std::optional<CodeMatch> sku, repo::catalogue::find_by_sku(conn, code), errors::from_db);
  if (sku) return code_match(conn, code, *sku, "sku");

  // Checked last, so a 13-digit PLU or SKU is found whatever its last digit. 1234567890128 has a
  // correct check digit and would end as NotFound; 1234567890123 is reported as a bad check digit.
  if (is_thirteen_digits(code) && !scale_barcode::is_valid_ean13(code)) {
    return CodeLookup{CodeLookup::BadCheckDigit{std::string(code)}};
  }
  return not_found(code);
}

// A hit carries only uuids, so the item is loaded here for its name, price and age flag. Quantity
// and embedded price stay empty, as only scale labels supply them.
std::expected<CodeLookup, errors::PosError> code_match(db::Connection& conn, std::string_view code,
                                                       const CodeMatch& hit, std::string_view matched_by) {
  VORLEK_TRY(const CatalogueItem item, load_item(conn, hit.item_uuid));
  auto [name, price] = name_and_price(item, hit.variant_uuid, hit.item_unit_uuid);
  return CodeLookup{CodeLookup::Item{
      .item_uuid = item.uuid,
      .variant_uuid = hit.variant_uuid,
      .item_unit_uuid = hit.item_unit_uuid,
      .name = std::move(name),
      .unit_price_cents = price,
      .quantity = std::nullopt,
      .embedded_price_cents = std::nullopt,
      .scanned_barcode = std::string(code),
      .matched_by = std::string(matched_by),
      .age_restricted = item.age_restricted,
  }};
}

// The variant is settled before the unit, because a unit without its own price multiplies the
// price found so far. With a variant at 250 and a factor of 12000 the result is 3000. A unit's own
// price replaces the variant's, and the unit never changes the name. A uuid the item does not know
// is passed over.
std::pair<std::string, std::int64_t> name_and_price(const CatalogueItem& item,
                                                    const std::optional<std::string>& variant_uuid,
                                                    const std::optional<std::string>& item_unit_uuid) {
  std::string name = item.name;
  std::int64_t price = item.price_cents;
  if (const CatalogueVariant* variant = variant_uuid ? item.variant(*variant_uuid) : nullptr) {
    name += ' ';
    name += variant->name;
    price = variant->price_cents.value_or(item.price_cents);
  }
  if (const ItemUnit* unit = item_unit_uuid ? item.unit(*item_unit_uuid) : nullptr) {
    price = unit->price_cents ? *unit->price_cents : unit_price(price, unit->factor_milli);
  }
  return {std::move(name), price};
}

// Here a missing item is an error, unlike the NotFound lookup answer: a match pointed to an item
// that cannot be loaded.
std::expected<CatalogueItem, errors::PosError> load_item(db::Connection& conn, std::string_view item_uuid) {
  VORLEK_TRY_AS(std::optional<CatalogueItem> item, repo::catalogue::load_item(conn, item_uuid), errors::from_db);
  if (!item) return std::unexpected(errors::PosError(errors::kinds::NotFound{std::string(item_uuid)}));
  return std::move(*item);
}

std::expected<std::vector<ScaleBarcodeFormat>, errors::PosError> usable_scale_formats(db::Connection& conn) {
  VORLEK_TRY_AS(std::vector<ScaleBarcodeFormat> formats, repo::catalogue::scale_barcode_formats(conn),
                errors::from_db);
  // Drops unusable formats silently, so the parser gets only active ones with non-negative
  // lengths, decimals that fit 32 bits, and one of the two value types scale_label handles.
  std::erase_if(formats, [](const ScaleBarcodeFormat& f) {
    return !f.is_active || f.item_code_length < 0 || f.value_length < 0 ||
           (f.value_type != "price" && f.value_type != "weight") || f.value_decimals < 0 ||
           f.value_decimals > std::numeric_limits<std::uint32_t>::max();
  });
  return formats;
}

}  // namespace catalogue_ops
