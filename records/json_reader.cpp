/*
 * Parses JSON text with pos_ as a cursor that only moves forward and first_ as the stack of open
 * arrays and objects. Callers pull values: the typed readers peek at the kind, then hand over to
 * scan_number, parse_string or read_literal, which move pos_ through the token. begin_array and
 * begin_object push onto first_, and next_element and next_key pop it at the closing bracket, so
 * each container must be read to its end before its parent goes on. Failures come back as Error
 * values with a position worked out from pos_, which is not rewound, so reading cannot resume
 * after one.
 */
#include "records/json_reader.hpp"

#include <charconv>
#include <limits>

#include "records/bounded_json.hpp"

namespace json {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to U+10FFFF that is not a surrogate; parse_string has refused or
// combined those before calling. Out needs only push_back here, so both string types and NoText
// fit.
template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC gives E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence starting at s[0], or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // Reads s[0] unchecked, so s must not be empty; parse_string calls this only with a byte at
  // hand.
  const unsigned c = b(0);
  // C0 and C1 could only start overlong two-byte forms, so they fall through to 0, as do stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Discards what is appended; used to skip and to measure strings.
struct NoText {
  void push_back(char) {}
  void append(std::string_view) {}
};

}  // namespace

std::string struct_name(std::string_view name) { return "struct " + std::string(name); }

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return struct_name(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Keeps only a view, so the caller's text must outlive the reader and the views that read_raw
// hands out.
Reader::Reader(std::string_view text, QuoteTexts quote) : text_(text), quote_(quote) {}

Error Reader::error(std::string_view reason) const {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error{std::string(reason) + " at line " + std::to_string(line) + " column " + std::to_string(column)};
}

// Points the error at the offending character rather than before it.
Error Reader::error_at_next(std::string_view reason) {
  if (!at_end()) ++pos_;
  return error(reason);
}

Error Reader::invalid_length(std::size_t length, std::string_view wanted) const {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(wanted));
}

Error Reader::missing_field(std::string_view name) const { return error("missing field `" + std::string(name) + "`"); }

Error Reader::duplicate_field(std::string_view name) const {
  return error("duplicate field `" + std::string(name) + "`");
}

void Reader::skip_white_space() {
  while (!at_end() && is_white_space(text_[pos_])) ++pos_;
}

// Decides from the first character alone, so "nope" counts as Null here and is refused only when
// read_literal compares the rest. Calling it again before reading gives the same answer, which
// unexpected_value relies on.
std::expected<Kind, Error> Reader::peek() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Boolean;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
      return std::unexpected(error_at_next("expected value"));
  }
}

// Checks only the word's own letters; in "nullx" the x is left for the next call to refuse.
std::expected<void, Error> Reader::read_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != c) return std::unexpected(error_at_next("expected ident"));
    ++pos_;
  }
  return {};
}

std::expected<bool, Error> Reader::read_null_if_present() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  // On false the reader still stands at the value, ready for the typed read that follows.
  if (*kind != Kind::Null) return false;
  if (auto ok = read_literal("null"); !ok) return std::unexpected(ok.error());
  return true;
}

std::expected<bool, Error> Reader::read_bool(std::string_view wanted) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Boolean) return std::unexpected(unexpected_value(wanted));
  const bool value = text_[pos_] == 't';
  if (auto ok = read_literal(value ? "true" : "false"); !ok) return std::unexpected(ok.error());
  return value;
}

// Starts at a minus sign or a digit, as peek has made sure, and checks the grammar without
// computing a value. It stops at the first character that cannot continue the number: from "12]"
// it takes "12" and leaves the bracket.
std::expected<Reader::Number, Error> Reader::scan_number() {
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused at the 1.
    if (!at_end() && is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
  } else if (is_digit(text_[pos_])) {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  } else {
    return std::unexpected(error_at_next("invalid number"));
  }
  bool integral = true;
  if (!at_end() && text_[pos_] == '.') {
    // Set by the form, not the value: 1.0 and 1e2 both count as floating point, and read_integral
    // refuses them.
    integral = false;
    ++pos_;
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  return Number{text_.substr(start, pos_ - start), integral};
}

// The next value, which must be a JSON integer, as its text, sign and magnitude.
std::expected<Reader::Integral, Error> Reader::read_integral(std::string_view wanted) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Number) return std::unexpected(unexpected_value(wanted));
  auto number = scan_number();
  if (!number) return std::unexpected(number.error());
  if (!number->integral)
    return std::unexpected(
        error("invalid type: floating point `" + std::string(number->text) + "`, expected " + std::string(wanted)));
  Integral n{number->text, number->text.front() == '-', 0, true};
  // from_chars takes no minus sign for an unsigned target, so the sign is cut off and kept in
  // negative.
  const std::string_view digits = n.text.substr(n.negative ? 1 : 0);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.magnitude);
  // False above 18446744073709551615; magnitude then stays 0, so callers must test in_u64 before
  // using it.
  n.in_u64 = ec == std::errc() && end == digits.data() + digits.size();
  return n;
}

