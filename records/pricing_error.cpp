/*
 * Gives a pricing error its code, its message for people, its JSON fields and its equality. The
 * error is one kind out of a list, and one_of::visit picks the function for that kind by its
 * index. The tables name the fields that go into JSON, and the `text` overloads build the
 * messages, some of which leave out fields that the JSON has. A new kind therefore needs a `text`
 * overload, and a table if it carries fields. The tables and the overloads must stay above the
 * PricingError members at the end, which use them.
 */
#include "records/pricing_error.hpp"

#include "records/one_of_visit.hpp"
#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

// Carries the limit and not the size of the cart. With a max of 200 the message reads "the cart
// has more than 200 lines".
template <>
struct json::Table<pricing::perr::TooManyLines> {
  static constexpr std::string_view name = "struct variant PricingError::TooManyLines";
  // The key is a text of its own beside the member pointer: renaming the member without changing
  // this line fails to compile, while a changed key compiles and alters the JSON.
  static constexpr auto fields = std::tuple{
      json::field("max", &pricing::perr::TooManyLines::max),
  };
};
template <>
struct json::Table<pricing::perr::ItemNotFound> {
  static constexpr std::string_view name = "struct variant PricingError::ItemNotFound";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::ItemNotFound::line_index),
      json::field("item_uuid", &pricing::perr::ItemNotFound::item_uuid),
  };
};
// Has the same fields as ItemNotFound. Two such errors with equal fields still compare unequal,
// because one_of::equal looks at the kind's index before the fields.
template <>
struct json::Table<pricing::perr::ItemInactive> {
  static constexpr std::string_view name = "struct variant PricingError::ItemInactive";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::ItemInactive::line_index),
      json::field("item_uuid", &pricing::perr::ItemInactive::item_uuid),
  };
};
template <>
struct json::Table<pricing::perr::VariantNotFound> {
  static constexpr std::string_view name = "struct variant PricingError::VariantNotFound";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::VariantNotFound::line_index),
      json::field("variant_uuid", &pricing::perr::VariantNotFound::variant_uuid),
  };
};
template <>
struct json::Table<pricing::perr::UnitNotFound> {
  static constexpr std::string_view name = "struct variant PricingError::UnitNotFound";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::UnitNotFound::line_index),
      json::field("item_unit_uuid", &pricing::perr::UnitNotFound::item_unit_uuid),
  };
};
// Shares its keys with UnitNotFound, so the fields alone do not tell whether the unit is foreign
// to the item or belongs to it but cannot be sold.
template <>
struct json::Table<pricing::perr::UnitNotSellable> {
  static constexpr std::string_view name = "struct variant PricingError::UnitNotSellable";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::UnitNotSellable::line_index),
      json::field("item_unit_uuid", &pricing::perr::UnitNotSellable::item_unit_uuid),
  };
};
template <>
struct json::Table<pricing::perr::QuantityMustBeWhole> {
  static constexpr std::string_view name = "struct variant PricingError::QuantityMustBeWhole";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::QuantityMustBeWhole::line_index),
  };
};
template <>
struct json::Table<pricing::perr::FractionNotAllowed> {
  static constexpr std::string_view name = "struct variant PricingError::FractionNotAllowed";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::FractionNotAllowed::line_index),
      json::field("unit_symbol", &pricing::perr::FractionNotAllowed::unit_symbol),
  };
};
// The permitted range is not among the fields. It is written out in the message, so a change of
// the limits has to be made in that text too.
template <>
struct json::Table<pricing::perr::QuantityOutOfRange> {
  static constexpr std::string_view name = "struct variant PricingError::QuantityOutOfRange";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::QuantityOutOfRange::line_index),
  };
};
template <>
struct json::Table<pricing::perr::QuantityNotAllowed> {
  static constexpr std::string_view name = "struct variant PricingError::QuantityNotAllowed";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::QuantityNotAllowed::line_index),
  };
};
template <>
struct json::Table<pricing::perr::PriceBelowZero> {
  static constexpr std::string_view name = "struct variant PricingError::PriceBelowZero";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::PriceBelowZero::line_index),
  };
};
// The two bounds reach only the JSON. The message says that a manager is needed and leaves the
// range out, so a screen that shows the range must read it from the fields.
template <>
struct json::Table<pricing::perr::PriceNeedsApproval> {
  static constexpr std::string_view name = "struct variant PricingError::PriceNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::PriceNeedsApproval::line_index),
      json::field("min_cents", &pricing::perr::PriceNeedsApproval::min_cents),
      json::field("max_cents", &pricing::perr::PriceNeedsApproval::max_cents),
  };
};
template <>
struct json::Table<pricing::perr::CustomLineInvalid> {
  static constexpr std::string_view name = "struct variant PricingError::CustomLineInvalid";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::CustomLineInvalid::line_index),
  };
};
template <>
struct json::Table<pricing::perr::CustomLineNeedsApproval> {
  static constexpr std::string_view name = "struct variant PricingError::CustomLineNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::CustomLineNeedsApproval::line_index),
  };
};
// after_offer reaches only the JSON; the message reads the same whether it is true or false.
template <>
struct json::Table<pricing::perr::LineDiscountOutOfRange> {
  static constexpr std::string_view name = "struct variant PricingError::LineDiscountOutOfRange";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::LineDiscountOutOfRange::line_index),
      json::field("max_cents", &pricing::perr::LineDiscountOutOfRange::max_cents),
      json::field("after_offer", &pricing::perr::LineDiscountOutOfRange::after_offer),
  };
};
// Concerns the sale as a whole, so unlike LineDiscountOutOfRange it has no line_index, and its
// message has no line prefix.
template <>
struct json::Table<pricing::perr::SaleDiscountOutOfRange> {
  static constexpr std::string_view name = "struct variant PricingError::SaleDiscountOutOfRange";
  static constexpr auto fields = std::tuple{
      json::field("max_cents", &pricing::perr::SaleDiscountOutOfRange::max_cents),
  };
};
// The message quotes cap_cents alone; cap_percent is there for readers of the JSON.
template <>
struct json::Table<pricing::perr::DiscountNeedsApproval> {
  static constexpr std::string_view name = "struct variant PricingError::DiscountNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("cap_cents", &pricing::perr::DiscountNeedsApproval::cap_cents),
      json::field("cap_percent", &pricing::perr::DiscountNeedsApproval::cap_percent),
  };
};
template <>
struct json::Table<pricing::perr::NotSoldByWeight> {
  static constexpr std::string_view name = "struct variant PricingError::NotSoldByWeight";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::NotSoldByWeight::line_index),
  };
};
template <>
struct json::Table<pricing::perr::EmbeddedPriceWithoutUnitPrice> {
  static constexpr std::string_view name = "struct variant PricingError::EmbeddedPriceWithoutUnitPrice";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::EmbeddedPriceWithoutUnitPrice::line_index),
  };
};
// From here on several kinds point at a payment. Their key is tender_index and not line_index, so
// a reader cannot take a payment's position for that of a cart line.
template <>
struct json::Table<pricing::perr::TenderAmountInvalid> {
  static constexpr std::string_view name = "struct variant PricingError::TenderAmountInvalid";
  static constexpr auto fields = std::tuple{
      json::field("tender_index", &pricing::perr::TenderAmountInvalid::tender_index),
  };
};
template <>
struct json::Table<pricing::perr::TenderMethodInvalid> {
  static constexpr std::string_view name = "struct variant PricingError::TenderMethodInvalid";
  static constexpr auto fields = std::tuple{
      json::field("tender_index", &pricing::perr::TenderMethodInvalid::tender_index),
  };
};
template <>
struct json::Table<pricing::perr::TenderedBelowAmount> {
  static constexpr std::string_view name = "struct variant PricingError::TenderedBelowAmount";
  static constexpr auto fields = std::tuple{
      json::field("tender_index", &pricing::perr::TenderedBelowAmount::tender_index),
  };
};
template <>
struct json::Table<pricing::perr::TenderedOnlyForCash> {
  static constexpr std::string_view name = "struct variant PricingError::TenderedOnlyForCash";
  static constexpr auto fields = std::tuple{
      json::field("tender_index", &pricing::perr::TenderedOnlyForCash::tender_index),
  };
};
template <>
struct json::Table<pricing::perr::PendingOnlyForMpesaWithReference> {
  static constexpr std::string_view name = "struct variant PricingError::PendingOnlyForMpesaWithReference";
  static constexpr auto fields = std::tuple{
      json::field("tender_index", &pricing::perr::PendingOnlyForMpesaWithReference::tender_index),
  };
};
// Carries both sums, so that a reader can work out the gap: 45000 paid against a total of 50000
// leaves 5000 cents short, and a paid sum above the total means too much was entered.
template <>
struct json::Table<pricing::perr::TendersDoNotMatchTotal> {
  static constexpr std::string_view name = "struct variant PricingError::TendersDoNotMatchTotal";
  static constexpr auto fields = std::tuple{
      json::field("paid_cents", &pricing::perr::TendersDoNotMatchTotal::paid_cents),
      json::field("total_cents", &pricing::perr::TendersDoNotMatchTotal::total_cents),
  };
};
template <>
struct json::Table<pricing::perr::TooManyTenders> {
  static constexpr std::string_view name = "struct variant PricingError::TooManyTenders";
  static constexpr auto fields = std::tuple{
      json::field("max", &pricing::perr::TooManyTenders::max),
  };
};
// The reward kinds locate their subject by `position`, a third key beside line_index and
// tender_index. RewardLineMissing uses it too: it names the reward that still lacks a line, not a
// line.
template <>
struct json::Table<pricing::perr::RewardNotFound> {
  static constexpr std::string_view name = "struct variant PricingError::RewardNotFound";
  static constexpr auto fields = std::tuple{
      json::field("position", &pricing::perr::RewardNotFound::position),
  };
};
template <>
struct json::Table<pricing::perr::RewardNotReady> {
  static constexpr std::string_view name = "struct variant PricingError::RewardNotReady";
  static constexpr auto fields = std::tuple{
      json::field("position", &pricing::perr::RewardNotReady::position),
  };
};
template <>
struct json::Table<pricing::perr::RewardLineMissing> {
  static constexpr std::string_view name = "struct variant PricingError::RewardLineMissing";
  static constexpr auto fields = std::tuple{
      json::field("position", &pricing::perr::RewardLineMissing::position),
  };
};
template <>
struct json::Table<pricing::perr::RewardNothingToTakeOff> {
  static constexpr std::string_view name = "struct variant PricingError::RewardNothingToTakeOff";
  static constexpr auto fields = std::tuple{
      json::field("position", &pricing::perr::RewardNothingToTakeOff::position),
  };
};
template <>
struct json::Table<pricing::perr::UnitsOff> {
  static constexpr std::string_view name = "struct variant PricingError::UnitsOff";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &pricing::perr::UnitsOff::line_index),
  };
};
// Holds just the difference, so neither the deposit nor the bill can be recovered from this error.
template <>
struct json::Table<pricing::perr::DepositExtraNeeded> {
  static constexpr std::string_view name = "struct variant PricingError::DepositExtraNeeded";
  static constexpr auto fields = std::tuple{
      json::field("extra_cents", &pricing::perr::DepositExtraNeeded::extra_cents),
  };
};

