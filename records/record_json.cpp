/*
 * Does the work behind the codec templates that depends on no record type: wording error messages,
 * checking and formatting dates, escaping strings and turning JSON values into quantities.
 * Functions that get a Reader build their errors through it; the others return a bare message,
 * which the calling codec wraps. Quantities take the longest path: a value becomes a candidate
 * text, pricing::decimal parses it, and the decimal places are then counted on that same text.
 */
#include "records/record_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace json {

// Names both the type and the content of scalars, but only the type of arrays and objects, so a
// message stays short however large the value is.
std::string found(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Value::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Value::value_t::string: {
      std::string out = "string \"";
      for (char c : value.get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::discarded:
      break;
  }
  return "unit value";
}

Error invalid_type(const Value& value, std::string_view wanted) {
  return Error{"invalid type: " + found(value) + ", expected " + std::string(wanted)};
}

std::string with_elements(std::string_view wanted, std::size_t count) {
  return std::string(wanted) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
  std::string out = "unknown variant `" + std::string(text) + "`, expected ";
  // The wording depends on the count: one text gives "expected `a`", two give "`a` or `b`", and
  // three or more give "one of `a`, `b`, `c`".
  if (accepted.empty()) return "unknown variant `" + std::string(text) + "`, there are no variants";
  if (accepted.size() == 2) return out + "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  if (accepted.size() > 2) out += "one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(accepted[i]) + "`";
  }
  return out;
}

std::expected<std::chrono::year_month_day, std::string> parse_date(std::string_view text) {
  // Four digits, '-', two digits, '-', two digits.
  constexpr std::string_view shape = "dddd-dd-dd";
  // Goes left to right, so the first problem decides the message: "2024-1" ends too early, while
  // "2024-1-05" has an invalid character where the second month digit belongs.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i >= text.size()) return std::unexpected("premature end of input");
    const char c = text[i];
    const bool ok = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
    if (!ok) return std::unexpected("input contains invalid characters");
  }
  if (text.size() > shape.size()) return std::unexpected("trailing input");
  // Relies on the loop above having proved that these positions hold digits.
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // The shape alone lets through days that do not exist, such as "2023-02-29".
  if (!date.ok()) return std::unexpected("input is out of range");
  return date;
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
        // count as below 0x20 and be escaped. Bytes from 0x80 up are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

std::string date_text(const std::chrono::year_month_day& d) {
  char buf[16];
  // Zero padding keeps the text in the shape parse_date demands: year 33 is written "0033".
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

}  // namespace

void Codec<std::chrono::year_month_day>::write_text(std::string& out, const Date& v) {
  write_string(out, date_text(v));
}

Value Codec<std::chrono::year_month_day>::to_value(const Date& v) { return Value(date_text(v)); }

