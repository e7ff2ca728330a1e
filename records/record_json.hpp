#pragma once
// JSON readers and writers of the shared records, all made from one field table per record.
//
// A record declares its table by specialising json::Table:
//
//   template <>
//   struct json::Table<CashCount> {
//     static constexpr std::string_view name = "struct CashCount";   // as messages name it
//     static constexpr auto fields = std::tuple{
//         json::field("counted_cash_cents", &CashCount::counted_cash_cents),
//         json::field("note", &CashCount::note),
//     };
//   };
//
// and then gets json::from_text / read (JSON text, strict: positions in messages, a repeated key refused),
// json::from_value (a parsed value: the last of a repeated key counts), json::to_text (keys in declared
// order) and json::to_value (a JSON value, whose keys come out sorted). Keys a table does not list are
// skipped, however often they occur.
//
// A key may be absent when its member is a std::optional (null and absence both read as none) or when
// the table marks it json::defaulted; an absent key keeps the value the record's own member initialiser
// gives. Only defaulted keys may be left off the end of the array form; a too short array is reported
// with its length, or, in a table with `short_at_first_required = true`, with the index of the first
// required key it leaves off. A table with `surplus_is_trailing = true` refuses too long an array in
// text with "trailing characters". json::OrNull<T, C> is "or null" around a named codec C.
// json::unless_default is json::defaulted and also leaves the key out of what is written while the member
// equals that initialiser:
//   json::field("indent", &Columns::indent, json::unless_default)
//
// How a value is read and written follows from the member's type through json::Codec; a field may name
// another codec with json::field_as (for instance json::Usize for a machine-word count). Besides plain
// values, lists, maps, optionals and enumerations without data (json::EnumTexts) there are:
//   - json::Value: any JSON, kept as it came (read from text too).
//   - std::pair<A, B>: a JSON array of exactly two values ("a tuple of size 2"); read from values only.
//   - json::ReadBy<&T::from_json>: a member read from a parsed value by another record's own reader, for
//     a record whose table lives in another file; the reader's message is the error. Values only.
//       json::field_as<json::ReadBy<&PackageItem::from_json>>("package_items", &SaleLineRow::package_items)
//   - pricing::Quantity: the lenient quantity rule. A JSON string, or a JSON number taken as its shortest
//     decimal text (2, 2.0, 1e21), goes through pricing::decimal::parse_quantity, whose message is the
//     error; any other value fails with "quantity must be a string or number, got <compact JSON>". From
//     text the whole value is read first, so it is quoted whole. Written as a string with three decimals.
//       json::field("buy_quantity", &OfferRules::buy_quantity)   // a std::optional<pricing::Quantity>
//     json::quantity_from_value(value) reads one parsed value by this rule.
//   - json::ThreeDecimalQuantity: the same, but a candidate text with more than three digits after its
//     decimal point is refused with "more than three decimal places: <trimmed text>". An exponent moves
//     the point first: "1.2345e3" has one decimal place, "1e-4" four, "1500e-3" three.
//       json::field_as<json::ThreeDecimalQuantity>("min_quantity", &PromotionTier::min_quantity)
//   - json::LineQuantity: at most three decimal places as above, and a value that is neither string nor
//     number is refused as "invalid type: <found>, expected a quantity text or number".
//       json::field_as<json::LineQuantity>("quantity", &SaleLineRow::quantity)
//
// Tagged unions (one key names the variant, the variant's fields stand beside it; their codec is in
// records/tagged_json.hpp) are a struct holding a std::variant whose alternatives each have
// `static constexpr std::string_view tag` and, when they have fields, a json::Table named as messages name
// them ("struct variant Block::Qr"). The union specialises json::Tagged:
//
//   template <>
//   struct json::Tagged<Block> {
//     static constexpr std::string_view key = "block";
//     static constexpr std::string_view name = "internally tagged enum Block";  // for a value of a wrong type
//     static constexpr auto member = &Block::block;                             // the std::variant
//   };
//
// and is read and written through the same entry points. Reading: the tag may stand anywhere in the
// object (members before it are held back and read once it is known); no tag gives "missing field
// `<key>`", a second one "duplicate field `<key>`", an unknown text the unknown-variant message listing
// the tags in declared order, a tag that is no string "invalid type: <found>, expected variant
// identifier" (a `tag_wanted` text in Tagged changes "variant identifier"). The array form is the tag
// followed by the variant's fields in declared order; too long an array gives "invalid length <n>,
// expected <m> elements in sequence" in both readers. Writing: the tag first, then the variant's fields.
// json::read_tag<U>(reader) reads one tag value and gives the variant's index; json::write_tagged adds a
// variant's tag and members to a JSON value that holds other keys too.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/decimal.hpp"
#include "records/json_reader.hpp"

