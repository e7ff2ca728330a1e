#pragma once
// A payment method inside records written as JSON: its text ("cash", "mpesa_stk", ...). Read as the
// text, or as an object whose only key is the text with null or {} as value.
#include <array>
#include <string>
#include <string_view>

#include "records/pricing_values.hpp"
#include "records/record_json.hpp"

template <>
struct json::EnumTexts<pricing::PaymentMethod::Value> {
  static constexpr std::string_view name = "PaymentMethod";
  static constexpr std::array<std::string_view, 11> texts{
      "cash",    "mpesa",   "card",      "bank_transfer", "other",   "credit",
      "account", "voucher", "mpesa_stk", "mixed",         "deposit",
  };
};

template <>
struct json::Codec<pricing::PaymentMethod> {
  using Texts = Codec<pricing::PaymentMethod::Value>;
  static constexpr std::string_view wanted = Texts::wanted;

  static Result read_text(Reader& reader, pricing::PaymentMethod& out) {
    pricing::PaymentMethod::Value v{};
    if (auto ok = Texts::read_text(reader, v); !ok) return ok;
    out = v;
    return {};
  }
  static Result read_value(const Value& value, pricing::PaymentMethod& out) {
    pricing::PaymentMethod::Value v{};
    if (auto ok = Texts::read_value(value, v); !ok) return ok;
    out = v;
    return {};
  }
  static void write_text(std::string& out, pricing::PaymentMethod method) { write_string(out, method.text()); }
  static Value to_value(pricing::PaymentMethod method) { return Value(std::string(method.text())); }
};
