#include "records/record_json.hpp"

#include <cstdio>

namespace json {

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
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i >= text.size()) return std::unexpected("premature end of input");
    const char c = text[i];
    const bool ok = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
    if (!ok) return std::unexpected("input contains invalid characters");
  }
  if (text.size() > shape.size()) return std::unexpected("trailing input");
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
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

// At the first element past the record's keys: skips it and the rest so the message can give the length.
Error too_long_in_text(Reader& reader, std::size_t count, std::size_t wanted) {
  for (;;) {
    if (auto ok = reader.skip_value(); !ok) return ok.error();
    ++count;
    auto more = reader.next_element();
    if (!more) return more.error();
    if (!*more) break;
  }
  return reader.error("invalid length " + std::to_string(count) + ", expected " + std::to_string(wanted) +
                      " elements in sequence");
}

Error too_long_in_value(std::size_t count) {
  return Error{"invalid length " + std::to_string(count) + ", expected fewer elements in array"};
}

}  // namespace detail

std::expected<std::optional<std::chrono::year_month_day>, Error> optional_date(const Value& value) {
  return from_value<std::optional<std::chrono::year_month_day>>(value);
}

}  // namespace json