namespace json {

using Value = nlohmann::json;
using Result = std::expected<void, Error>;

// ---- Messages ---------------------------------------------------------------------------------------

// How a parsed value is named in "invalid type: <found>": null, boolean `true`, integer `5`, string "x",
// sequence, map...
std::string found(const Value& value);
Error invalid_type(const Value& value, std::string_view wanted);
// "<wanted> with <n> elements" ("with 1 element" for one).
std::string with_elements(std::string_view wanted, std::size_t count);
// "unknown variant `<text>`, expected ..." listing the accepted texts.
std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted);

// A plain calendar date "YYYY-MM-DD"; the error is the reason a text is none.
std::expected<std::chrono::year_month_day, std::string> parse_date(std::string_view text);

// Appends `text` as a JSON string.
void write_string(std::string& out, std::string_view text);

// A double as the shortest text that reads back as the same double, the way JSON numbers with a fraction
// are taken as text ("2.0", "1.5", "0.0001", "1e21", "1e-7").
std::string shortest_text(double v);

// ---- Tables -----------------------------------------------------------------------------------------

template <class T>
struct Codec;

template <class R>
struct Table;

// Enumerations without data: specialise with `name` ("Align") and `texts` in declared order; the enum's
// values are 0, 1, ... in that order.
template <class E>
struct EnumTexts;

template <class U>
struct Tagged;

enum class Absent { Refused, Defaulted, DefaultedUnwritten };
inline constexpr Absent defaulted = Absent::Defaulted;
// Defaulted, and left out when written while the member equals the record's member initialiser.
inline constexpr Absent unless_default = Absent::DefaultedUnwritten;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class R, class T, class C>
struct RecordField {
  using Record = R;
  using Type = T;
  using Codec = C;
  std::string_view key;
  T R::*member;
  bool defaulted;
  bool unwritten_when_default;
  // Absence reads as none (null and absence alike) or as the member's own default.
  constexpr bool may_be_absent() const { return defaulted || is_optional<T>; }
  bool written(const R& record) const {
    if constexpr (std::equality_comparable<T> && std::is_default_constructible_v<R>) {
      if (unwritten_when_default) {
        static const R initial{};
        return !(record.*member == initial.*member);
      }
    }
    return true;
  }
};

template <class C, class R, class T>
constexpr RecordField<R, T, C> field_as(std::string_view key, T R::*member, Absent absent = Absent::Refused) {
  return {key, member, absent != Absent::Refused, absent == Absent::DefaultedUnwritten};
}

template <class R, class T>
constexpr RecordField<R, T, Codec<T>> field(std::string_view key, T R::*member, Absent absent = Absent::Refused) {
  return field_as<Codec<T>>(key, member, absent);
}

template <class R>
concept Described = requires {
  { Table<R>::name } -> std::convertible_to<std::string_view>;
  Table<R>::fields;
};

template <class E>
concept Enumerated = std::is_enum_v<E> && requires {
  { EnumTexts<E>::name } -> std::convertible_to<std::string_view>;
  EnumTexts<E>::texts;
};

template <class U>
concept TaggedUnion = requires {
  { Tagged<U>::key } -> std::convertible_to<std::string_view>;
  { Tagged<U>::name } -> std::convertible_to<std::string_view>;
  Tagged<U>::member;
};

namespace detail {

// A record's fields; none for a variant of a tagged union that has no table.
template <class R>
constexpr auto table_fields() {
  if constexpr (Described<R>)
    return Table<R>::fields;
  else
    return std::tuple<>{};
}

template <class R>
inline constexpr auto fields_of = table_fields<R>();

template <class R>
constexpr std::string_view table_name() {
  if constexpr (Described<R>)
    return Table<R>::name;
  else
    return {};
}

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(fields_of<R>)>>;

template <class R>
inline constexpr auto keys =
    std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, fields_of<R>);

