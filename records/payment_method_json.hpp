#pragma once
// A payment method inside records written as JSON: its text ("cash", "mpesa_stk", ...). Read as the
// text, or as an object whose only key is the text with null or {} as value.
#include "records/enum_value_json.hpp"
#include "records/pricing_values.hpp"

template <>
struct json::EnumTexts<pricing::PaymentMethod::Value> {
  static constexpr std::string_view name = "PaymentMethod";
  static constexpr auto& texts = pricing::PaymentMethod::texts;
};

template <>
struct json::Codec<pricing::PaymentMethod> : json::WrappedEnumCodec<pricing::PaymentMethod> {};
