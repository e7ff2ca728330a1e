#pragma once
// A tax band inside records read and written as JSON: its capital letter, "A" to "E". Read as the
// letter, or as an object whose only key is the letter with null or {} as value.
#include "records/enum_value_json.hpp"
#include "records/pricing_values.hpp"

template <>
struct json::EnumTexts<pricing::tax::TaxType::Value> {
  static constexpr std::string_view name = "TaxType";
  static constexpr auto& texts = pricing::tax::TaxType::codes;
};

template <>
struct json::Codec<pricing::tax::TaxType> : json::WrappedEnumCodec<pricing::tax::TaxType> {};