// may_be_left_off[i]: every key from i on is defaulted, so an array may stop before i.
template <class R>
inline constexpr auto may_be_left_off = [] {
  constexpr auto defaults =
      std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{f.defaulted...}; }, fields_of<R>);
  std::array<bool, defaults.size() + 1> out{};
  out[defaults.size()] = true;
  for (std::size_t i = defaults.size(); i-- > 0;) out[i] = out[i + 1] && defaults[i];
  return out;
}();

// first_required_from[n]: the first key at or after n that is not defaulted.
template <class R>
inline constexpr auto first_required_from = [] {
  constexpr auto defaults =
      std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{f.defaulted...}; }, fields_of<R>);
  std::array<std::size_t, defaults.size() + 1> out{};
  out[defaults.size()] = defaults.size();
  for (std::size_t i = defaults.size(); i-- > 0;) out[i] = defaults[i] ? out[i + 1] : i;
  return out;
}();

// A table that says `static constexpr bool surplus_is_trailing = true` refuses, in text, an array with
// more elements than keys with "trailing characters" at the first surplus element, as a reader of a
// fixed-length sequence does.
template <class R>
constexpr bool surplus_is_trailing() {
  if constexpr (requires { Table<R>::surplus_is_trailing; })
    return Table<R>::surplus_is_trailing;
  else
    return false;
}

// A table that says `static constexpr bool surplus_names_record = true` reports too long an array as
// "invalid length <n>, expected <record> with <m> elements", as it does one too short.
template <class R>
constexpr bool surplus_names_record() {
  if constexpr (requires { Table<R>::surplus_names_record; })
    return Table<R>::surplus_names_record;
  else
    return false;
}

// The length a too short array that stops at n is reported with. A table that says
// `static constexpr bool short_at_first_required = true` names the first required key left off, as a
// reader that fills defaulted keys in passing does ("invalid length 7" for any array that stops before
// a required key 7 and after the required key 0).
template <class R>
constexpr std::size_t short_length(std::size_t n) {
  if constexpr (requires { Table<R>::short_at_first_required; })
    if (Table<R>::short_at_first_required) return first_required_from<R>[n];
  return n;
}

template <class R>
constexpr bool keys_are_unique() {
  for (std::size_t i = 0; i < keys<R>.size(); ++i)
    for (std::size_t j = i + 1; j < keys<R>.size(); ++j)
      if (keys<R>[i] == keys<R>[j]) return false;
  return true;
}

template <class R>
std::size_t index_of(std::string_view key) {
  std::size_t i = 0;
  while (i < keys<R>.size() && keys<R>[i] != key) ++i;
  return i;
}

// Calls f on the i-th field of R's table.
template <class R, class F>
Result with_field(std::size_t i, F&& f) {
  Result result;
  std::size_t k = 0;
  std::apply([&](const auto&... fs) { (void)((k++ == i ? (result = f(fs), true) : false) || ...); }, fields_of<R>);
  return result;
}

template <class R, class F>
void each_field(F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, fields_of<R>);
}

template <class R>
Result read_text_member(Reader& reader, R& record, const auto& field) {
  using C = typename std::remove_cvref_t<decltype(field)>::Codec;
  return C::read_text(reader, record.*field.member);
}

template <class R>
Result read_value_member(const Value& value, R& record, const auto& field) {
  using C = typename std::remove_cvref_t<decltype(field)>::Codec;
  return C::read_value(value, record.*field.member);
}

// Skips the rest of the array and reports its whole length; `expected` names what was wanted, or is empty
// for "<wanted> elements in sequence".
Error too_long_in_text(Reader& reader, std::size_t count, std::size_t wanted, std::string_view expected = {});
Error too_long_in_value(std::size_t count);
// "invalid length <n>, expected <m> elements in sequence", as a tagged union's reader of values says it.
Error too_long_in_sequence(std::size_t count, std::size_t wanted);

enum class QuantityTypes { Lenient, InvalidType };
inline constexpr std::string_view quantity_wanted = "a quantity text or number";
// Reads a quantity by one of the rules above from a parsed value; the error is the message.
std::expected<pricing::Quantity, std::string> quantity_from(const Value& value, QuantityTypes types,
                                                            bool at_most_three_decimals);

}  // namespace detail

