/*
 * Pins the JSON and the English message of each PricingError kind against one table, kCases. Two
 * tests compare the full text of every row, a third checks that a row's position equals the
 * error's index() and that its code matches a separate list, and the last two cover extreme
 * numbers and writing without the outer tag. The order of the table is therefore part of the test:
 * a new kind goes into kCases and kCodes at its declared place, and the expected count rises with
 * it.
 */
#include "records/pricing_error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pricing_error_test {

namespace {

using namespace pricing::perr;
using pricing::PricingError;

// The object the till error writes for its "pricing" kind: its own tag, then the pricing error's part.
std::string till_error_text(const PricingError& error) {
  // The default nlohmann::json object keeps its keys sorted, so "code" comes before "error" in the
  // expected texts although "error" is set first. write_fields adds to the object it is given; if
  // it cleared the object or set "error" itself, the comparisons would fail. dump() without
  // arguments gives compact text, which is why the expected texts hold no spaces between keys and
  // values.
  nlohmann::json object = nlohmann::json::object();
  object["error"] = "pricing";
  error.write_fields(object);
  return object.dump();
}

// The json text includes the outer "error" tag, as till_error_text builds it, and is not what
// write_fields gives alone. Both views point at string literals, which live as long as the
// program.
struct Case {
  PricingError error;
  std::string_view json;
  std::string_view message;
};

// All forty kinds in declared order.
const Case kCases[] = {
    {{EmptyCart{}}, R"({"code":"empty_cart","error":"pricing"})", "the cart has no lines"},
    {{TooManyLines{100}}, R"({"code":"too_many_lines","error":"pricing","max":100})",
     "the cart has more than 100 lines"},
    {{ItemNotFound{0, "a1"}}, R"({"code":"item_not_found","error":"pricing","item_uuid":"a1","line_index":0})",
     "line 0: item a1 is not in the catalogue"},
    {{ItemInactive{3, "b2"}}, R"({"code":"item_inactive","error":"pricing","item_uuid":"b2","line_index":3})",
     "line 3: item b2 is no longer sold"},
    {{VariantNotFound{1, "v9"}},
     R"({"code":"variant_not_found","error":"pricing","line_index":1,"variant_uuid":"v9"})",
     "line 1: variant v9 does not belong to the item"},
    {{UnitNotFound{2, "u1"}}, R"({"code":"unit_not_found","error":"pricing","item_unit_uuid":"u1","line_index":2})",
     "line 2: unit u1 does not belong to the item"},
    {{UnitNotSellable{4, "u2"}},
     R"({"code":"unit_not_sellable","error":"pricing","item_unit_uuid":"u2","line_index":4})",
     "line 4: unit u2 cannot be sold"},
    {{QuantityMustBeWhole{5}}, R"({"code":"quantity_must_be_whole","error":"pricing","line_index":5})",
     "line 5: quantity must be a whole number of 1 or more"},
    {{FractionNotAllowed{6, "pc"}},
     R"({"code":"fraction_not_allowed","error":"pricing","line_index":6,"unit_symbol":"pc"})",
     "line 6: pc is sold whole"},
    {{QuantityOutOfRange{7}}, R"({"code":"quantity_out_of_range","error":"pricing","line_index":7})",
     "line 7: quantity must be between 0.001 and 100000"},
    {{QuantityNotAllowed{8}}, R"({"code":"quantity_not_allowed","error":"pricing","line_index":8})",
     "line 8: quantity cannot change for this business"},
    {{PriceBelowZero{9}}, R"({"code":"price_below_zero","error":"pricing","line_index":9})",
     "line 9: price cannot be below zero"},
    {{PriceNeedsApproval{1, -250, std::nullopt}},
     R"({"code":"price_needs_approval","error":"pricing","line_index":1,"max_cents":null,"min_cents":-250})",
     "line 1: changing the price needs a manager"},
    {{CustomItemsOff{}}, R"({"code":"custom_items_off","error":"pricing"})",
     "custom lines are switched off for this business"},
    {{CustomLineInvalid{0}}, R"({"code":"custom_line_invalid","error":"pricing","line_index":0})",
     "line 0: custom lines need a name and a price of 0 or more"},
    {{CustomLineNeedsApproval{2}}, R"({"code":"custom_line_needs_approval","error":"pricing","line_index":2})",
     "line 2: custom lines need a manager"},
    {{LineDiscountOutOfRange{2, 1500, true}},
     R"({"after_offer":true,"code":"line_discount_out_of_range","error":"pricing","line_index":2,"max_cents":1500})",
     "line 2: discount must be between 0 and 1500"},
    {{DiscountPercentOutOfRange{}}, R"({"code":"discount_percent_out_of_range","error":"pricing"})",
     "a percentage discount must be from 0 to 100"},
    {{SaleDiscountOutOfRange{0}}, R"({"code":"sale_discount_out_of_range","error":"pricing","max_cents":0})",
     "sale discount must be between 0 and 0"},
    {{DiscountsOff{}}, R"({"code":"discounts_off","error":"pricing"})", "discounts are switched off for this business"},
    {{DiscountNeedsApproval{5000, 10}},
     R"({"cap_cents":5000,"cap_percent":10,"code":"discount_needs_approval","error":"pricing"})",
     "discount above the cashier cap of 5000 cents needs a manager"},
    {{NotSoldByWeight{3}}, R"({"code":"not_sold_by_weight","error":"pricing","line_index":3})",
     "line 3: this item is not sold by weight"},
    {{EmbeddedPriceWithoutUnitPrice{4}},
     R"({"code":"embedded_price_without_unit_price","error":"pricing","line_index":4})",
     "line 4: the barcode price cannot be split by a unit price of zero"},
    {{TenderAmountInvalid{0}}, R"({"code":"tender_amount_invalid","error":"pricing","tender_index":0})",
     "tender 0: amount must be more than zero"},
    {{TenderMethodInvalid{1}}, R"({"code":"tender_method_invalid","error":"pricing","tender_index":1})",
     "tender 1: mixed is not a tender method"},
    {{TenderedBelowAmount{2}}, R"({"code":"tendered_below_amount","error":"pricing","tender_index":2})",
     "tender 2: cash handed over is less than the amount"},
    {{TenderedOnlyForCash{3}}, R"({"code":"tendered_only_for_cash","error":"pricing","tender_index":3})",
     "tender 3: only cash can be handed over for change"},
    {{MoreThanOneChangeTender{}}, R"({"code":"more_than_one_change_tender","error":"pricing"})",
     "only one cash tender may give change"},
    {{PendingOnlyForMpesaWithReference{5}},
     R"({"code":"pending_only_for_mpesa_with_reference","error":"pricing","tender_index":5})",
     "tender 5: only M-Pesa with a reference can wait for confirmation"},
    {{TendersDoNotMatchTotal{900, 1000}},
     R"({"code":"tenders_do_not_match_total","error":"pricing","paid_cents":900,"total_cents":1000})",
     "the payments add up to 900, but the sale is 1000"},
    {{TooManyTenders{6}}, R"({"code":"too_many_tenders","error":"pricing","max":6})",
     "a sale can have at most 6 payments"},
    {{RewardsOff{}}, R"({"code":"rewards_off","error":"pricing"})", "rewards cannot be applied to a sale here"},
    {{RewardNotFound{0}}, R"({"code":"reward_not_found","error":"pricing","position":0})",
     "reward 0 was not found for this customer"},
    {{RewardNotReady{1}}, R"({"code":"reward_not_ready","error":"pricing","position":1})",
     "reward 1: the stamp card has no more rewards ready"},
    {{RewardLineMissing{2}}, R"({"code":"reward_line_missing","error":"pricing","position":2})",
     "reward 2: pick a line on this sale to make free"},
    {{RewardNothingToTakeOff{3}}, R"({"code":"reward_nothing_to_take_off","error":"pricing","position":3})",
     "reward 3 has nothing left to take off this sale"},
    {{UnitsOff{4}}, R"({"code":"units_off","error":"pricing","line_index":4})",
     "line 4: units are switched off for this business"},
    {{DepositExtraNeeded{2500}}, R"({"code":"deposit_extra_needed","error":"pricing","extra_cents":2500})",
     "the deposit is 2500 more than the bill; choose to refund or keep it"},
    {{BirthdayTreatNothingToTakeOff{}}, R"({"code":"birthday_treat_nothing_to_take_off","error":"pricing"})",
     "the birthday treat has nothing to take off this bill"},
    {{Overflow{}}, R"({"code":"overflow","error":"pricing"})", "arithmetic overflow while pricing"},
};

// An unset limit is written as null and keeps its key: PriceNeedsApproval{1, -250, std::nullopt}
// gives "max_cents":null beside "min_cents":-250. The JSON can also carry more than the message
// does, such as after_offer for a line discount or cap_percent for the cashier cap. The code is
// added to a failure because the rows have no other name.
TEST(PricingError, EveryKindWritesItsCodeAndFieldsBesideTheTillErrorTag) {
  for (const auto& c : kCases) EXPECT_EQ(till_error_text(c.error), c.json) << c.error.code();
}

TEST(PricingError, EveryKindHasItsEnglishMessage) {
  for (const auto& c : kCases) EXPECT_EQ(c.error.message(), c.message) << c.error.code();
}

// The codes are listed here a second time, apart from kCases, to pin the order. If two rows of
// kCases changed places, the two tests above would still pass, because each row agrees with
// itself; here index() would no longer equal the row's position.
TEST(PricingError, CodesComeInDeclaredOrderAndMatchTheWrittenCode) {
  constexpr std::string_view kCodes[] = {
      "empty_cart",
      "too_many_lines",
      "item_not_found",
      "item_inactive",
      "variant_not_found",
      "unit_not_found",
      "unit_not_sellable",
      "quantity_must_be_whole",
      "fraction_not_allowed",
      "quantity_out_of_range",
      "quantity_not_allowed",
      "price_below_zero",
      "price_needs_approval",
      "custom_items_off",
      "custom_line_invalid",
      "custom_line_needs_approval",
      "line_discount_out_of_range",
      "discount_percent_out_of_range",
      "sale_discount_out_of_range",
      "discounts_off",
      "discount_needs_approval",
      "not_sold_by_weight",
      "embedded_price_without_unit_price",
      "tender_amount_invalid",
      "tender_method_invalid",
      "tendered_below_amount",
      "tendered_only_for_cash",
      "more_than_one_change_tender",
      "pending_only_for_mpesa_with_reference",
      "tenders_do_not_match_total",
      "too_many_tenders",
      "rewards_off",
      "reward_not_found",
      "reward_not_ready",
      "reward_line_missing",
      "reward_nothing_to_take_off",
      "units_off",
      "deposit_extra_needed",
      "birthday_treat_nothing_to_take_off",
      "overflow",
  };
  // The loop below runs to the size of kCases but also reads kCodes, so equal sizes keep kCodes[i]
  // in range. std::size needs just the array type, which lets this be checked at compile time
  // although kCases is not constexpr.
  static_assert(std::size(kCodes) == 40 && std::size(kCases) == 40);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const PricingError& error = kCases[i].error;
    // The index counts from zero: EmptyCart is 0 and Overflow, the last of the forty, is 39.
    EXPECT_EQ(error.index(), i) << kCodes[i];
    EXPECT_EQ(error.code(), kCodes[i]);
    nlohmann::json object = nlohmann::json::object();
    error.write_fields(object);
    // at() throws when the key is absent, so a kind that writes no "code" fails the test.
    // operator[] on this object would quietly insert a null instead.
    EXPECT_EQ(object.at("code"), std::string(kCodes[i]));
  }
}

