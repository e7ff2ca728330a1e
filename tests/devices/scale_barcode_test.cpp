/*
 * Checks how a 13-digit scale label is split into an item code and a weight or price. parse tries
 * the given formats in order; the first whose prefix and lengths fit decides the result, which is
 * a ScaleBarcode, BadCheckDigit or NoMatch. The tests also cover the bare EAN-13 check and the
 * step from a price to grams. Amounts are whole grams or cents, rounded half up.
 */
#include "devices/scale_barcode.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace scale_barcode_test {

namespace {

using scale_barcode::BadCheckDigit;
using scale_barcode::NoMatch;
using scale_barcode::Parsed;
using scale_barcode::ScaleBarcode;
using scale_barcode::ValueType;

// The lengths are passed in the order the parts stand on the label. Together with the two prefix
// digits and the optional value check digit they must add up to 12, the digits before the final
// EAN-13 check digit.
ScaleBarcodeFormat format(std::string uuid, std::string prefix, std::int64_t item_length, bool value_check_digit,
                          std::int64_t value_length, std::string value_type, std::int64_t decimals) {
  return ScaleBarcodeFormat{.uuid = std::move(uuid),
                            .name = "Deli",
                            .prefix = std::move(prefix),
                            .item_code_length = item_length,
                            .value_length = value_length,
                            .value_type = std::move(value_type),
                            .value_decimals = decimals,
                            .has_value_check_digit = value_check_digit,
                            .is_active = true};
}

// Prefix 21: item code 12345, value check digit 7, 1.250 kg; its EAN-13 check digit is 5.
constexpr std::string_view deli_label = "2112345712505";

// 2 + 5 + 1 + 4 = 12, so this format fits deli_label; three decimals make the value digits 1250
// read as 1.250 kg.
ScaleBarcodeFormat deli_weight() { return format("deli", "21", 5, true, 4, "weight", 3); }

// The code keeps its leading zeros and the trimmed form drops them: "00042" and "42". If nothing
// is left, the trimmed form is "0".
ScaleBarcode weight(std::int64_t grams, std::string uuid, std::string code, std::string trimmed) {
  return ScaleBarcode{ValueType::Weight, grams, std::move(uuid), std::move(code), std::move(trimmed)};
}

ScaleBarcode price(std::int64_t cents, std::string uuid, std::string code, std::string trimmed) {
  return ScaleBarcode{ValueType::Price, cents, std::move(uuid), std::move(code), std::move(trimmed)};
}

// Digits are weighted 1 and 3 in turn from the left. For 400638133393 that is 20 + 3 * 23 = 89,
// and 1 more reaches a multiple of ten, so the check digit is 1. Blanks are not trimmed here,
// unlike in parse.
TEST(ScaleBarcode, CheckDigitIsTheStandardEan13One) {
  const struct {
    std::string code;
    bool valid;
  } cases[] = {
      {"4006381333931", true},
      {"5901234123457", true},
      {"2123456789010", true},  // check digit 0
      {"4006381333932", false},
      {"2123456789011", false},
      {"400638133393", false},
      {"40063813339310", false},
      {"400638133393a", false},
      {"4006381 33931", false},
      {" 4006381333931", false},
      {"", false},
      {"400638133393\xd9\xa1", false},  // an Arabic-Indic one is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(scale_barcode::is_valid_ean13(c.code), c.valid) << c.code;
}

// Blanks around the code are dropped first, including a tab, a newline and a no-break space. A
// wrong check digit is reported only for a code some format fits; a wrong length, a letter or a
// foreign prefix is NoMatch.
TEST(ScaleBarcode, LabelsGiveTheItemCodeInBothFormsAndTheWeight) {
  const std::vector formats{deli_weight()};
  const struct {
    std::string code;
    Parsed want;
  } cases[] = {
      {"2112345712505", weight(1250, "deli", "12345", "12345")},
      {"2100042712508", weight(1250, "deli", "00042", "42")},
      {"2100000712502", weight(1250, "deli", "00000", "0")},
      {"2112345000008", weight(0, "deli", "12345", "12345")},
      {"  2112345712505\t\n", weight(1250, "deli", "12345", "12345")},
      {"\xc2\xa0" "2112345712505", weight(1250, "deli", "12345", "12345")},
      {"2112345712506", BadCheckDigit{}},
      {"3012345678902", NoMatch{}},
      {"211234571250", NoMatch{}},
      {"21123457125050", NoMatch{}},
      {"21123457125a5", NoMatch{}},
      {"", NoMatch{}},
  };
  for (const auto& c : cases) EXPECT_EQ(scale_barcode::parse(c.code, formats), c.want) << c.code;
}

// Grams are the value digits times 1000, divided by ten to the power of the decimals: with 2
// decimals, 1250 is 12.50 kg or 12500 g. Ten to the 19th no longer fits in int64, so 28 and four
// billion decimals must give 0 without that power being computed in 64 bits.
TEST(ScaleBarcode, WeightsAreReadWithTheFormatsDecimalsInKilograms) {
  // The value digits of the deli label are 1250.
  const struct {
    std::int64_t decimals;
    std::int64_t grams;
  } cases[] = {
      {0, 1250000},
      {2, 12500},
      {3, 1250},
      {4, 125},
      {5, 13},  // 12.5 rounds up
      {6, 1},   // 1.25
      {7, 0},   // 0.125
      {28, 0},
      {std::int64_t{4'000'000'000}, 0},
  };
  for (const auto& c : cases) {
    auto f = deli_weight();
    f.value_decimals = c.decimals;
    EXPECT_EQ(scale_barcode::parse(deli_label, std::vector{f}), Parsed{weight(c.grams, "deli", "12345", "12345")})
        << c.decimals;
  }
}

// Cents are the value digits times 100, divided by ten to the power of the decimals: with 3
// decimals, 12345 is 12.345, or 1234.5 cents, and becomes 1235.
TEST(ScaleBarcode, PricesAreReadWithTheFormatsDecimalsInCurrencyUnits) {
  // Prefix 22: item code 12345, no value check digit, price digits 12345.
  constexpr std::string_view label = "2212345123452";
  const struct {
    std::int64_t decimals;
    std::int64_t cents;
  } cases[] = {
      {0, 1234500},
      {1, 123450},
      {2, 12345},
      {3, 1235},  // 1234.5 rounds up
      {4, 123},   // 123.45
      {5, 12},
      {12, 0},
      {std::int64_t{4'000'000'000}, 0},
  };
  for (const auto& c : cases) {
    const std::vector formats{format("till", "22", 5, false, 5, "price", c.decimals)};
    EXPECT_EQ(scale_barcode::parse(label, formats), Parsed{price(c.cents, "till", "12345", "12345")}) << c.decimals;
  }
}

// Ten is the most value digits a label can hold, since 2 + 0 + 10 = 12. The price, 123456789000
// cents, needs more than 32 bits. An empty item code is trimmed to "0".
TEST(ScaleBarcode, TenValueDigitsWithNoItemCodeStillFit) {
  constexpr std::string_view label = "2012345678903";
  EXPECT_EQ(scale_barcode::parse(label, std::vector{format("w", "20", 0, false, 10, "weight", 3)}),
            Parsed{weight(1234567890, "w", "", "0")});
  EXPECT_EQ(scale_barcode::parse(label, std::vector{format("p", "20", 0, false, 10, "price", 0)}),
            Parsed{price(123456789000, "p", "", "0")});
}

// Each format breaks one condition. The negative length is the subtle one: 2 + 11 - 1 is still 12,
// so checking the sum alone would let it through. The huge length would overflow if it were added
// up before being range-checked.
TEST(ScaleBarcode, FormatsThatCannotApplyArePassedOver) {
  auto inactive = deli_weight();
  inactive.is_active = false;
  const struct {
    std::string what;
    ScaleBarcodeFormat skipped;
  } cases[] = {
      {"inactive", inactive},
      {"one-digit prefix", format("x", "2", 5, true, 4, "weight", 3)},
      {"three-digit prefix", format("x", "211", 5, true, 4, "weight", 3)},
      {"prefix with a letter", format("x", "2a", 5, true, 4, "weight", 3)},
      {"prefix of another code", format("x", "22", 5, true, 4, "weight", 3)},
      {"lengths short of 12", format("x", "21", 5, false, 4, "weight", 3)},
      {"lengths beyond 12", format("x", "21", 6, true, 4, "weight", 3)},
      {"negative length", format("x", "21", 11, false, -1, "weight", 3)},
      {"huge length", format("x", "21", std::numeric_limits<std::int64_t>::max(), true, 4, "weight", 3)},
      {"negative decimals", format("x", "21", 5, true, 4, "weight", -1)},
      {"unknown value type", format("x", "21", 5, true, 4, "count", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale_barcode::parse(deli_label, std::vector{c.skipped}), Parsed{NoMatch{}}) << c.what;
    // A format that cannot apply must not stop the search: the good one behind it still decides.
    EXPECT_EQ(scale_barcode::parse(deli_label, std::vector{c.skipped, deli_weight()}),
              Parsed{weight(1250, "deli", "12345", "12345")})
        << c.what;
  }
}

TEST(ScaleBarcode, PrefixesOutsideTwentyToTwentyNineMatchNothing) {
  // Codes starting 30 and 19, each with a valid check digit, and formats claiming those prefixes.
  for (const std::string_view code : {"3012345678902", "1912345678907"}) {
    const std::vector formats{format("x", std::string(code.substr(0, 2)), 5, false, 5, "weight", 3)};
    // Makes sure the NoMatch below comes from the prefix and not from a broken label.
    EXPECT_TRUE(scale_barcode::is_valid_ean13(code)) << code;
    EXPECT_EQ(scale_barcode::parse(code, formats), Parsed{NoMatch{}}) << code;
  }
  // 29 is the last prefix allowed, so this one must be read.
  EXPECT_EQ(scale_barcode::parse("2900000000001", std::vector{format("z", "29", 5, false, 5, "weight", 3)}),
            Parsed{weight(0, "z", "00000", "0")});
}

TEST(ScaleBarcode, TheFirstFittingFormatDecides) {
  // Splits the same label as 21, 1234, 571250 and 5, again 12 digits before the check digit, which
  // gives a price of 5712.50.
  const auto price_layout = format("price", "21", 4, false, 6, "price", 2);
  // Both fit the code: the one listed first is used.
  EXPECT_EQ(scale_barcode::parse(deli_label, std::vector{deli_weight(), price_layout}),
            Parsed{weight(1250, "deli", "12345", "12345")});
  EXPECT_EQ(scale_barcode::parse(deli_label, std::vector{price_layout, deli_weight()}),
            Parsed{price(571250, "price", "1234", "1234")});
  // A wrong check digit is answered by the first, however many others would fit.
  EXPECT_EQ(scale_barcode::parse("2112345712506", std::vector{deli_weight(), price_layout}), Parsed{BadCheckDigit{}});
}

// The lengths still add up to 12 (2 + 10 + 0), so this format fits and the one behind it is not
// tried, unlike the formats that are passed over. The check digit is looked at before the missing
// value, so a wrong one is still reported.
TEST(ScaleBarcode, AFormatWithNoValueDigitsEndsTheSearch) {
  const auto no_value = format("empty", "21", 10, false, 0, "weight", 3);
  EXPECT_EQ(scale_barcode::parse(deli_label, std::vector{no_value, deli_weight()}), Parsed{NoMatch{}});
  EXPECT_EQ(scale_barcode::parse("2112345712506", std::vector{no_value, deli_weight()}), Parsed{BadCheckDigit{}});
}

// The check digit is judged only once a format fits, and here there is none.
TEST(ScaleBarcode, NoFormatsMeansNoMatchEvenForABadCheckDigit) {
  EXPECT_EQ(scale_barcode::parse("2112345712506", {}), Parsed{NoMatch{}});
}

// Grams are price * 1000 / price per kilogram, with both prices in the same unit. For the largest
// price at 1000 the result fits although the product does not, so the product needs more than 64
// bits. A price of zero is a valid 0 g; a negative price, or a price per kilogram of zero or less,
// gives no result.
TEST(ScaleBarcode, PricesBecomeGramsAtThePricePerKilogram) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t price;
    std::int64_t per_kg;
    std::optional<std::int64_t> grams;
  } cases[] = {
      {250, 1000, 250},
      {1, 3000, 0},  // 0.333 rounds down
      {3, 2000, 2},  // 1.5 rounds up
      {0, 1000, 0},
      {1999, 1, 1999000},
      {max, 1000, max},
      {max, 2000, max / 2 + 1},  // .5 rounds up
      {max, 999, std::nullopt},  // beyond int64
      {-1, 1000, std::nullopt},
      {100, 0, std::nullopt},
      {100, -1000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scale_barcode::grams_from_price(c.price, c.per_kg), c.grams) << c.price << " at " << c.per_kg;
}

}  // namespace

}  // namespace scale_barcode_test