// ---- Codecs of plain values -------------------------------------------------------------------------

template <class I, class Kind>
struct IntegerCodec {
  static constexpr std::string_view wanted = Kind::name;

  static Result read_text(Reader& reader, I& out) {
    if constexpr (std::is_signed_v<I>) {
      auto v = reader.read_integer(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), wanted);
      if (!v) return std::unexpected(v.error());
      out = static_cast<I>(*v);
    } else {
      auto v = reader.read_unsigned(std::numeric_limits<I>::max(), wanted);
      if (!v) return std::unexpected(v.error());
      out = static_cast<I>(*v);
    }
    return {};
  }

  static Result read_value(const Value& value, I& out) {
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out_of_range(value);
      out = static_cast<I>(v);
      return {};
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return out_of_range(value);
      if (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return out_of_range(value);
      out = static_cast<I>(v);
      return {};
    }
    return std::unexpected(invalid_type(value, wanted));
  }

  static void write_text(std::string& out, I v) { out += std::to_string(v); }
  static Value to_value(I v) { return Value(v); }

 private:
  static Result out_of_range(const Value& value) {
    return std::unexpected(Error{"invalid value: " + found(value) + ", expected " + std::string(wanted)});
  }
};

struct I64Kind {
  static constexpr std::string_view name = "i64";
};
struct U8Kind {
  static constexpr std::string_view name = "u8";
};
struct U32Kind {
  static constexpr std::string_view name = "u32";
};
struct U64Kind {
  static constexpr std::string_view name = "u64";
};
struct UsizeKind {
  static constexpr std::string_view name = "usize";
};

template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t, I64Kind> {};
template <>
struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t, U8Kind> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, U32Kind> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, U64Kind> {};
// A machine-word count (named so in messages); use with field_as.
using Usize = IntegerCodec<std::size_t, UsizeKind>;

template <>
struct Codec<bool> {
  static constexpr std::string_view wanted = "a boolean";
  static Result read_text(Reader& reader, bool& out) {
    auto v = reader.read_bool(wanted);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  }
  static Result read_value(const Value& value, bool& out) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, wanted));
    out = value.get<bool>();
    return {};
  }
  static void write_text(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view wanted = "a string";
  static Result read_text(Reader& reader, std::string& out) {
    out.clear();
    return reader.read_string(out, wanted);
  }
  static Result read_value(const Value& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, wanted));
    out = value.get_ref<const std::string&>();
    return {};
  }
  static void write_text(std::string& out, const std::string& v) { write_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

// A plain year-month-day date, written "YYYY-MM-DD".
template <>
struct Codec<std::chrono::year_month_day> {
  using Date = std::chrono::year_month_day;
  static constexpr std::string_view wanted = "a formatted date string";
  static Result read_text(Reader& reader, Date& out) {
    std::string text;
    if (auto ok = reader.read_string(text, wanted); !ok) return ok;
    auto date = parse_date(text);
    if (!date) return std::unexpected(reader.error(date.error()));
    out = *date;
    return {};
  }
  static Result read_value(const Value& value, Date& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, wanted));
    auto date = parse_date(value.get_ref<const std::string&>());
    if (!date) return std::unexpected(Error{date.error()});
    out = *date;
    return {};
  }
  static void write_text(std::string& out, const Date& v);
  static Value to_value(const Date& v);
};

// Any JSON value, kept as it came.
template <>
struct Codec<Value> {
  static Result read_text(Reader& reader, Value& out) {
    auto raw = reader.read_raw();
    if (!raw) return std::unexpected(raw.error());
    out = Value::parse(*raw, nullptr, false);
    // The reader has checked the text already; this guards against the two parsers disagreeing.
    if (out.is_discarded()) return std::unexpected(reader.error("invalid value"));
    return {};
  }
  static Result read_value(const Value& value, Value& out) {
    out = value;
    return {};
  }
  static void write_text(std::string& out, const Value& v) {
    out += v.dump(-1, ' ', false, Value::error_handler_t::replace);
  }
  static Value to_value(const Value& v) { return v; }
};

// A member read from a parsed value by a reader taking `const Value&` and giving std::expected<T, Error>.
template <auto Read>
struct ReadBy {
  template <class T>
  static Result read_value(const Value& value, T& out) {
    auto got = Read(value);
    if (!got) return std::unexpected(std::move(got.error()));
    out = std::move(*got);
    return {};
  }
};

