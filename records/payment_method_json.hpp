#pragma once
// A payment method inside records written as JSON: its text ("cash", "mpesa_stk", ...).
#include <string>

#include "records/pricing_values.hpp"
#include "records/record_json.hpp"

template <>
struct json::Codec<pricing::PaymentMethod> {
  static void write_text(std::string& out, pricing::PaymentMethod method) { write_string(out, method.text()); }
  static Value to_value(pricing::PaymentMethod method) { return Value(std::string(method.text())); }
};
