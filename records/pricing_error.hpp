/*
 * Gives each reason for refusing a cart or its tenders a small struct of its own, with a fixed
 * code text in `tag` and the details of the case as plain fields. PricingErrorKinds joins the
 * structs into one variant, and PricingError wraps that variant as a value. Code that fails builds
 * one kind and wraps it; code(), message() and write_fields() then answer for whichever kind is
 * held. A new kind needs both a struct and a place in the variant's list.
 */
#pragma once
// Why a cart cannot be priced or its tenders cannot be taken: the pricing engine's and the tender
// check's one error. It reaches the frontend inside the till error's "pricing" kind, whose JSON object
// gets this error's "code" and fields at its own level; it is never read back.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/one_of.hpp"

namespace pricing {

// One struct per kind, in declared order. `line_index`, `tender_index` and `position` are places in
// the cart's lines, the tender list and the cart's redemptions, counted as the engine counts them.
namespace perr {
// A default-made PricingError holds this kind, so such an error reads as "empty_cart" and not as
// "no error".
struct EmptyCart {
  // Static, so it belongs to the type and takes no room in a value; it can be read without an
  // instance.
  static constexpr std::string_view tag = "empty_cart";
  // A defaulted comparison looks at non-static members only. With none here, two EmptyCart values
  // are equal; kinds are told apart by which alternative the variant holds.
  bool operator==(const EmptyCart&) const = default;
};
struct TooManyLines {
  static constexpr std::string_view tag = "too_many_lines";
  // The limit itself, not the number of lines the cart had.
  std::uint64_t max = 0;
  bool operator==(const TooManyLines&) const = default;
};
// Place and uuid both count in the comparison, so the same missing item on two lines gives two
// unequal errors.
struct ItemNotFound {
  static constexpr std::string_view tag = "item_not_found";
  std::uint64_t line_index = 0;
  // An owned copy of the text, so the error can outlive the cart it was made from.
  std::string item_uuid;
  bool operator==(const ItemNotFound&) const = default;
};
// Has the same fields as ItemNotFound but is a separate type, so the two stay different errors
// even for the same line and uuid.
struct ItemInactive {
  static constexpr std::string_view tag = "item_inactive";
  std::uint64_t line_index = 0;
  std::string item_uuid;
  bool operator==(const ItemInactive&) const = default;
};
struct VariantNotFound {
  static constexpr std::string_view tag = "variant_not_found";
  std::uint64_t line_index = 0;
  std::string variant_uuid;
  bool operator==(const VariantNotFound&) const = default;
};
struct UnitNotFound {
  static constexpr std::string_view tag = "unit_not_found";
  std::uint64_t line_index = 0;
  std::string item_unit_uuid;
  bool operator==(const UnitNotFound&) const = default;
};
// The fields match UnitNotFound; only the type and its code say that the trouble is selling the
// unit, not finding it.
struct UnitNotSellable {
  static constexpr std::string_view tag = "unit_not_sellable";
  std::uint64_t line_index = 0;
  std::string item_unit_uuid;
  bool operator==(const UnitNotSellable&) const = default;
};
struct QuantityMustBeWhole {
  static constexpr std::string_view tag = "quantity_must_be_whole";
  std::uint64_t line_index = 0;
  bool operator==(const QuantityMustBeWhole&) const = default;
};
struct FractionNotAllowed {
  static constexpr std::string_view tag = "fraction_not_allowed";
  std::uint64_t line_index = 0;
  // The unit's symbol, where the two unit kinds above carry its uuid.
  std::string unit_symbol;
  bool operator==(const FractionNotAllowed&) const = default;
};
struct QuantityOutOfRange {
  static constexpr std::string_view tag = "quantity_out_of_range";
  std::uint64_t line_index = 0;
  bool operator==(const QuantityOutOfRange&) const = default;
};
struct QuantityNotAllowed {
  static constexpr std::string_view tag = "quantity_not_allowed";
  std::uint64_t line_index = 0;
  bool operator==(const QuantityNotAllowed&) const = default;
};
struct PriceBelowZero {
  static constexpr std::string_view tag = "price_below_zero";
  std::uint64_t line_index = 0;
  bool operator==(const PriceBelowZero&) const = default;
};
// The fields have to be given in declared order when the struct is built with braces: line,
// minimum, maximum.
struct PriceNeedsApproval {
  static constexpr std::string_view tag = "price_needs_approval";
  std::uint64_t line_index = 0;
  std::int64_t min_cents = 0;
  // Empty means that no maximum is given, which differs from a maximum of 0; the comparison keeps
  // the two apart.
  std::optional<std::int64_t> max_cents;
  bool operator==(const PriceNeedsApproval&) const = default;
};
// Has no line_index: it speaks of the cart as a whole, unlike the two custom line kinds below.
struct CustomItemsOff {
  static constexpr std::string_view tag = "custom_items_off";
  bool operator==(const CustomItemsOff&) const = default;
};
struct CustomLineInvalid {
  static constexpr std::string_view tag = "custom_line_invalid";
  std::uint64_t line_index = 0;
  bool operator==(const CustomLineInvalid&) const = default;
};
struct CustomLineNeedsApproval {
  static constexpr std::string_view tag = "custom_line_needs_approval";
  std::uint64_t line_index = 0;
  bool operator==(const CustomLineNeedsApproval&) const = default;
};
// The range starts at 0 and ends at max_cents, so a maximum of 1500 reads as "between 0 and 1500"
// in the message.
struct LineDiscountOutOfRange {
  static constexpr std::string_view tag = "line_discount_out_of_range";
  std::uint64_t line_index = 0;
  std::int64_t max_cents = 0;
  // Part of the comparison: two errors with the same line and maximum differ if only one has this
  // set.
  bool after_offer = false;
  bool operator==(const LineDiscountOutOfRange&) const = default;
};
// Carries neither a line nor a limit, so the error alone does not tell which discount had the bad
// percentage.
struct DiscountPercentOutOfRange {
  static constexpr std::string_view tag = "discount_percent_out_of_range";
  bool operator==(const DiscountPercentOutOfRange&) const = default;
};
// The whole-sale counterpart of LineDiscountOutOfRange: a maximum in cents, but no line.
struct SaleDiscountOutOfRange {
  static constexpr std::string_view tag = "sale_discount_out_of_range";
  std::int64_t max_cents = 0;
  bool operator==(const SaleDiscountOutOfRange&) const = default;
};
struct DiscountsOff {
  static constexpr std::string_view tag = "discounts_off";
  bool operator==(const DiscountsOff&) const = default;
};
// Carries two caps in different units. Both are 64-bit integers, so swapping them in a braced
// initializer still compiles: {500, 10} is 500 cents and 10 percent.
struct DiscountNeedsApproval {
  static constexpr std::string_view tag = "discount_needs_approval";
  std::int64_t cap_cents = 0;
  // A plain integer, so a cap of 0 cannot be told from one that was left unset.
  std::int64_t cap_percent = 0;
  bool operator==(const DiscountNeedsApproval&) const = default;
};
struct NotSoldByWeight {
  static constexpr std::string_view tag = "not_sold_by_weight";
  std::uint64_t line_index = 0;
  bool operator==(const NotSoldByWeight&) const = default;
};
struct EmbeddedPriceWithoutUnitPrice {
  static constexpr std::string_view tag = "embedded_price_without_unit_price";
  std::uint64_t line_index = 0;
  bool operator==(const EmbeddedPriceWithoutUnitPrice&) const = default;
};
// From here to TooManyTenders the kinds concern tenders; where one carries a place, it is in the
// tender list and must not be used to look up a cart line.
struct TenderAmountInvalid {
  static constexpr std::string_view tag = "tender_amount_invalid";
  std::uint64_t tender_index = 0;
  bool operator==(const TenderAmountInvalid&) const = default;
};
struct TenderMethodInvalid {
  static constexpr std::string_view tag = "tender_method_invalid";
  std::uint64_t tender_index = 0;
  bool operator==(const TenderMethodInvalid&) const = default;
};
struct TenderedBelowAmount {
  static constexpr std::string_view tag = "tendered_below_amount";
  std::uint64_t tender_index = 0;
  bool operator==(const TenderedBelowAmount&) const = default;
};
struct TenderedOnlyForCash {
  static constexpr std::string_view tag = "tendered_only_for_cash";
  std::uint64_t tender_index = 0;
  bool operator==(const TenderedOnlyForCash&) const = default;
};
// Names no tender, since the fault lies in several together and not in a single one.
struct MoreThanOneChangeTender {
  static constexpr std::string_view tag = "more_than_one_change_tender";
  bool operator==(const MoreThanOneChangeTender&) const = default;
};
struct PendingOnlyForMpesaWithReference {
  static constexpr std::string_view tag = "pending_only_for_mpesa_with_reference";
  std::uint64_t tender_index = 0;
  bool operator==(const PendingOnlyForMpesaWithReference&) const = default;
};
// Carries both sums, so one kind can describe either direction: paid 900 against a total of 1000
// is 100 short, paid 1100 is 100 over.
struct TendersDoNotMatchTotal {
  static constexpr std::string_view tag = "tenders_do_not_match_total";
  // Comes before the total and has the same type, so the order matters in a braced initializer.
  std::int64_t paid_cents = 0;
  std::int64_t total_cents = 0;
  bool operator==(const TendersDoNotMatchTotal&) const = default;
};
struct TooManyTenders {
  static constexpr std::string_view tag = "too_many_tenders";
  // As in TooManyLines, the limit and not the count that was given.
  std::uint64_t max = 0;
  bool operator==(const TooManyTenders&) const = default;
};
struct RewardsOff {
  static constexpr std::string_view tag = "rewards_off";
  bool operator==(const RewardsOff&) const = default;
};
struct RewardNotFound {
  static constexpr std::string_view tag = "reward_not_found";
  // Counts redemptions, so it is neither a cart line nor a tender.
  std::uint64_t position = 0;
  bool operator==(const RewardNotFound&) const = default;
};
struct RewardNotReady {
  static constexpr std::string_view tag = "reward_not_ready";
  std::uint64_t position = 0;
  bool operator==(const RewardNotReady&) const = default;
};
// The position is that of the redemption whose line is missing; the error carries no line index.
struct RewardLineMissing {
  static constexpr std::string_view tag = "reward_line_missing";
  std::uint64_t position = 0;
  bool operator==(const RewardLineMissing&) const = default;
};
struct RewardNothingToTakeOff {
  static constexpr std::string_view tag = "reward_nothing_to_take_off";
  std::uint64_t position = 0;
  bool operator==(const RewardNothingToTakeOff&) const = default;
};
// Unlike the other kinds ending in "Off", this one says which line ran into the setting.
struct UnitsOff {
  static constexpr std::string_view tag = "units_off";
  std::uint64_t line_index = 0;
  bool operator==(const UnitsOff&) const = default;
};
// Holds an amount in cents only; it points to no line and no tender.
struct DepositExtraNeeded {
  static constexpr std::string_view tag = "deposit_extra_needed";
  std::int64_t extra_cents = 0;
  bool operator==(const DepositExtraNeeded&) const = default;
};
// Kept apart from RewardNothingToTakeOff, which needs a position among the redemptions; this kind
// has none to give.
struct BirthdayTreatNothingToTakeOff {
  static constexpr std::string_view tag = "birthday_treat_nothing_to_take_off";
  bool operator==(const BirthdayTreatNothingToTakeOff&) const = default;
};
// Carries no line and no amount, so the place where the sum overflowed cannot be learned from the
// error.
struct Overflow {
  static constexpr std::string_view tag = "overflow";
  bool operator==(const Overflow&) const = default;
};
}  // namespace perr

using PricingErrorKinds = std::variant<
    perr::EmptyCart, perr::TooManyLines, perr::ItemNotFound, perr::ItemInactive, perr::VariantNotFound,
    perr::UnitNotFound, perr::UnitNotSellable, perr::QuantityMustBeWhole, perr::FractionNotAllowed,
    perr::QuantityOutOfRange, perr::QuantityNotAllowed, perr::PriceBelowZero, perr::PriceNeedsApproval,
    perr::CustomItemsOff, perr::CustomLineInvalid, perr::CustomLineNeedsApproval, perr::LineDiscountOutOfRange,
    perr::DiscountPercentOutOfRange, perr::SaleDiscountOutOfRange, perr::DiscountsOff, perr::DiscountNeedsApproval,
    perr::NotSoldByWeight, perr::EmbeddedPriceWithoutUnitPrice, perr::TenderAmountInvalid, perr::TenderMethodInvalid,
    perr::TenderedBelowAmount, perr::TenderedOnlyForCash, perr::MoreThanOneChangeTender,
    perr::PendingOnlyForMpesaWithReference, perr::TendersDoNotMatchTotal, perr::TooManyTenders, perr::RewardsOff,
    perr::RewardNotFound, perr::RewardNotReady, perr::RewardLineMissing, perr::RewardNothingToTakeOff, perr::UnitsOff,
    perr::DepositExtraNeeded, perr::BirthdayTreatNothingToTakeOff, perr::Overflow>;

// The kind behind a shared pointer: see records/one_of.hpp for why it is no std::variant member.
struct PricingError : one_of::Value<PricingErrorKinds> {
  using one_of::Value<PricingErrorKinds>::Value;
  // The first kind, as a default-made variant was.
  PricingError() : Value(perr::EmptyCart{}) {}

  // The kind's code text ("empty_cart" ... "overflow").
  std::string_view code() const;
  // The English message, numbers written plainly ("line 2: discount must be between 0 and 1500").
  std::string message() const;
  // Adds "code" and the kind's fields to the JSON object of the error that carries this one.
  void write_fields(nlohmann::json& object) const;

  // Shared pointers compare by address, so two errors built separately from equal kinds hold
  // different pointers. Equality has to look at the kinds behind them.
  bool operator==(const PricingError& other) const;
};

}  // namespace pricing