// ---- Quantities -------------------------------------------------------------------------------------

// The lenient rule for one parsed value: a string or a number, read by pricing::decimal::parse_quantity.
std::expected<pricing::Quantity, Error> quantity_from_value(const Value& value);

template <detail::QuantityTypes Types, bool AtMostThreeDecimals>
struct QuantityCodec {
  static constexpr std::string_view wanted = detail::quantity_wanted;

  static Result read_text(Reader& reader, pricing::Quantity& out) {
    if constexpr (Types == detail::QuantityTypes::InvalidType) {
      auto kind = reader.peek();
      if (!kind) return std::unexpected(kind.error());
      if (*kind != Kind::String && *kind != Kind::Number) return std::unexpected(reader.unexpected_value(wanted));
    }
    // The whole value first, so a value of the wrong kind is quoted whole.
    Value value;
    if (auto ok = Codec<Value>::read_text(reader, value); !ok) return ok;
    auto q = detail::quantity_from(value, Types, AtMostThreeDecimals);
    if (!q) return std::unexpected(reader.error(q.error()));
    out = *q;
    return {};
  }

  static Result read_value(const Value& value, pricing::Quantity& out) {
    auto q = detail::quantity_from(value, Types, AtMostThreeDecimals);
    if (!q) return std::unexpected(Error{std::move(q.error())});
    out = *q;
    return {};
  }

  static void write_text(std::string& out, pricing::Quantity q) {
    write_string(out, pricing::decimal::quantity_text(q));
  }
  static Value to_value(pricing::Quantity q) { return Value(pricing::decimal::quantity_text(q)); }
};

template <>
struct Codec<pricing::Quantity> : QuantityCodec<detail::QuantityTypes::Lenient, false> {};
using ThreeDecimalQuantity = QuantityCodec<detail::QuantityTypes::Lenient, true>;
using LineQuantity = QuantityCodec<detail::QuantityTypes::InvalidType, true>;

// ---- Codecs of composite values ---------------------------------------------------------------------

// "Or null": null reads as none and none is written as null. OrNull<T, C> reads the value with codec C,
// for field_as: json::OrNull<std::size_t, json::Usize>.
template <class T, class C = Codec<T>>
struct OrNull {
  static Result read_text(Reader& reader, std::optional<T>& out) {
    auto null = reader.read_null_if_present();
    if (!null) return std::unexpected(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    return C::read_text(reader, out.emplace());
  }
  static Result read_value(const Value& value, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    return C::read_value(value, out.emplace());
  }
  static void write_text(std::string& out, const std::optional<T>& v) {
    if (v)
      C::write_text(out, *v);
    else
      out += "null";
  }
  static Value to_value(const std::optional<T>& v) { return v ? C::to_value(*v) : Value(nullptr); }
};

template <class T>
struct Codec<std::optional<T>> : OrNull<T> {};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view wanted = "a sequence";
  static Result read_text(Reader& reader, std::vector<T>& out) {
    out.clear();
    if (auto ok = reader.begin_array(wanted); !ok) return ok;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto ok = Codec<T>::read_text(reader, out.emplace_back()); !ok) return ok;
    }
  }
  static Result read_value(const Value& value, std::vector<T>& out) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, wanted));
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value)
      if (auto ok = Codec<T>::read_value(element, out.emplace_back()); !ok) return ok;
    return {};
  }
  static void write_text(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write_text(out, v[i]);
    }
    out += ']';
  }
  static Value to_value(const std::vector<T>& v) {
    Value array = Value::array();
    for (const auto& e : v) array.push_back(Codec<T>::to_value(e));
    return array;
  }
};

// A set as an array in the set's order; an element given twice counts once.
template <class T>
struct Codec<std::set<T>> {
  static constexpr std::string_view wanted = "a sequence";
  static Result read_text(Reader& reader, std::set<T>& out) {
    std::vector<T> items;
    if (auto ok = Codec<std::vector<T>>::read_text(reader, items); !ok) return ok;
    out = std::set<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return {};
  }
  static Result read_value(const Value& value, std::set<T>& out) {
    std::vector<T> items;
    if (auto ok = Codec<std::vector<T>>::read_value(value, items); !ok) return ok;
    out = std::set<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return {};
  }
  static void write_text(std::string& out, const std::set<T>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Codec<T>::write_text(out, e);
    }
    out += ']';
  }
  static Value to_value(const std::set<T>& v) {
    Value array = Value::array();
    for (const auto& e : v) array.push_back(Codec<T>::to_value(e));
    return array;
  }
};