TEST(PricingError, WritesExtremeNumbersPlainlyInJsonAndMessages) {
  // The lowest 64-bit value has no positive counterpart, so a writer that negates the number
  // before printing its digits would overflow on it. The highest index, 18446744073709551615, does
  // not fit a signed 64-bit integer and would come out as -1 if it passed through one.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMaxIndex = std::numeric_limits<std::uint64_t>::max();
  // The error reports its values as given and does not check that they make sense: here a minimum
  // of -1 stands above a maximum of -2, and a discount range runs from 0 to -300. Both limits are
  // set in the first row, where the main table leaves one empty.
  const Case cases[] = {
      {{PriceNeedsApproval{kMaxIndex, -1, -2}},
       R"({"code":"price_needs_approval","error":"pricing","line_index":18446744073709551615,"max_cents":-2,)"
       R"("min_cents":-1})",
       "line 18446744073709551615: changing the price needs a manager"},
      {{LineDiscountOutOfRange{0, -300, false}},
       R"({"after_offer":false,"code":"line_discount_out_of_range","error":"pricing","line_index":0,"max_cents":-300})",
       "line 0: discount must be between 0 and -300"},
      {{TendersDoNotMatchTotal{kMin, -1}},
       R"({"code":"tenders_do_not_match_total","error":"pricing","paid_cents":-9223372036854775808,"total_cents":-1})",
       "the payments add up to -9223372036854775808, but the sale is -1"},
      {{DepositExtraNeeded{-5}}, R"({"code":"deposit_extra_needed","error":"pricing","extra_cents":-5})",
       "the deposit is -5 more than the bill; choose to refund or keep it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(till_error_text(c.error), c.json) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(PricingError, OnItsOwnWritesOnlyTheCodeAndFields) {
  nlohmann::json object = nlohmann::json::object();
  // The "error" tag belongs to the caller, so without it "code" is the sole key. The error is a
  // temporary, destroyed before dump() runs; the result still holds because the JSON object owns
  // the text stored in it.
  PricingError{EmptyCart{}}.write_fields(object);
  EXPECT_EQ(object.dump(), R"({"code":"empty_cart"})");
}

}  // namespace

}  // namespace pricing_error_test
