#pragma once
// A tax band inside records read and written as JSON: its capital letter, "A" to "E".
#include <array>
#include <string>
#include <string_view>

#include "records/pricing_values.hpp"
#include "records/record_json.hpp"

// The same letters as TaxType::code(), in index order, so the enumeration reader can take them.
template <>
struct json::EnumTexts<pricing::tax::TaxType::Value> {
  static constexpr std::string_view name = "TaxType";
  static constexpr std::array<std::string_view, 5> texts{"A", "B", "C", "D", "E"};
};

// Read like any enumeration: the letter, or an object whose only key is the letter with null or {} as value.
template <>
struct json::Codec<pricing::tax::TaxType> {
  using Letters = Codec<pricing::tax::TaxType::Value>;
  static constexpr std::string_view wanted = Letters::wanted;
  static Result read_text(Reader& reader, pricing::tax::TaxType& out) {
    pricing::tax::TaxType::Value v{};
    if (auto ok = Letters::read_text(reader, v); !ok) return ok;
    out = v;
    return {};
  }
  static Result read_value(const Value& value, pricing::tax::TaxType& out) {
    pricing::tax::TaxType::Value v{};
    if (auto ok = Letters::read_value(value, v); !ok) return ok;
    out = v;
    return {};
  }
  static void write_text(std::string& out, pricing::tax::TaxType band) { write_string(out, band.code()); }
  static Value to_value(pricing::tax::TaxType band) { return Value(std::string(band.code())); }
};
