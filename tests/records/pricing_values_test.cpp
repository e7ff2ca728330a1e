/*
 * Checks that payment methods and tax bands map both ways between value, index and text. A table
 * in index order drives each round trip, so a row's position is the index expected.
 * PaymentMethod::parse and TaxType::from_text take exact text and explain a refusal, while
 * TaxType::from_code forgives letter case and outer white space and gives an empty result when
 * nothing fits.
 */
#include "records/pricing_values.hpp"

#include "records/tax_rate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

namespace {

using pricing::PaymentMethod;
using pricing::tax::TaxType;

struct MethodCase {
  PaymentMethod method;
  std::string_view text;
};

// In index order.
constexpr MethodCase kMethods[] = {
    {PaymentMethod::Cash, "cash"},          {PaymentMethod::Mpesa, "mpesa"},
    {PaymentMethod::Card, "card"},          {PaymentMethod::BankTransfer, "bank_transfer"},
    {PaymentMethod::Other, "other"},        {PaymentMethod::Credit, "credit"},
    {PaymentMethod::Account, "account"},    {PaymentMethod::Voucher, "voucher"},
    {PaymentMethod::MpesaStk, "mpesa_stk"}, {PaymentMethod::Mixed, "mixed"},
    {PaymentMethod::Deposit, "deposit"},
};

TEST(PaymentMethod, EachMethodHasItsTextAndIndexAndReadsBack) {
  std::size_t index = 0;
  for (const auto& c : kMethods) {
    // EXPECT_EQ evaluates its arguments once, so index++ moves on by exactly one for each row.
    EXPECT_EQ(c.method.index(), index++) << c.text;
    EXPECT_EQ(c.method.text(), c.text);
    auto parsed = PaymentMethod::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.method) << c.text;
  }
}

TEST(PaymentMethod, RefusesAnyOtherTextListingTheElevenTexts) {
  // These are near misses in case, outer spaces and separators, plus "0", which shows that an
  // index is not accepted in place of the text.
  for (std::string_view text : {"", "Cash", "CASH", " cash", "cash ", "m-pesa", "mpesa-stk", "bank transfer", "0"}) {
    auto parsed = PaymentMethod::parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(),
              "unknown variant `" + std::string(text) +
                  "`, expected one of `cash`, `mpesa`, `card`, `bank_transfer`, `other`, `credit`, `account`, "
                  "`voucher`, `mpesa_stk`, `mixed`, `deposit`");
  }
}

TEST(PaymentMethod, OrdersByIndex) {
  EXPECT_LT(PaymentMethod(PaymentMethod::Cash), PaymentMethod(PaymentMethod::Mpesa));
  EXPECT_LT(PaymentMethod(PaymentMethod::Mixed), PaymentMethod(PaymentMethod::Deposit));
}

TEST(UnknownValue, NamesBothChoicesWhenThereAreTwo) {
  // Two choices are joined by "or" without "one of", unlike the comma list that the longer sets
  // produce.
  constexpr std::string_view kChoices[] = {"service", "product"};
  EXPECT_EQ((pricing::UnknownValue{"x", kChoices}.message()), "unknown variant `x`, expected `service` or `product`");
}

struct BandCase {
  TaxType band;
  std::string_view code;
  std::string_view label;
};

constexpr BandCase kBands[] = {
    {TaxType::A, "A", "Exempt"},  {TaxType::B, "B", "VAT 16%"}, {TaxType::C, "C", "Zero-rated"},
    {TaxType::D, "D", "Non-VAT"}, {TaxType::E, "E", "VAT 8%"},
};

TEST(TaxType, EachBandHasItsCodeLabelAndIndexAndReadsBack) {
  std::size_t index = 0;
  for (const auto& c : kBands) {
    EXPECT_EQ(c.band.index(), index++) << c.code;
    EXPECT_EQ(c.band.code(), c.code);
    EXPECT_EQ(c.band.builtin_label(), c.label);
    EXPECT_EQ(TaxType::from_text(c.code), c.band) << c.code;
    EXPECT_EQ(TaxType::from_code(c.code), c.band) << c.code;
  }
}

TEST(TaxType, LabelIsTheBusinesssNameForTheBandElseTheBuiltInOne) {
  // Just B has a row here, so E falls back to its built-in "VAT 8%", and with an empty map B
  // itself falls back to "VAT 16%".
  const std::map<TaxType, TaxRate> rates{{TaxType::B, {TaxType::B, "VAT standard", 1600}}};
  EXPECT_EQ(pricing::tax::tax_label(rates, TaxType::B), "VAT standard");
  EXPECT_EQ(pricing::tax::tax_label(rates, TaxType::E), "VAT 8%");
  EXPECT_EQ(pricing::tax::tax_label({}, TaxType::B), "VAT 16%");
}

TEST(TaxType, StrictTextRefusesAnythingButTheFiveLetters) {
  // "a", " B" and "B " are refused here although from_code would read them as bands.
  for (std::string_view text : {"", "a", " B", "B ", "AB", "F", "VAT 16%"}) {
    auto parsed = TaxType::from_text(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(),
              "unknown variant `" + std::string(text) + "`, expected one of `A`, `B`, `C`, `D`, `E`");
  }
}

TEST(TaxType, CodeIgnoresWhiteSpaceAndCaseButNeedsOneOfTheFiveLetters) {
  struct Case {
    std::string_view text;
    std::optional<TaxType> band;
  };
  // White space is dropped at the ends and not inside: " b " gives B, but "b b" gives nothing.
  // Text that is empty once trimmed gives no band either.
  const Case cases[] = {
      {" b ", TaxType::B}, {"\te\n", TaxType::E}, {"c", TaxType::C},    {"AB", std::nullopt},
      {"F", std::nullopt}, {"", std::nullopt},    {"  ", std::nullopt}, {"b b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TaxType::from_code(c.text), c.band) << "'" << c.text << "'";
}

}  // namespace