// An object of text keys, held in byte order of the keys. A key repeated in the text is not refused
// here: the later value replaces the earlier, as it would in a parsed value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view wanted = "a map";
  using Map = std::map<std::string, T>;
  static Result read_text(Reader& reader, Map& out) {
    out.clear();
    if (auto ok = reader.begin_object(wanted); !ok) return ok;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      T v{};
      if (auto ok = Codec<T>::read_text(reader, v); !ok) return ok;
      out.insert_or_assign(std::move(**key), std::move(v));
    }
  }
  static Result read_value(const Value& value, Map& out) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, wanted));
    out.clear();
    for (const auto& [key, element] : value.items()) {
      T v{};
      if (auto ok = Codec<T>::read_value(element, v); !ok) return ok;
      out.insert_or_assign(key, std::move(v));
    }
    return {};
  }
  static void write_text(std::string& out, const Map& v) {
    out += '{';
    bool first = true;
    for (const auto& [key, element] : v) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      Codec<T>::write_text(out, element);
    }
    out += '}';
  }
  static Value to_value(const Map& v) {
    Value object = Value::object();
    for (const auto& [key, element] : v) object[key] = Codec<T>::to_value(element);
    return object;
  }
};

// Two values as a JSON array of exactly two elements, first then second; named "a tuple of size 2" in
// messages. Read from parsed values only.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view wanted = "a tuple of size 2";
  static Result read_value(const Value& value, std::pair<A, B>& out) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, wanted));
    if (value.empty()) return too_short(0);
    if (auto ok = Codec<A>::read_value(value[0], out.first); !ok) return ok;
    if (value.size() == 1) return too_short(1);
    if (auto ok = Codec<B>::read_value(value[1], out.second); !ok) return ok;
    if (value.size() > 2) return std::unexpected(detail::too_long_in_value(value.size()));
    return {};
  }
  static void write_text(std::string& out, const std::pair<A, B>& v) {
    out += '[';
    Codec<A>::write_text(out, v.first);
    out += ',';
    Codec<B>::write_text(out, v.second);
    out += ']';
  }
  static Value to_value(const std::pair<A, B>& v) {
    Value array = Value::array();
    array.push_back(Codec<A>::to_value(v.first));
    array.push_back(Codec<B>::to_value(v.second));
    return array;
  }

 private:
  static Result too_short(std::size_t n) {
    return std::unexpected(Error{"invalid length " + std::to_string(n) + ", expected " + std::string(wanted)});
  }
};

// An enumeration without data: its text, or an object whose only key is that text with null or {} as
// value.
template <Enumerated E>
struct Codec<E> {
  static constexpr std::string_view wanted = "string or map";
  static constexpr auto& texts = EnumTexts<E>::texts;

