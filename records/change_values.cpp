/*
 * Reads single values out of loosely typed JSON and converts them to text, integers, cents,
 * booleans, quantities or millisecond timestamps. The keyed readers start at member, then branch
 * on the kind of JSON value. They test for unsigned before integer, because nlohmann's integer
 * test also accepts unsigned numbers. json_cents builds on json_i64 and json_quantity on
 * json_text, while json_timestamp_ms takes the value itself.
 */
#include "records/change_values.hpp"

#include "records/utf8_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "records/decimal.hpp"
#include "records/money.hpp"
#include "records/record_json.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The pointer leads into data and lives no longer than it. A key holding JSON null still gives a
// pointer, so each caller meets null as a value of no fitting kind.
const Json* member(const Json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer_text(std::string_view text) {
  text = trim_white_space(text);
  // One sign at most; from_chars takes "-" but not "+".
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // Used for the digit check alone; from_chars gets text with its minus still on. "+5" gives 5 and
  // "-5" gives -5, but "+-5" fails here because the minus is not skipped after a plus.
  const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number too large for 64 bits gives none; it is not clamped as a JSON number is in json_i64.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::int64_t rounded(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  // 2^63 is the first double past the signed range; -2^63 is its least value exactly.
  if (r >= 9223372036854775808.0) return kMax;
  // Both limits are tested before the cast, since casting a double outside the integer's range is
  // undefined.
  if (r <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(r);
}

// ---- RFC 3339 ---------------------------------------------------------------------------------------

// Days from 1970-01-01 to a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last.
  // 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306: 584388 + 135080 - 719468 =
  // 0.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, so yoe stays within 0 to
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month must already be 1 to 12, as it indexes the array.
  return m == 2 && leap ? 29 : days[m - 1];
}

// Reads exactly `count` digits at `at`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // On failure the position stays where it was.
  if (at + count > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  at += count;
  return v;
}

bool take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// YYYY-MM-DD(T|t| )hh:mm:ss[.fraction](Z|z|+hh:mm|-hh:mm)
std::optional<std::int64_t> rfc3339_ms(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !take(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !take(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || at >= text.size()) return std::nullopt;
  if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') return std::nullopt;
  ++at;
  const auto hour = digits(text, at, 2);
  if (!hour || !take(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !take(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // The month is tested first, so days_in_month is never called with one out of range.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // 60 is a leap second; it counts as the first second of the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::int64_t millis = 0;
  if (take(text, at, '.')) {
    const std::size_t first = at;
    while (at < text.size() && is_digit(text[at])) {
      // Digits past the third are dropped without rounding: ".1239" gives 123.
      if (at - first < 3) millis = millis * 10 + (text[at] - '0');
      ++at;
    }
    if (at == first) return std::nullopt;
    // Pads a short fraction to thousandths, so ".5" goes from 5 to 500.
    for (std::size_t n = at - first; n < 3; ++n) millis *= 10;
  }

  std::int64_t offset_minutes = 0;
  if (at >= text.size()) return std::nullopt;
  const char sign = text[at++];
  if (sign == '+' || sign == '-') {
    const auto oh = digits(text, at, 2);
    if (!oh || !take(text, at, ':')) return std::nullopt;
    const auto om = digits(text, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (sign == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 60 + *om);
  } else if (sign != 'Z' && sign != 'z') {
    return std::nullopt;
  }
  // Text left over after the zone refuses the whole timestamp.
  if (at != text.size()) return std::nullopt;

  // The offset is subtracted to reach UTC: 1970-01-01T02:00:00+02:00 gives 0. The fraction is
  // added even before 1970, so half a second before the epoch is -1000 + 500 = -500.
  const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                               *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return utf8::trim(text); }

std::optional<std::string> json_text(const Json& data, std::string_view key) {
  const Json* v = member(data, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number_float()) return json::shortest_text(v->get<double>());
  // Booleans, null, arrays and objects have no text form here.
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Json& data, std::string_view key) {
  const Json* v = member(data, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Unsigned values past the signed maximum are clamped to it.
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return rounded(v->get<double>());
  if (v->is_string()) return integer_text(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> json_cents(const Json& data, std::string_view key) {
  auto cents = json_i64(data, key);
  // An amount out of bounds comes back as none, just like a missing key.
  if (cents && !money::within_bound(*cents)) return std::nullopt;
  return cents;
}

bool json_bool(const Json& data, std::string_view key, bool fallback) {
  const Json* v = member(data, key);
  if (v == nullptr) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    // Other strings count as false, "TRUE" and "yes" included; they do not give the fallback.
    return text == "true" || text == "1";
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u != 0 && u <= static_cast<std::uint64_t>(kMax);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) return false;
  return fallback;
}

std::string json_quantity(const Json& data, std::string_view key) {
  const auto text = json_text(data, key);
  // A missing key reads as "0" and unreadable text as a default Quantity, so the caller gets
  // quantity text in either case.
  const auto q = pricing::decimal::parse_quantity(text ? *text : "0");
  return pricing::decimal::quantity_text(q.value_or(pricing::Quantity{}));
}

std::optional<std::int64_t> json_timestamp_ms(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Refused instead of clamped as in json_i64. Integers are taken as milliseconds already;
    // strings must be full RFC 3339 timestamps.
    if (u > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return rfc3339_ms(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace repo::changes
