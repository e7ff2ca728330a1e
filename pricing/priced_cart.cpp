/*
 * Turns a priced cart into JSON, either as text or as a value tree. Both forms read the same
 * tables, in which each record pairs its JSON keys with pointers to its members, so the two cannot
 * drift apart in their fields. The cart's table reaches the lines, redemptions, promotions, tax
 * summary and treat, and a line's table reaches its measure and tax, each described by a table of
 * its own. The enum texts and tables are specialisations, so they have to stand before the two
 * methods at the end that put them to use.
 */
#include "pricing/priced_cart.hpp"

#include <charconv>
#include <cmath>

#include "records/enum_value_json.hpp"
#include "records/record_json.hpp"
#include "records/tax_type_json.hpp"

// The texts come by reference from ItemKind itself, so the kinds and their JSON words are kept in
// one place. They hang on the inner Value enum, while the records hold the class around it.
template <>
struct json::EnumTexts<pricing::catalogue::ItemKind::Value> {
  static constexpr std::string_view name = "ItemKind";
  static constexpr auto& texts = pricing::catalogue::ItemKind::texts;
};

// PricedLine holds an ItemKind, not its Value, so the wrapping class needs a codec of its own
// beside the texts above.
template <>
struct json::Codec<pricing::catalogue::ItemKind> : json::WrappedEnumCodec<pricing::catalogue::ItemKind> {};

// The same pair as for ItemKind: texts on the inner enum, then a codec for the class that PerUnit
// stores.
template <>
struct json::EnumTexts<pricing::catalogue::PriceUnit::Value> {
  static constexpr std::string_view name = "PriceUnit";
  static constexpr auto& texts = pricing::catalogue::PriceUnit::texts;
};

template <>
struct json::Codec<pricing::catalogue::PriceUnit> : json::WrappedEnumCodec<pricing::catalogue::PriceUnit> {};

// RedemptionKind is used without a wrapping class, so its texts are enough here and no codec
// follows. Redemptions and the birthday treat share them.
template <>
struct json::EnumTexts<pricing::RedemptionKind> {
  static constexpr std::string_view name = "RedemptionKind";
  static constexpr auto& texts = pricing::kRedemptionKindTexts;
};

namespace {

// A 32-bit float as a JSON string of its shortest decimal text, the text that reads back as the same
// float ("1.1", not 1.100000023841858); null when it is no number.
struct FloatText {
  // Both writers below go through this one conversion, so text and value agree. NaN and the
  // infinities give nothing, as JSON has no number for them.
  static std::optional<std::string> shortest(float v) {
    if (!std::isfinite(v)) return std::nullopt;
    // The shortest form of a float needs at most a sign, nine digits, a point and an exponent such
    // as e-38, about 15 characters, so the conversion cannot run out of room.
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, written.ptr);
  }
  // The text holds only digits, a sign, a point or an exponent, so it is quoted without escaping:
  // 1.5 is appended as "1.5" with its quotes, NaN as a bare null.
  static void write_text(std::string& out, float v) {
    const auto text = shortest(v);
    out += text ? '"' + *text + '"' : "null";
  }
  // Has to choose between string and null exactly as write_text does, or the two forms of a cart
  // would differ.
  static json::Value to_value(float v) {
    const auto text = shortest(v);
    return text ? json::Value(*text) : json::Value(nullptr);
  }
};

// Package contents are written by their own record's table.
struct PackageItemsText {
  // Appends to what is already in the output, since the list is written in the middle of a line's
  // object.
  static void write_text(std::string& out, const std::vector<PackageItem>& items) {
    out += PackageItem::to_json_text(items);
  }
  // Parses the text form back instead of building the list a second way, so the item record stays
  // the one authority on its layout, at the cost of a parse for each line.
  static json::Value to_value(const std::vector<PackageItem>& items) {
    return json::Value::parse(PackageItem::to_json_text(items));
  }
};

using Index = json::Usize;
using OptionalIndex = json::OrNull<std::size_t, json::Usize>;

}  // namespace