Error Reader::out_of_range(std::string_view literal, std::string_view wanted) const {
  return error("invalid value: integer `" + std::string(literal) + "`, expected " + std::string(wanted));
}

std::expected<std::int64_t, Error> Reader::read_integer(std::int64_t min, std::int64_t max, std::string_view wanted) {
  auto n = read_integral(wanted);
  if (!n) return std::unexpected(n.error());
  // Magnitudes compared as unsigned, so the full signed range works without overflow.
  const std::uint64_t min_magnitude = min < 0 ? std::uint64_t(-(min + 1)) + 1 : 0;
  std::int64_t value = 0;
  bool fits = n->in_u64;
  if (fits && n->negative) {
    fits = n->magnitude <= min_magnitude;
    // Goes through magnitude - 1 because 2^63 has no positive int64: 9223372036854775808 becomes
    // -9223372036854775807 - 1.
    if (fits) value = n->magnitude == 0 ? 0 : -std::int64_t(n->magnitude - 1) - 1;
  } else if (fits) {
    fits = n->magnitude <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (fits) value = std::int64_t(n->magnitude);
  }
  if (!fits || value < min || value > max) return std::unexpected(out_of_range(n->text, wanted));
  return value;
}

std::expected<std::uint64_t, Error> Reader::read_unsigned(std::uint64_t max, std::string_view wanted) {
  auto n = read_integral(wanted);
  if (!n) return std::unexpected(n.error());
  // "-0" is accepted as 0, while other negative numbers are refused whatever max is.
  if (!n->in_u64 || (n->negative && n->magnitude != 0) || n->magnitude > max)
    return std::unexpected(out_of_range(n->text, wanted));
  return n->magnitude;
}

// Folds the digits from left to right, so 00e9 gives 0xE9, and leaves pos_ just after the fourth,
// where parse_string looks for a second escape.
std::expected<void, Error> Reader::read_hex4(std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const int v = hex_value(text_[pos_]);
    if (v < 0) return std::unexpected(error_at_next("invalid escape"));
    ++pos_;
    unit = unit * 16 + std::uint32_t(v);
  }
  return {};
}

// At the opening quote. Appends the decoded text to *out unless out is null.
template <class Out>
std::expected<void, Error> Reader::parse_string(Out* out) {
  ++pos_;
  for (;;) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20)
      return std::unexpected(error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t n = utf8_sequence_length(text_.substr(pos_));
      if (n == 0) return std::unexpected(error_at_next("invalid unicode code point"));
      if (out) out->append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      if (out) out->push_back(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return std::unexpected(error_at_next("invalid escape"));
    }
    ++pos_;
    if (plain != 0) {
      if (out) out->push_back(plain);
      continue;
    }
    std::uint32_t unit = 0;
    if (auto ok = read_hex4(unit); !ok) return ok;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
        return std::unexpected(error("lone leading surrogate in hex escape"));
      pos_ += 2;
      std::uint32_t low = 0;
      if (auto ok = read_hex4(low); !ok) return ok;
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
      // Each half supplies 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, unit);
  }
}

namespace {

// Bytes between the opening quote at text[start] and its closing quote: an upper bound of the decoded
// length, since every escape is longer than what it stands for.
std::size_t raw_string_length(std::string_view text, std::size_t start) {
  // Stepping two over a backslash keeps an escaped quote from ending the count: the raw text a\"b
  // counts 4 and decodes to 3. A backslash as the last character can carry i past the end, hence
  // the min below.
  std::size_t i = start + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return std::min(i, text.size()) - start - 1;
}

}  // namespace

std::expected<void, Error> Reader::read_string(std::string& out, std::string_view wanted) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return std::unexpected(unexpected_value(wanted));
  // pos_ must already be at the opening quote, which peek has ensured. Text that was in out is
  // kept, and a failure part way leaves the piece decoded so far appended to it.
  out.reserve(out.size() + raw_string_length(text_, pos_));
  return parse_string(&out);
}

std::expected<void, Error> Reader::read_string(secure::String& out, std::string_view wanted) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return std::unexpected(unexpected_value(wanted));
  out.reserve(out.size() + raw_string_length(text_, pos_));
  return parse_string(&out);
}

std::expected<void, Error> Reader::enter() {
  // The depth is first_.size(), so kMaxDepth containers may be open at once and the next is
  // refused. This also bounds the recursion of skip_value, which passes through here at every
  // nested level.
  if (first_.size() >= kMaxDepth) return std::unexpected(error_at_next("recursion limit exceeded"));
  ++pos_;
  first_.push_back(true);
  return {};
}

