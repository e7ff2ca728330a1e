// The JSON form of a scanned code's answer.
#include <tuple>

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"
#include "selling/resolve_code.hpp"

// The strings are the JSON names and the pointers say where each value is read, so renaming a C++
// member leaves the JSON unchanged. This and the specialisations below must stand before the
// to_text call at the end of the file, which uses them.
template <>
struct json::Table<catalogue_ops::code_lookups::Item> {
  using Item = catalogue_ops::code_lookups::Item;
  static constexpr std::string_view name = "struct variant CodeLookup::Item";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &Item::item_uuid),
      json::field("variant_uuid", &Item::variant_uuid),
      json::field("item_unit_uuid", &Item::item_unit_uuid),
      json::field("name", &Item::name),
      json::field("unit_price_cents", &Item::unit_price_cents),
      json::field("quantity", &Item::quantity),
      json::field("embedded_price_cents", &Item::embedded_price_cents),
      json::field("scanned_barcode", &Item::scanned_barcode),
      json::field("matched_by", &Item::matched_by),
      json::field("age_restricted", &Item::age_restricted),
  };
};

// Carries the item as well as the code, because here the code did lead to an item.
template <>
struct json::Table<catalogue_ops::code_lookups::NotSoldByWeight> {
  using NotSoldByWeight = catalogue_ops::code_lookups::NotSoldByWeight;
  static constexpr std::string_view name = "struct variant CodeLookup::NotSoldByWeight";
  static constexpr auto fields = std::tuple{
      json::field("code", &NotSoldByWeight::code),
      json::field("item_uuid", &NotSoldByWeight::item_uuid),
  };
};

// Has the same single field as BadCheckDigit, so only the tag tells the two answers apart in JSON.
template <>
struct json::Table<catalogue_ops::code_lookups::NotFound> {
  static constexpr std::string_view name = "struct variant CodeLookup::NotFound";
  static constexpr auto fields = std::tuple{json::field("code", &catalogue_ops::code_lookups::NotFound::code)};
};

template <>
struct json::Table<catalogue_ops::code_lookups::BadCheckDigit> {
  static constexpr std::string_view name = "struct variant CodeLookup::BadCheckDigit";
  static constexpr auto fields = std::tuple{json::field("code", &catalogue_ops::code_lookups::BadCheckDigit::code)};
};

// Writes the chosen alternative with its tag under "match", beside that alternative's own fields;
// none of them may therefore use "match" as a name.
template <>
struct json::Tagged<catalogue_ops::CodeLookup> {
  static constexpr std::string_view key = "match";
  static constexpr std::string_view name = "internally tagged enum CodeLookup";
  static constexpr auto member = &catalogue_ops::CodeLookup::match;
};

namespace catalogue_ops {

std::string CodeLookup::to_json() const { return json::to_text(*this); }

}  // namespace catalogue_ops
