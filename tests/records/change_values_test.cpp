/*
 * Pins how single values are taken out of loosely typed JSON change data as text, integer, amount,
 * timestamp, flag or quantity. The readers give no error message: what they cannot use becomes
 * none, the caller's fallback or a zero quantity, depending on the reader. They differ on
 * purpose-critical details such as trimming, rounding and what happens beyond the 64-bit range, so
 * a rule seen in one table must not be assumed for another. Most tables parse their input as JSON
 * first, while the RFC 3339 tables wrap raw text as a JSON string.
 */
#include "records/change_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace change_values_test {

namespace {

using nlohmann::json;
using repo::changes::json_bool;
using repo::changes::json_i64;
using repo::changes::json_quantity;
using repo::changes::json_text;
using repo::changes::json_timestamp_ms;

// The ends of the signed 64-bit range, where some readers hold a value that is too large and
// others refuse it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Numbers keep the kind they were parsed as: 2.0 gives "2.0" and not "2", and 18446744073709551615
// keeps its digits although it does not fit a signed integer. An empty string is still a text, not
// none. Data that is no object gives none, even when it contains the key's name.
TEST(ChangeText, GivesStringsUntrimmedAndNumbersAsDecimalText) {
  const struct {
    std::string_view data;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"v":"abc"})", "abc"},
      {R"({"v":"  padded "})", "  padded "},
      {R"({"v":""})", ""},
      {R"({"v":12})", "12"},
      {R"({"v":-3})", "-3"},
      {R"({"v":18446744073709551615})", "18446744073709551615"},
      {R"({"v":0.5})", "0.5"},
      {R"({"v":1.5})", "1.5"},
      {R"({"v":2.0})", "2.0"},
      {R"({"v":1e21})", "1e21"},
      {R"({"v":false})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":["abc"]})", std::nullopt},
      {R"({"v":{"v":"abc"}})", std::nullopt},
      {R"({"w":"abc"})", std::nullopt},
      {R"(["v","abc"])", std::nullopt},
      {R"("v")", std::nullopt},
      {"null", std::nullopt},
  };
  // The inputs have to be well-formed JSON, since json::parse throws on anything else before the
  // reader is reached.
  for (const auto& c : cases) EXPECT_EQ(json_text(json::parse(c.data), "v"), c.want) << c.data;
}

TEST(ChangeInteger, TakesIntegersRoundedFractionsAndSignedDigitTexts) {
  const struct {
    std::string_view data;
    std::optional<std::int64_t> want;
  } cases[] = {
      {R"({"v":42})", 42},
      {R"({"v":-7})", -7},
      {R"({"v":9223372036854775807})", kMax},
      {R"({"v":-9223372036854775808})", kMin},
      // Unsigned beyond the signed range holds at the top.
      {R"({"v":9223372036854775808})", kMax},
      {R"({"v":18446744073709551615})", kMax},
      // Fractions: halves away from zero, held to the range.
      {R"({"v":4.5})", 5},
      {R"({"v":-4.5})", -5},
      {R"({"v":2.5})", 3},
      {R"({"v":4.4})", 4},
      {R"({"v":-0.4})", 0},
      {R"({"v":1e3})", 1000},
      {R"({"v":1e300})", kMax},
      {R"({"v":-1e300})", kMin},
      // Texts: trimmed, optional sign, digits only, within the range.
      {R"({"v":" 42 "})", 42},
      {R"({"v":"\t\n12\r"})", 12},
      {R"({"v":"\u00a042\u3000"})", 42},
      {R"({"v":"+7"})", 7},
      {R"({"v":"-7"})", -7},
      {R"({"v":"007"})", 7},
      {R"({"v":"9223372036854775807"})", kMax},
      {R"({"v":"-9223372036854775808"})", kMin},
      {R"({"v":"9223372036854775808"})", std::nullopt},
      {R"({"v":"-9223372036854775809"})", std::nullopt},
      {R"({"v":"4.2"})", std::nullopt},
      {R"({"v":"1e3"})", std::nullopt},
      {R"({"v":"12 3"})", std::nullopt},
      {R"({"v":""})", std::nullopt},
      {R"({"v":"   "})", std::nullopt},
      {R"({"v":"+"})", std::nullopt},
      {R"({"v":"-"})", std::nullopt},
      {R"({"v":"+-5"})", std::nullopt},
      {R"({"v":"--5"})", std::nullopt},
      {R"({"v":"- 5"})", std::nullopt},
      {R"({"v":"0x10"})", std::nullopt},
      {R"({"v":"\u0663"})", std::nullopt},  // an Arabic-Indic digit is no decimal digit here
      // Other kinds, missing keys, data that is no object.
      {R"({"v":true})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":[1]})", std::nullopt},
      {R"({"v":{}})", std::nullopt},
      {R"({"w":1})", std::nullopt},
      {"[1]", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_i64(json::parse(c.data), "v"), c.want) << c.data;
}