  static Result read_text(Reader& reader, E& out) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::String) return read_variant_text(reader, out);
    if (*kind != Kind::Object) return std::unexpected(reader.unexpected_value(wanted));
    if (auto ok = reader.begin_object(wanted); !ok) return ok;
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(reader.error(single_key));
    const std::size_t i = find(**key);
    if (i == texts.size()) return std::unexpected(reader.error(unknown_variant(**key, texts)));
    if (auto ok = read_unit_text(reader, i); !ok) return ok;
    auto more = reader.next_key();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(reader.error(single_key));
    out = static_cast<E>(i);
    return {};
  }

  static Result read_value(const Value& value, E& out) {
    std::string_view text;
    if (value.is_string()) {
      text = value.get_ref<const std::string&>();
    } else if (value.is_object()) {
      if (value.size() != 1) return std::unexpected(Error{std::string(single_key)});
      const auto member = value.begin();
      text = member.key();
      if (find(text) < texts.size() && !is_unit(member.value()))
        return std::unexpected(invalid_type(member.value(), unit_name(find(text))));
    } else {
      return std::unexpected(invalid_type(value, wanted));
    }
    const std::size_t i = find(text);
    if (i == texts.size()) return std::unexpected(Error{unknown_variant(text, texts)});
    out = static_cast<E>(i);
    return {};
  }

  static void write_text(std::string& out, E v) { write_string(out, texts[static_cast<std::size_t>(v)]); }
  static Value to_value(E v) { return Value(std::string(texts[static_cast<std::size_t>(v)])); }

 private:
  static constexpr std::string_view single_key = "invalid value: map, expected map with a single key";

  static std::size_t find(std::string_view text) {
    std::size_t i = 0;
    while (i < texts.size() && texts[i] != text) ++i;
    return i;
  }
  static bool is_unit(const Value& v) { return v.is_null() || (v.is_object() && v.empty()); }

  // "unit variant Align::Centre": the text in PascalCase.
  static std::string unit_name(std::size_t i) {
    std::string out = "unit variant " + std::string(EnumTexts<E>::name) + "::";
    bool upper = true;
    for (char c : texts[i]) {
      if (c == '_') {
        upper = true;
        continue;
      }
      out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    return out;
  }

  static Result read_variant_text(Reader& reader, E& out) {
    std::string text;
    if (auto ok = reader.read_string(text, wanted); !ok) return ok;
    const std::size_t i = find(text);
    if (i == texts.size()) return std::unexpected(reader.error(unknown_variant(text, texts)));
    out = static_cast<E>(i);
    return {};
  }

  // The value of the single key: null or an empty object.
  static Result read_unit_text(Reader& reader, std::size_t i) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Null) {
      auto null = reader.read_null_if_present();
      if (!null) return std::unexpected(null.error());
      return {};
    }
    if (*kind != Kind::Object) return std::unexpected(reader.unexpected_value(unit_name(i)));
    if (auto ok = reader.begin_object(unit_name(i)); !ok) return ok;
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (*key) return std::unexpected(reader.error("invalid type: map, expected " + unit_name(i)));
    return {};
  }
};

// ---- The record codec -------------------------------------------------------------------------------

namespace detail {

// Reads R's members one key at a time from an object that is already open.
template <class R>
struct Members {
  static constexpr std::size_t count = field_count<R>;
  std::array<bool, count> seen{};

  // The value of `key` from text: skipped when R does not list the key, refused when met before.
  Result read_text(Reader& reader, R& out, std::string_view key) {
    const std::size_t i = index_of<R>(key);
    if (i == count) return reader.skip_value();
    if (seen[i]) return std::unexpected(reader.duplicate_field(keys<R>[i]));
    seen[i] = true;
    return with_field<R>(i, [&](const auto& f) { return read_text_member(reader, out, f); });
  }

  Result read_value(const Value& value, R& out, std::string_view key) {
    const std::size_t i = index_of<R>(key);
    if (i == count) return {};
    seen[i] = true;
    return with_field<R>(i, [&](const auto& f) { return read_value_member(value, out, f); });
  }

  // The first key in declared order that is absent and may not be.
  template <class Missing>
  Result check_present(Missing&& missing) const {
    std::size_t i = 0;
    Result result;
    each_field<R>([&](const auto& f) {
      if (result && !seen[i] && !f.may_be_absent()) result = std::unexpected(missing(f.key));
      ++i;
    });
    return result;
  }
};

inline Error missing_in_value(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }

// From an array that is already open: R's fields in declared order, then the closing bracket.
template <class R>
Result read_text_elements(Reader& reader, R& out) {
  constexpr std::size_t count = field_count<R>;
  std::size_t n = 0;
  for (;; ++n) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (n == count && surplus_is_trailing<R>()) return std::unexpected(reader.error("trailing characters"));
    if (n == count) {
      if constexpr (surplus_names_record<R>())
        return std::unexpected(too_long_in_text(reader, n, count, with_elements(table_name<R>(), count)));
      else
        return std::unexpected(too_long_in_text(reader, n, count));
    }
    if (auto ok = with_field<R>(n, [&](const auto& f) { return read_text_member(reader, out, f); }); !ok) return ok;
  }
  if (!may_be_left_off<R>[n])
    return std::unexpected(reader.invalid_length(short_length<R>(n), with_elements(table_name<R>(), count)));
  return {};
}

