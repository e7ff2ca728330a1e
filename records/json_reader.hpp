#pragma once
// A strict pull reader over JSON text, for reading records straight from their text. It keeps track of
// the position, so every refusal reads "<reason> at line <n> column <n>".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/secure.hpp"

namespace json {

struct Error {
  std::string message;
};

enum class Kind { Null, Boolean, Number, String, Array, Object };

// Whether a string met where something else was wanted is quoted in the error. Readers of secret
// records say No, so no secret text ends up in a message.
enum class QuoteTexts { Yes, No };

class Reader {
 public:
  explicit Reader(std::string_view text, QuoteTexts quote = QuoteTexts::Yes);

  // The kind of the next value, after white space. Consumes nothing else.
  std::expected<Kind, Error> peek();

  // Consumes a null when one comes next; answers whether it did.
  std::expected<bool, Error> read_null_if_present();

  std::expected<bool, Error> read_bool(std::string_view wanted);

  // A JSON integer in [min, max]; a fraction or an exponent is refused.
  std::expected<std::int64_t, Error> read_integer(std::int64_t min, std::int64_t max, std::string_view wanted);
  std::expected<std::uint64_t, Error> read_unsigned(std::uint64_t max, std::string_view wanted);

  // Appends the decoded string to out. The buffer is sized once up front, so a wiping string never
  // leaves copies behind while it grows.
  std::expected<void, Error> read_string(std::string& out, std::string_view wanted);
  std::expected<void, Error> read_string(secure::String& out, std::string_view wanted);

  // An array: begin_array, then next_element() before each element until it answers false.
  std::expected<void, Error> begin_array(std::string_view wanted);
  std::expected<bool, Error> next_element();

  // An object: begin_object, then next_key() before each member's value until it answers nothing.
  // next_key leaves the reader at the member's value.
  std::expected<void, Error> begin_object(std::string_view wanted);
  std::expected<std::optional<std::string>, Error> next_key();

  // Skips the next value whole, checking that it is well formed.
  std::expected<void, Error> skip_value();
  // Skips the next value as skip_value does and gives its text as it stands in the input.
  std::expected<std::string_view, Error> read_raw();

  // Only white space may follow.
  std::expected<void, Error> finish();

  // "invalid type: <what comes next>, expected <wanted>". Consumes the value to describe it; when that
  // value is itself malformed, that fault is the error.
  Error unexpected_value(std::string_view wanted);

  // Errors at the current position.
  Error error(std::string_view reason) const;
  Error invalid_length(std::size_t length, std::string_view wanted) const;
  Error missing_field(std::string_view name) const;
  Error duplicate_field(std::string_view name) const;

 private:
  struct Number {
    std::string_view text;
    bool integral = false;
  };

  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  Error error_at_next(std::string_view reason);
  std::expected<void, Error> read_literal(std::string_view word);
  std::expected<Number, Error> scan_number();
  template <class Out>
  std::expected<void, Error> parse_string(Out* out);
  std::expected<void, Error> read_hex4(std::uint32_t& unit);
  struct Integral {
    std::string_view text;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool in_u64 = false;
  };

  std::expected<void, Error> enter();
  std::expected<Integral, Error> read_integral(std::string_view wanted);
  Error out_of_range(std::string_view literal, std::string_view wanted) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  QuoteTexts quote_;
  // One entry per open array or object: true until its first element or member has been met.
  std::vector<bool> first_;
};

// One key of a record as read from an object: its name, and whether the object must have it.
struct Field {
  std::string_view name;
  bool required = false;
};

// "struct <name>", or "struct <name> with <n> elements" for the array form.
std::string struct_name(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t count);

// Reads a record given as an object (keys in any order, keys not in `fields` skipped whole, a key met
// twice refused, a missing required key refused at the closing brace) or as an array holding exactly
// one value per field in declared order. read_field(i) reads the value of fields[i] from the reader.
template <class ReadField>
std::expected<void, Error> read_record(Reader& reader, std::string_view name, std::span<const Field> fields,
                                       ReadField&& read_field) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::Array) {
    const std::string wanted = struct_with_elements(name, fields.size());
    if (auto ok = reader.begin_array(wanted); !ok) return ok;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(reader.invalid_length(i, wanted));
      if (auto ok = read_field(i); !ok) return ok;
    }
    std::size_t count = fields.size();
    for (;;) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto ok = reader.skip_value(); !ok) return ok;
      ++count;
    }
    if (count != fields.size()) return std::unexpected(reader.invalid_length(count, wanted));
    return {};
  }
  if (auto ok = reader.begin_object(struct_name(name)); !ok) return ok;
  std::vector<bool> seen(fields.size(), false);
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != **key) ++i;
    if (i == fields.size()) {
      if (auto ok = reader.skip_value(); !ok) return ok;
      continue;
    }
    if (seen[i]) return std::unexpected(reader.duplicate_field(fields[i].name));
    seen[i] = true;
    if (auto ok = read_field(i); !ok) return ok;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return std::unexpected(reader.missing_field(fields[i].name));
  return {};
}

}  // namespace json