template <>
struct json::Table<pricing::PerUnit> {
  using R = pricing::PerUnit;
  static constexpr std::string_view name = "struct PerUnit";
  // Members are listed by hand: a new member of the struct does not reach the JSON until it has an
  // entry here, and the place of the entry is the place of its key.
  static constexpr auto fields = std::tuple{
      json::field("quantity", &R::quantity),
      json::field("unit", &R::unit),
      json::field("unit_price_cents", &R::unit_price_cents),
  };
};

// A line's own tax. It carries no name, unlike the entries of the cart's tax summary.
template <>
struct json::Table<pricing::LineTax> {
  using R = pricing::LineTax;
  static constexpr std::string_view name = "struct LineTax";
  static constexpr auto fields = std::tuple{
      json::field("code", &R::code),
      json::field("rate_basis_points", &R::rate_basis_points),
      json::field("taxable_cents", &R::taxable_cents),
      json::field("tax_cents", &R::tax_cents),
  };
};

// The entries follow the order of the struct's members, and a new one should go in the same place
// in both. The defaulted comparison takes up a new member by itself, but this table does not.
template <>
struct json::Table<pricing::PricedLine> {
  using R = pricing::PricedLine;
  static constexpr std::string_view name = "struct PricedLine";
  // Two entries name their own writer: index, a size_t, and package_items, whose layout belongs to
  // PackageItem. The others rely on the codec of the member's type.
  static constexpr auto fields = std::tuple{
      json::field_as<Index>("index", &R::index),
      json::field("line_uuid", &R::line_uuid),
      json::field("item_uuid", &R::item_uuid),
      json::field("variant_uuid", &R::variant_uuid),
      json::field("item_unit_uuid", &R::item_unit_uuid),
      json::field("unit_factor_milli", &R::unit_factor_milli),
      json::field("unit_symbol", &R::unit_symbol),
      json::field("name", &R::name),
      json::field("kind", &R::kind),
      json::field("is_custom", &R::is_custom),
      json::field("quantity", &R::quantity),
      json::field("unit_price_cents", &R::unit_price_cents),
      json::field("price_cents", &R::price_cents),
      json::field("per_unit", &R::per_unit),
      json::field("embedded_price", &R::embedded_price),
      json::field("offer_uuid", &R::offer_uuid),
      json::field("offer_discount_cents", &R::offer_discount_cents),
      json::field("promotion_discount_cents", &R::promotion_discount_cents),
      json::field("promotion_uuids", &R::promotion_uuids),
      json::field("staff_discount_cents", &R::staff_discount_cents),
      json::field("reward_discount_cents", &R::reward_discount_cents),
      json::field("discount_cents", &R::discount_cents),
      json::field("charged_cents", &R::charged_cents),
      json::field("sale_discount_share_cents", &R::sale_discount_share_cents),
      json::field("net_cents", &R::net_cents),
      json::field("tax", &R::tax),
      json::field("tax_code", &R::tax_code),
      json::field("tracks_stock", &R::tracks_stock),
      json::field("stock_quantity", &R::stock_quantity),
      json::field("membership_covered", &R::membership_covered),
      json::field("membership_uuid", &R::membership_uuid),
      json::field("added_by_reward", &R::added_by_reward),
      json::field("scanned_barcode", &R::scanned_barcode),
      json::field("discount_reason", &R::discount_reason),
      json::field("note", &R::note),
      json::field("age_restricted", &R::age_restricted),
      json::field("is_deposit", &R::is_deposit),
      json::field("deposit_for_line_uuid", &R::deposit_for_line_uuid),
      json::field_as<PackageItemsText>("package_items", &R::package_items),
      json::field("amount_cents", &R::amount_cents),
  };
};

