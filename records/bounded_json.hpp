#pragma once
// Bounds on JSON that comes from outside the till: amounts of money within money::kMostCents, and
// nesting within kMaxDepth.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/record_json.hpp"

namespace json {

// The deepest nesting of arrays and objects read from outside. Deeper JSON is refused before anything
// recurses over it, so a hostile text cannot exhaust the stack of a reader, a copy or a writer.
inline constexpr std::size_t kMaxDepth = 128;

// The one JSON value of a whole text, with only white space around it; refused with the reader's
// message when the text is no JSON, holds a number beyond a double or nests deeper than kMaxDepth,
// before any value is built.
std::expected<Value, Error> parse_value(std::string_view text);

// An amount of money: an i64 within money::kMostCents either way of zero, for json::field_as
// (json::OrNull<std::int64_t, json::Cents> where it may be null). Other values are refused as an i64 is.
struct Cents {
  static constexpr std::string_view wanted = I64Kind::name;
  static Result read_text(Reader& reader, std::int64_t& out);
  static Result read_value(const Value& value, std::int64_t& out);
  static void write_text(std::string& out, std::int64_t v) { out += std::to_string(v); }
  static Value to_value(std::int64_t v) { return Value(v); }
};

}  // namespace json