namespace pricing {
namespace {

using namespace perr;

// The two overloads cover the signed cents and the unsigned indexes. An argument of another
// integer type, such as int, converts equally well to both and makes the call ambiguous, so
// convert it first. Cents are printed as they are: 150000 gives "150000", not "1500.00".
std::string n(std::uint64_t v) { return std::to_string(v); }
std::string n(std::int64_t v) { return std::to_string(v); }
std::string line(std::uint64_t i) { return "line " + n(i) + ": "; }
std::string tender(std::uint64_t i) { return "tender " + n(i) + ": "; }
// Unlike the two prefixes above, this one has no colon, because some texts run on as a sentence
// ("reward 1 was not found for this customer") and others add the colon themselves.
std::string reward(std::uint64_t i) { return "reward " + n(i); }

// One overload for each kind, chosen by the argument's type. Where the parameter has no name, the
// message is fixed and nothing is read from the error.
std::string text(const EmptyCart&) { return "the cart has no lines"; }
std::string text(const TooManyLines& e) { return "the cart has more than " + n(e.max) + " lines"; }
std::string text(const ItemNotFound& e) {
  return line(e.line_index) + "item " + e.item_uuid + " is not in the catalogue";
}
std::string text(const ItemInactive& e) { return line(e.line_index) + "item " + e.item_uuid + " is no longer sold"; }
std::string text(const VariantNotFound& e) {
  return line(e.line_index) + "variant " + e.variant_uuid + " does not belong to the item";
}
std::string text(const UnitNotFound& e) {
  return line(e.line_index) + "unit " + e.item_unit_uuid + " does not belong to the item";
}
std::string text(const UnitNotSellable& e) {
  return line(e.line_index) + "unit " + e.item_unit_uuid + " cannot be sold";
}
std::string text(const QuantityMustBeWhole& e) {
  return line(e.line_index) + "quantity must be a whole number of 1 or more";
}
std::string text(const FractionNotAllowed& e) { return line(e.line_index) + e.unit_symbol + " is sold whole"; }
// The numbers here are plain text, not taken from a constant, and must agree with the limits the
// quantity is checked against.
std::string text(const QuantityOutOfRange& e) {
  return line(e.line_index) + "quantity must be between 0.001 and 100000";
}
std::string text(const QuantityNotAllowed& e) {
  return line(e.line_index) + "quantity cannot change for this business";
}
std::string text(const PriceBelowZero& e) { return line(e.line_index) + "price cannot be below zero"; }
std::string text(const PriceNeedsApproval& e) { return line(e.line_index) + "changing the price needs a manager"; }
std::string text(const CustomItemsOff&) { return "custom lines are switched off for this business"; }
std::string text(const CustomLineInvalid& e) {
  return line(e.line_index) + "custom lines need a name and a price of 0 or more";
}
std::string text(const CustomLineNeedsApproval& e) { return line(e.line_index) + "custom lines need a manager"; }
// The limit is given in cents without saying so: a max_cents of 5000 ends the message with
// "between 0 and 5000".
std::string text(const LineDiscountOutOfRange& e) {
  return line(e.line_index) + "discount must be between 0 and " + n(e.max_cents);
}
std::string text(const DiscountPercentOutOfRange&) { return "a percentage discount must be from 0 to 100"; }
std::string text(const SaleDiscountOutOfRange& e) { return "sale discount must be between 0 and " + n(e.max_cents); }
std::string text(const DiscountsOff&) { return "discounts are switched off for this business"; }
std::string text(const DiscountNeedsApproval& e) {
  return "discount above the cashier cap of " + n(e.cap_cents) + " cents needs a manager";
}
std::string text(const NotSoldByWeight& e) { return line(e.line_index) + "this item is not sold by weight"; }
std::string text(const EmbeddedPriceWithoutUnitPrice& e) {
  return line(e.line_index) + "the barcode price cannot be split by a unit price of zero";
}
std::string text(const TenderAmountInvalid& e) { return tender(e.tender_index) + "amount must be more than zero"; }
// Names the method in fixed words, since the error carries only the payment's index. Should
// another method ever be refused with this kind, the message would be wrong for it.
std::string text(const TenderMethodInvalid& e) { return tender(e.tender_index) + "mixed is not a tender method"; }
std::string text(const TenderedBelowAmount& e) {
  return tender(e.tender_index) + "cash handed over is less than the amount";
}
std::string text(const TenderedOnlyForCash& e) {
  return tender(e.tender_index) + "only cash can be handed over for change";
}
std::string text(const MoreThanOneChangeTender&) { return "only one cash tender may give change"; }
std::string text(const PendingOnlyForMpesaWithReference& e) {
  return tender(e.tender_index) + "only M-Pesa with a reference can wait for confirmation";
}
// Both sums are printed in cents, as in "the payments add up to 45000, but the sale is 50000".
std::string text(const TendersDoNotMatchTotal& e) {
  return "the payments add up to " + n(e.paid_cents) + ", but the sale is " + n(e.total_cents);
}
// The limit itself is permitted: with a max of 10, ten payments pass by this wording and the
// eleventh is too many.
std::string text(const TooManyTenders& e) { return "a sale can have at most " + n(e.max) + " payments"; }
std::string text(const RewardsOff&) { return "rewards cannot be applied to a sale here"; }
std::string text(const RewardNotFound& e) { return reward(e.position) + " was not found for this customer"; }
std::string text(const RewardNotReady& e) { return reward(e.position) + ": the stamp card has no more rewards ready"; }
std::string text(const RewardLineMissing& e) { return reward(e.position) + ": pick a line on this sale to make free"; }
std::string text(const RewardNothingToTakeOff& e) {
  return reward(e.position) + " has nothing left to take off this sale";
}
std::string text(const UnitsOff& e) { return line(e.line_index) + "units are switched off for this business"; }
// Words the amount as an excess, so extra_cents is meant to be above 0: 2500 gives "the deposit is
// 2500 more than the bill".
std::string text(const DepositExtraNeeded& e) {
  return "the deposit is " + n(e.extra_cents) + " more than the bill; choose to refund or keep it";
}
std::string text(const BirthdayTreatNothingToTakeOff&) {
  return "the birthday treat has nothing to take off this bill";
}
// Carries no position, so the message cannot say which line or sum left the range.
std::string text(const Overflow&) { return "arithmetic overflow while pricing"; }

}  // namespace

// The tag is a static member of the kind, so only the type of `e` matters and its fields are not
// read. `e` is a const reference, and remove_cvref_t strips that to leave a type whose members can
// be named.
std::string_view PricingError::code() const {
  return one_of::visit<std::string_view>(*this, [](const auto& e) { return std::remove_cvref_t<decltype(e)>::tag; });
}

// The visit instantiates this lambda for every kind in the list, so a kind that no `text` overload
// accepts stops the build here. An overload declared below this point would not be found, because
// ordinary name lookup in a generic lambda sees only what was declared before it.
std::string PricingError::message() const {
  return one_of::visit<std::string>(*this, [](const auto& e) { return text(e); });
}

// Passes "code" as the key for the kind. No table above has a field of that name, and a new field
// should not take it.
void PricingError::write_fields(nlohmann::json& object) const { json::write_tagged(object, "code", *this); }

// Kinds are compared first, then fields, using the == of the kind itself. It is defined in this
// source because one_of::equal instantiates the comparison for every kind, a cost that users of
// the header are spared.
bool PricingError::operator==(const PricingError& other) const { return one_of::equal(*this, other); }

}  // namespace pricing
