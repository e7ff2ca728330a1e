/*
 * Maps a cart to and from JSON with compile-time field tables instead of hand-written parsing.
 * Cart's table leads to CartLine's through the lines, and CartLine's to the tagged item, whose tag
 * picks the Catalogue or Custom table. Redemptions, the age check and the birthday treat are
 * handed to their own records' functions through the adapter below. The member functions at the
 * end only start the walk, so a change to the JSON form is made in a table. Each specialization
 * has to stand above the first code that uses it.
 */
#include "records/cart.hpp"

#include "records/bounded_json.hpp"
#include "records/record_json.hpp"
#include "records/tagged_json.hpp"
#include "records/tax_type_json.hpp"

namespace {

// A member whose record keeps its table in its own file: read and written by that record's functions.
template <auto Read, auto Write, auto WriteText>
struct Through : json::ReadBy<Read> {
  template <class T>
  static json::Value to_value(const T& v) {
    // The value goes to Write as it comes, with no test here for an empty list or optional; that
    // case is left to the record's function.
    return Write(v);
  }
  template <class T>
  static void write_text(std::string& out, const T& v) {
    // Text goes into the caller's string instead of a returned one, so the member can land in the
    // middle of a larger text.
    WriteText(out, v);
  }
};

using Redemptions = Through<&CartRedemption::from_json, &CartRedemption::to_value, &CartRedemption::write_text>;
using AgeCheckMember = Through<&AgeCheck::from_json, &AgeCheck::to_value, &AgeCheck::write_text>;
using TreatMember =
    Through<&CartBirthdayTreat::from_json, &CartBirthdayTreat::to_value, &CartBirthdayTreat::write_text>;

using OptionalCents = json::OrNull<std::int64_t, json::Cents>;

}  // namespace

// The "source" key is not a field here: it comes from Tagged below, and its value from the
// variant's own tag, "catalogue".
template <>
struct json::Table<CartLineItem::Catalogue> {
  static constexpr std::string_view name = "struct variant CartLineItem::Catalogue";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &CartLineItem::Catalogue::item_uuid),
      json::field("variant_uuid", &CartLineItem::Catalogue::variant_uuid, json::defaulted),
      json::field("item_unit_uuid", &CartLineItem::Catalogue::item_unit_uuid, json::defaulted),
  };
};

// There is no price among these fields; a custom item's price travels on its line as
// unit_price_override_cents.
template <>
struct json::Table<CartLineItem::Custom> {
  static constexpr std::string_view name = "struct variant CartLineItem::Custom";
  static constexpr auto fields = std::tuple{
      json::field("name", &CartLineItem::Custom::name),
      json::field("tax_code", &CartLineItem::Custom::tax_code, json::defaulted),
  };
};

// The tag sits in the same object as the variant's fields. Another variant would need a tag, a
// Table and a place in the source variant.
template <>
struct json::Tagged<CartLineItem> {
  static constexpr std::string_view key = "source";
  static constexpr std::string_view name = "internally tagged enum CartLineItem";
  static constexpr auto member = &CartLineItem::source;
};

// The order of the fields is the key order of the serialized text. bill_discount is not listed,
// yet operator== compares it, so a line with it set no longer equals itself after a trip through
// JSON.
template <>
struct json::Table<CartLine> {
  static constexpr std::string_view name = "struct CartLine";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &CartLine::line_uuid),
      json::field("item", &CartLine::item),
      json::field("quantity", &CartLine::quantity),
      json::field_as<OptionalCents>("unit_price_override_cents", &CartLine::unit_price_override_cents,
                                    json::defaulted),
      json::field_as<OptionalCents>("embedded_price_cents", &CartLine::embedded_price_cents, json::defaulted),
      json::field_as<json::Cents>("discount_cents", &CartLine::discount_cents, json::defaulted),
      json::field("discount_reason", &CartLine::discount_reason, json::defaulted),
      json::field("discount_basis_points", &CartLine::discount_basis_points, json::defaulted),
      json::field("apply_membership", &CartLine::apply_membership, json::defaulted),
      json::field("scanned_barcode", &CartLine::scanned_barcode, json::defaulted),
      json::field("note", &CartLine::note, json::defaulted),
      json::field("priced_at_seq", &CartLine::priced_at_seq, json::defaulted),
      json::field("scale_reading_uuid", &CartLine::scale_reading_uuid, json::defaulted),
      json::field("deposit_for_line_uuid", &CartLine::deposit_for_line_uuid, json::defaulted),
      json::field_as<OptionalCents>("amount_cents", &CartLine::amount_cents, json::defaulted),
      json::field("is_option", &CartLine::is_option, json::defaulted),
      json::field("is_service_charge", &CartLine::is_service_charge, json::defaulted),
  };
};

// Only "lines" lacks the defaulted mark. A key added here shows up in both to_value and serialize.
template <>
struct json::Table<Cart> {
  static constexpr std::string_view name = "struct Cart";
  static constexpr auto fields = std::tuple{
      json::field("lines", &Cart::lines),
      json::field_as<json::Cents>("sale_discount_cents", &Cart::sale_discount_cents, json::defaulted),
      json::field("sale_discount_basis_points", &Cart::sale_discount_basis_points, json::defaulted),
      json::field("sale_discount_reason", &Cart::sale_discount_reason, json::defaulted),
      json::field("customer_uuid", &Cart::customer_uuid, json::defaulted),
      json::field_as<Redemptions>("redemptions", &Cart::redemptions, json::defaulted),
      json::field("catalogue_seq", &Cart::catalogue_seq, json::defaulted),
      json::field("billing_account_uuid", &Cart::billing_account_uuid, json::defaulted),
      json::field_as<AgeCheckMember>("age_check", &Cart::age_check, json::defaulted),
      json::field_as<TreatMember>("birthday_treat", &Cart::birthday_treat, json::defaulted),
  };
};

std::expected<CartLineItem, json::Error> CartLineItem::from_json(const nlohmann::json& value) {
  return json::from_value<CartLineItem>(value);
}

// Takes the bare array, without a cart around it, and goes through the same CartLine table as a
// whole cart does.
std::expected<std::vector<CartLine>, json::Error> CartLine::from_json(const nlohmann::json& lines) {
  return json::from_value<std::vector<CartLine>>(lines);
}

std::expected<Cart, json::Error> Cart::from_json(const nlohmann::json& value) { return json::from_value<Cart>(value); }

nlohmann::json Cart::to_value() const { return json::to_value(*this); }

// Follows the table's order, so "lines" comes first, while to_value sorts its keys and starts with
// "age_check". The two texts therefore cannot be compared byte for byte.
std::string Cart::serialize() const { return json::to_text(*this); }