// JSON text cannot express NaN or infinity, so these values are built directly. NaN has no place
// in the range and needs a result of its own, while infinity is held at the top like any number
// that is too large.
TEST(ChangeInteger, NotANumberCountsAsZero) {
  EXPECT_EQ(json_i64(json{{"v", std::numeric_limits<double>::quiet_NaN()}}, "v"), 0);
  EXPECT_EQ(json_i64(json{{"v", std::numeric_limits<double>::infinity()}}, "v"), kMax);
}

// The limit of 100'000'000'000 is inclusive in both directions and one cent more gives none. That
// also goes for 1e300, which json_i64 would hold at the largest integer: an amount beyond the
// limit must not turn into a different, believable amount.
TEST(ChangeAmount, AnAmountBeyondTheLargestOneIsUnreadable) {
  const struct {
    const char* data;
    std::optional<std::int64_t> want;
  } cases[] = {
      {R"({"v":100000000000})", 100'000'000'000},
      {R"({"v":-100000000000})", -100'000'000'000},
      {R"({"v":"100000000000"})", 100'000'000'000},
      {R"({"v":100000000001})", std::nullopt},
      {R"({"v":-100000000001})", std::nullopt},
      {R"({"v":9223372036854775807})", std::nullopt},
      {R"({"v":18446744073709551615})", std::nullopt},
      {R"({"v":1e300})", std::nullopt},
      {R"({"v":"250"})", 250},
      {R"({"v":null})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(repo::changes::json_cents(json::parse(c.data), "v"), c.want) << c.data;
}

// The offset is subtracted to get UTC: 13:00 at +03:00 and 05:30 at -04:30 are both 10:00.
// Midnight at +14:00 falls on the previous UTC day, so the date has to move too. The fraction
// counts forward from its second even before 1970: 23:59:59 is -1000, plus 500 gives -500.
TEST(ChangeTimestamp, ReadsRfc3339TextsAsUtcMilliseconds) {
  constexpr std::int64_t ten_o_clock = 1718013600000;  // 2024-06-10T10:00:00Z
  const struct {
    std::string_view text;
    std::int64_t want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-06-10T10:00:00Z", ten_o_clock},
      {"2024-06-10t10:00:00z", ten_o_clock},
      {"2024-06-10 10:00:00Z", ten_o_clock},
      {"2024-06-10T13:00:00+03:00", ten_o_clock},
      {"2024-06-10T05:30:00-04:30", ten_o_clock},
      {"2024-06-11T00:00:00+14:00", ten_o_clock},
      {"2024-06-10T10:00:00-00:00", ten_o_clock},
      // Fractions: sub-millisecond digits are cut off, never rounded.
      {"2024-06-10T10:00:00.5Z", ten_o_clock + 500},
      {"2024-06-10T10:00:00.05Z", ten_o_clock + 50},
      {"2024-06-10T10:00:00.123456789Z", ten_o_clock + 123},
      {"2024-06-10T10:00:00.9999Z", ten_o_clock + 999},
      {"2024-06-10T13:00:00.250+03:00", ten_o_clock + 250},
      {"1969-12-31T23:59:59.500Z", -500},
      {"2000-02-29T12:00:00Z", 951825600000},
      {"0001-01-01T00:00:00Z", -62135596800000},
      {"9999-12-31T23:59:59Z", 253402300799000},
      // A leap second reads as the first second of the next minute.
      {"2016-12-31T23:59:60Z", 1483228800000},
  };
  // Constructs a JSON string from the text instead of parsing it, as a bare timestamp without
  // quotes is not valid JSON.
  for (const auto& c : cases) EXPECT_EQ(json_timestamp_ms(json(c.text)), c.want) << c.text;
}

// Nothing is trimmed and each part needs its full width, so `2024-6-10` fails. Dates are checked
// against the calendar: 29 February exists in 2000 but not in 2023. Second 60 is accepted as a
// leap second, 61 is not. Digits alone are no timestamp when they come as a string.
TEST(ChangeTimestamp, GivesNothingForTextsThatAreNotRfc3339) {
  const std::string_view texts[] = {
      "",
      "2024-06-10",
      "2024-06-10T10:00:00",      // no offset
      "2024-06-10T10:00Z",        // no seconds
      "2024-06-10T10:00:00.Z",    // a point without digits
      "2024-06-10T10:00:00+0300",
      "2024-06-10T10:00:00+03",
      "2024-06-10T10:00:00+24:00",
      "2024-06-10T10:00:00+03:60",
      "2024-06-10T10:00:00Z ",
      " 2024-06-10T10:00:00Z",
      "2024-06-10X10:00:00Z",
      "2024-6-10T10:00:00Z",
      "24-06-10T10:00:00Z",
      "2023-02-29T10:00:00Z",
      "2024-06-31T10:00:00Z",
      "2024-13-01T10:00:00Z",
      "2024-00-10T10:00:00Z",
      "2024-06-00T10:00:00Z",
      "2024-06-10T24:00:00Z",
      "2024-06-10T10:60:00Z",
      "2024-06-10T10:00:61Z",
      "1718013600000",
      "yesterday",
  };
  for (std::string_view text : texts) EXPECT_EQ(json_timestamp_ms(json(text)), std::nullopt) << text;
}

// Integers are taken as milliseconds already. One beyond the signed range gives none here, where
// json_i64 would hold it at the top, and a number written with a point or exponent is refused even
// if it is whole.
TEST(ChangeTimestamp, TakesIntegersAsTheyStandAndNothingElse) {
  const struct {
    std::string_view value;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"1718013600000", 1718013600000},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"1718013600000.0", std::nullopt},
      {"1e3", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"used_at":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_timestamp_ms(json::parse(c.value)), c.want) << c.value;
}

// The fallback stands in for null, lists, objects and missing keys. A string, integer or fraction
// that does not count as true gives false, whatever the fallback is: "yes" is false even with a
// fallback of true. Texts are matched exactly, so neither case nor surrounding spaces are
// forgiven.
TEST(ChangeFlag, TakesBooleansTrueTextsAndNonZeroIntegersElseTheFallback) {
  // want: none means the caller's fallback, checked with both.
  const struct {
    std::string_view data;
    std::optional<bool> want;
  } cases[] = {
      {R"({"v":true})", true},
      {R"({"v":false})", false},
      {R"({"v":"true"})", true},
      {R"({"v":"1"})", true},
      {R"({"v":"TRUE"})", false},
      {R"({"v":"yes"})", false},
      {R"({"v":" true"})", false},
      {R"({"v":"0"})", false},
      {R"({"v":""})", false},
      {R"({"v":2})", true},
      {R"({"v":-1})", true},
      {R"({"v":0})", false},
      {R"({"v":9223372036854775807})", true},
      {R"({"v":9223372036854775808})", false},  // unsigned beyond the signed range
      {R"({"v":0.5})", false},
      {R"({"v":1.0})", false},
      {R"({"v":null})", std::nullopt},
      {R"({"v":[true]})", std::nullopt},
      {R"({"v":{}})", std::nullopt},
      {R"({"w":true})", std::nullopt},
      {"[true]", std::nullopt},
      {"null", std::nullopt},
  };
  // Running both fallbacks tells a definite answer from a passed-through one, since a single
  // fallback of false would look the same as a real false.
  for (const auto& c : cases)
    for (bool fallback : {false, true})
      EXPECT_EQ(json_bool(json::parse(c.data), "v", fallback), c.want.value_or(fallback))
          << c.data << " fallback " << fallback;
}

// The result is text, and a caller cannot tell unreadable input from a true zero by it. For
// "1.2345" the value is 1234.5 thousandths, which rounds to 1235 and is written "1.235". An amount
// that rounds to nothing loses its sign, so "-0.0004" gives "0.000".
TEST(ChangeQuantity, GivesThreeDecimalsRoundingExtraDigitsAndZeroForAnythingUnreadable) {
  const struct {
    std::string_view data;
    std::string_view want;
  } cases[] = {
      {R"({"v":"2.5"})", "2.500"},
      {R"({"v":" 3 "})", "3.000"},
      {R"({"v":"-0.25"})", "-0.250"},
      {R"({"v":7})", "7.000"},
      {R"({"v":2.0})", "2.000"},
      {R"({"v":0.1})", "0.100"},
      {R"({"v":-4})", "-4.000"},
      // More than three decimals are rounded half away from zero.
      {R"({"v":"1.2345"})", "1.235"},
      {R"({"v":"-1.2345"})", "-1.235"},
      {R"({"v":1.2344})", "1.234"},
      {R"({"v":"-0.0004"})", "0.000"},
      // Unreadable, out of range, or no text at all: zero.
      {R"({"v":"abc"})", "0.000"},
      {R"({"v":""})", "0.000"},
      {R"({"v":"1,5"})", "0.000"},
      {R"({"v":1e21})", "0.000"},
      {R"({"v":"99999999999999999999"})", "0.000"},
      {R"({"v":true})", "0.000"},
      {R"({"v":null})", "0.000"},
      {R"({"v":["2"]})", "0.000"},
      {R"({"w":"2"})", "0.000"},
      {"null", "0.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quantity(json::parse(c.data), "v"), c.want) << c.data;
}

}  // namespace

}  // namespace change_values_test