// R's fields in declared order from the elements of an array value that follow the first `skip`.
// A tagged union's variant says "elements in sequence" of too long an array, a record "fewer elements".
template <class R>
Result read_value_elements(const Value& array, std::size_t skip, R& out, bool variant) {
  constexpr std::size_t count = field_count<R>;
  const std::size_t n = array.size() - skip;
  for (std::size_t i = 0; i < n && i < count; ++i)
    if (auto ok = with_field<R>(i, [&](const auto& f) { return read_value_member(array[skip + i], out, f); }); !ok)
      return ok;
  if (n > count && surplus_names_record<R>())
    return std::unexpected(Error{"invalid length " + std::to_string(n) + ", expected " +
                                 with_elements(table_name<R>(), count)});
  if (n > count) return std::unexpected(variant ? too_long_in_sequence(n, count) : too_long_in_value(n));
  if (!may_be_left_off<R>[n])
    return std::unexpected(Error{"invalid length " + std::to_string(short_length<R>(n)) + ", expected " +
                                 with_elements(table_name<R>(), count)});
  return {};
}

// R's members as `,"key":value` (no comma before the first when `first`), in declared order.
template <class R>
void write_members_text(std::string& out, const R& record, bool first) {
  each_field<R>([&](const auto& f) {
    using C = typename std::remove_cvref_t<decltype(f)>::Codec;
    if (!f.written(record)) return;
    if (!first) out += ',';
    first = false;
    write_string(out, f.key);
    out += ':';
    C::write_text(out, record.*f.member);
  });
}

template <class R>
void add_members(Value& object, const R& record) {
  each_field<R>([&](const auto& f) {
    using C = typename std::remove_cvref_t<decltype(f)>::Codec;
    if (f.written(record)) object[std::string(f.key)] = C::to_value(record.*f.member);
  });
}

}  // namespace detail

template <Described R>
struct Codec<R> {
  static_assert(detail::keys_are_unique<R>(), "a key is listed twice in the record's table");
  static constexpr std::string_view wanted = Table<R>::name;

  static Result read_text(Reader& reader, R& out) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Array) {
      if (auto ok = reader.begin_array(wanted); !ok) return ok;
      return detail::read_text_elements(reader, out);
    }
    if (auto ok = reader.begin_object(wanted); !ok) return ok;
    detail::Members<R> members;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (auto ok = members.read_text(reader, out, **key); !ok) return ok;
    }
    return members.check_present([&](std::string_view key) { return reader.missing_field(key); });
  }

  static Result read_value(const Value& value, R& out) {
    if (value.is_array()) return detail::read_value_elements(value, 0, out, false);
    if (!value.is_object()) return std::unexpected(invalid_type(value, wanted));
    detail::Members<R> members;
    for (const auto& [key, element] : value.items())
      if (auto ok = members.read_value(element, out, key); !ok) return ok;
    return members.check_present(detail::missing_in_value);
  }

  // Compact, keys in declared order.
  static void write_text(std::string& out, const R& record) {
    out += '{';
    detail::write_members_text(out, record, true);
    out += '}';
  }

  static Value to_value(const R& record) {
    Value object = Value::object();
    detail::add_members(object, record);
    return object;
  }
};

// ---- Entry points -----------------------------------------------------------------------------------

template <class T>
concept ReadsText = requires(Reader& r, T& out) {
  Codec<T>::read_text(r, out);
};

// Reads one T at the reader's place, leaving it after the value.
template <ReadsText T>
std::expected<T, Error> read(Reader& reader) {
  T out{};
  if (auto ok = Codec<T>::read_text(reader, out); !ok) return std::unexpected(ok.error());
  return out;
}

// Reads a whole text holding one T; only white space may follow it.
template <ReadsText T>
std::expected<T, Error> from_text(std::string_view text) {
  Reader reader(text);
  auto out = read<T>(reader);
  if (!out) return out;
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  return out;
}

template <class T>
std::expected<T, Error> from_value(const Value& value) {
  T out{};
  if (auto ok = Codec<T>::read_value(value, out); !ok) return std::unexpected(ok.error());
  return out;
}

template <class T>
void write(std::string& out, const T& v) {
  Codec<T>::write_text(out, v);
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

// null gives no date; a string must hold a plain date.
std::expected<std::optional<std::chrono::year_month_day>, Error> optional_date(const Value& value);

}  // namespace json