template <>
struct json::Table<pricing::PricedRedemption> {
  using R = pricing::PricedRedemption;
  static constexpr std::string_view name = "struct PricedRedemption";
  // line_index is an optional size_t, so it needs the optional form of the index writer, where
  // position takes the plain one.
  static constexpr auto fields = std::tuple{
      json::field_as<Index>("position", &R::position),
      json::field("reward_uuid", &R::reward_uuid),
      json::field("stamp_progress_uuid", &R::stamp_progress_uuid),
      json::field("title", &R::title),
      json::field("kind", &R::kind),
      json::field_as<OptionalIndex>("line_index", &R::line_index),
      json::field("discount_cents", &R::discount_cents),
      json::field("points_spent", &R::points_spent),
  };
};

template <>
struct json::Table<pricing::TaxSummaryEntry> {
  using R = pricing::TaxSummaryEntry;
  static constexpr std::string_view name = "struct TaxSummaryEntry";
  static constexpr auto fields = std::tuple{
      json::field("code", &R::code),
      json::field("name", &R::name),
      json::field("rate_basis_points", &R::rate_basis_points),
      json::field("taxable_cents", &R::taxable_cents),
      json::field("tax_cents", &R::tax_cents),
  };
};

// The redemption key uses the same texts as the kind key of a redemption.
template <>
struct json::Table<pricing::BirthdayTreatResult> {
  using R = pricing::BirthdayTreatResult;
  static constexpr std::string_view name = "struct BirthdayTreatResult";
  static constexpr auto fields = std::tuple{
      json::field("grant_uuid", &R::grant_uuid), json::field("description", &R::description),
      json::field("redemption", &R::redemption), json::field_as<OptionalIndex>("free_line_index", &R::free_line_index),
      json::field("needs_line", &R::needs_line), json::field("discount_cents", &R::discount_cents),
  };
};

// The struct belongs to the promotions namespace and is only brought into pricing by a using
// declaration, so this specialises the table for that same type.
template <>
struct json::Table<pricing::AppliedPromotion> {
  using R = pricing::AppliedPromotion;
  static constexpr std::string_view name = "struct AppliedPromotion";
  static constexpr auto fields = std::tuple{
      json::field("promotion_uuid", &R::promotion_uuid),
      json::field("name", &R::name),
      json::field("applications", &R::applications),
      json::field("discount_cents", &R::discount_cents),
  };
};

template <>
struct json::Table<pricing::PricedCart> {
  using R = pricing::PricedCart;
  static constexpr std::string_view name = "struct PricedCart";
  // bonus_multiplier goes through FloatText, so a multiplier of 1.5 is written as a string, not as
  // a number.
  static constexpr auto fields = std::tuple{
      json::field("lines", &R::lines),
      json::field("redemptions", &R::redemptions),
      json::field("subtotal_cents", &R::subtotal_cents),
      json::field("offer_discount_cents", &R::offer_discount_cents),
      json::field("promotion_discount_cents", &R::promotion_discount_cents),
      json::field("promotions", &R::promotions),
      json::field("line_discount_cents", &R::line_discount_cents),
      json::field("sale_discount_cents", &R::sale_discount_cents),
      json::field("reward_discount_cents", &R::reward_discount_cents),
      json::field("staff_discount_cents", &R::staff_discount_cents),
      json::field("discount_cents", &R::discount_cents),
      json::field("tax_cents", &R::tax_cents),
      json::field("tax_summary", &R::tax_summary),
      json::field("prices_include_tax", &R::prices_include_tax),
      json::field("total_cents", &R::total_cents),
      json::field("bonus_offer_uuid", &R::bonus_offer_uuid),
      json::field_as<json::OrNull<float, FloatText>>("bonus_multiplier", &R::bonus_multiplier),
      json::field("points_spent", &R::points_spent),
      json::field("treat_discount_cents", &R::treat_discount_cents),
      json::field("treat", &R::treat),
  };
};

namespace pricing {

// Writes straight from the members through the tables, without building a value tree first.
std::string PricedCart::to_json_text() const { return json::to_text(*this); }

// For callers that want to embed the cart in a larger JSON value.
nlohmann::json PricedCart::to_value() const { return json::to_value(*this); }

}  // namespace pricing