namespace detail {
namespace {

std::string in_sequence(std::size_t wanted) {
  return std::to_string(wanted) + (wanted == 1 ? " element in sequence" : " elements in sequence");
}

// The shortest text that reads back as the same double: plain digits with a point while the decimal
// exponent is small ("2.0", "1.5", "0.0001"), else the exponent form without a plus sign ("1e21", "1e-7",
// "1.5e300").
std::string shortest_text(double v) {
  // NaN and infinity have to leave here, since the code below looks for an 'e' that their texts
  // lack.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));  // "-1.2345e+03"
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a '+' is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // For 1500.0 the digits are "15" and the exponent 3, so point is 4 and two zeros are added:
  // "1500.0". For 0.0001 point is -3, which puts three zeros after "0.". At 1e16 point is 17, past
  // the limit, so the exponent form is used.
  if (point >= length && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

// Digits after the decimal point once an exponent has moved it: "1.2345e3" has 1, "15e-4" has 4.
std::int64_t decimal_places(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::int64_t fraction = point == std::string_view::npos ? 0 : std::int64_t(mantissa.size() - point - 1);
  if (e == std::string_view::npos) return fraction;
  std::string_view exponent = text.substr(e + 1);
  const bool negative = !exponent.empty() && exponent.front() == '-';
  if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
  // Any exponent past this many digits moves the point further than a quantity can reach.
  constexpr std::int64_t far = 1'000'000;
  std::int64_t shift = 0;
  // Capping at each step keeps a very long exponent from overflowing the integer.
  for (char c : exponent) shift = std::min(far, shift * 10 + (c - '0'));
  return std::max<std::int64_t>(0, negative ? fraction + shift : fraction - shift);
}

}  // namespace

// At the first element past the record's keys: skips it and the rest so the message can give the length.
Error too_long_in_text(Reader& reader, std::size_t count, std::size_t wanted, std::string_view expected) {
  for (;;) {
    // The caller's next_element has already announced this element, so it is skipped before asking
    // for another. With two keys and four elements, count goes from 2 to 4. Malformed JSON in the
    // rest is reported instead of the length.
    if (auto ok = reader.skip_value(); !ok) return ok.error();
    ++count;
    auto more = reader.next_element();
    if (!more) return more.error();
    if (!*more) break;
  }
  return reader.error("invalid length " + std::to_string(count) + ", expected " +
                      (expected.empty() ? in_sequence(wanted) : std::string(expected)));
}

Error too_long_in_value(std::size_t count) {
  return Error{"invalid length " + std::to_string(count) + ", expected fewer elements in array"};
}

Error too_long_in_sequence(std::size_t count, std::size_t wanted) {
  return Error{"invalid length " + std::to_string(count) + ", expected " + in_sequence(wanted)};
}

std::expected<pricing::Quantity, std::string> quantity_from(const Value& value, QuantityTypes types,
                                                            bool at_most_three_decimals) {
  std::string candidate;
  if (value.is_string()) {
    candidate = value.get_ref<const std::string&>();
  } else if (value.is_number_float()) {
    candidate = shortest_text(value.get<double>());
  } else if (value.is_number()) {
    candidate = value.dump();
  } else if (types == QuantityTypes::Lenient) {
    // The replace handler keeps dump from throwing on invalid UTF-8 inside the quoted value.
    return std::unexpected("quantity must be a string or number, got " +
                           value.dump(-1, ' ', false, Value::error_handler_t::replace));
  } else {
    return std::unexpected(invalid_type(value, quantity_wanted).message);
  }
  auto q = pricing::decimal::parse_quantity(candidate);
  // Only this kind of error returns at once, as the trimming below needs a text with digits. Other
  // parse errors wait, so a text with too many decimals is reported for that first.
  if (!q && q.error().kind == pricing::QuantityError::Kind::NotANumber) return std::unexpected(q.error().message());
  if (at_most_three_decimals) {
    // The parser took the text as a number, so the trimmed text runs from its first sign, point or digit
    // to its last digit.
    const std::size_t first = candidate.find_first_of("+-.0123456789");
    const std::size_t last = candidate.find_last_of("0123456789");
    const std::string_view trimmed = std::string_view(candidate).substr(first, last + 1 - first);
    if (decimal_places(trimmed) > 3) return std::unexpected("more than three decimal places: " + std::string(trimmed));
  }
  if (!q) return std::unexpected(q.error().message());
  return *q;
}

}  // namespace detail

std::expected<pricing::Quantity, Error> quantity_from_value(const Value& value) {
  auto q = detail::quantity_from(value, detail::QuantityTypes::Lenient, false);
  if (!q) return std::unexpected(Error{std::move(q.error())});
  return *q;
}

// The qualifier is needed: a plain shortest_text(v) would call this function again without end.
std::string shortest_text(double v) { return detail::shortest_text(v); }

std::expected<std::optional<std::chrono::year_month_day>, Error> optional_date(const Value& value) {
  return from_value<std::optional<std::chrono::year_month_day>>(value);
}

}  // namespace json