std::expected<void, Error> Reader::begin_array(std::string_view wanted) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(unexpected_value(wanted));
  return enter();
}

std::expected<bool, Error> Reader::next_element() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a list"));
  // Needs an open container, so this must not be called again after it has answered false for the
  // array.
  const bool first = first_.back();
  if (text_[pos_] == ']') {
    ++pos_;
    // The enclosing container's flag is on top again; it was cleared before this array was read as
    // its value.
    first_.pop_back();
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
    ++pos_;
    skip_white_space();
    // A comma at the very end of the text passes here; the read of the element then reports the
    // end.
    if (!at_end() && text_[pos_] == ']') return std::unexpected(error_at_next("trailing comma"));
  }
  first_.back() = false;
  return true;
}

std::expected<void, Error> Reader::begin_object(std::string_view wanted) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object) return std::unexpected(unexpected_value(wanted));
  return enter();
}

std::expected<std::optional<std::string>, Error> Reader::next_key() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  const bool first = first_.back();
  if (text_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    // An empty optional means the object is closed; a key "" arrives as an optional holding an
    // empty string.
    return std::optional<std::string>{};
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(error_at_next("expected `,` or `}`"));
    ++pos_;
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] == '}') return std::unexpected(error_at_next("trailing comma"));
  }
  if (text_[pos_] != '"') return std::unexpected(error_at_next("key must be a string"));
  std::string key;
  if (auto ok = parse_string(&key); !ok) return std::unexpected(ok.error());
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_at_next("expected `:`"));
  ++pos_;
  // Cleared once key and colon are read, so the next call demands a comma or the closing brace.
  first_.back() = false;
  return std::optional<std::string>(std::move(key));
}

// Uses the same scanners as the typed readers but keeps no values. Object keys are still decoded
// by next_key, and a key met twice is not noticed here.
std::expected<void, Error> Reader::skip_value() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null:
      return read_literal("null");
    case Kind::Boolean:
      return read_literal(text_[pos_] == 't' ? "true" : "false");
    case Kind::Number: {
      auto n = scan_number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case Kind::String:
      return parse_string<NoText>(nullptr);
    case Kind::Array: {
      if (auto ok = enter(); !ok) return ok;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = skip_value(); !ok) return ok;
      }
    }
    case Kind::Object: {
      if (auto ok = enter(); !ok) return ok;
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto ok = skip_value(); !ok) return ok;
      }
    }
  }
  return {};
}

std::expected<std::string_view, Error> Reader::read_raw() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  // Taken after peek has passed the white space, so the result starts at the value itself. It is a
  // view into the input, with string escapes left undecoded.
  const std::size_t start = pos_;
  if (auto ok = skip_value(); !ok) return std::unexpected(ok.error());
  return text_.substr(start, pos_ - start);
}

// Call this after the outermost value: the readers stop where their value ends, so without it "1
// 2" would pass as 1.
std::expected<void, Error> Reader::finish() {
  skip_white_space();
  if (!at_end()) return std::unexpected(error_at_next("trailing characters"));
  return {};
}

Error Reader::unexpected_value(std::string_view wanted) {
  const std::string tail = ", expected " + std::string(wanted);
  auto kind = peek();
  if (!kind) return kind.error();
  switch (*kind) {
    case Kind::Null:
      if (auto ok = read_literal("null"); !ok) return ok.error();
      return error("invalid type: null" + tail);
    case Kind::Boolean: {
      const bool value = text_[pos_] == 't';
      if (auto ok = read_literal(value ? "true" : "false"); !ok) return ok.error();
      return error(std::string("invalid type: boolean `") + (value ? "true" : "false") + "`" + tail);
    }
    case Kind::Number: {
      auto n = scan_number();
      if (!n) return n.error();
      return error(std::string("invalid type: ") + (n->integral ? "integer `" : "floating point `") +
                   std::string(n->text) + "`" + tail);
    }
    case Kind::String: {
      if (quote_ == QuoteTexts::No) {
        // Still parsed to its end, so a malformed string is reported as such and the position
        // falls after the closing quote.
        if (auto ok = parse_string<NoText>(nullptr); !ok) return ok.error();
        return error("invalid type: string" + tail);
      }
      std::string found;
      if (auto ok = parse_string(&found); !ok) return ok.error();
      std::string quoted;
      for (char c : found) {
        // Quotes and backslashes are escaped again, so the text a"b appears in the message as
        // "a\"b".
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
      }
      return error("invalid type: string \"" + quoted + "\"" + tail);
    }
    case Kind::Array:
      // Only the bracket is consumed and nothing is pushed onto first_, so the contents cannot be
      // read after this error.
      ++pos_;
      return error("invalid type: sequence" + tail);
    case Kind::Object:
      ++pos_;
      return error("invalid type: map" + tail);
  }
  return error("expected value");
}

}  // namespace json
