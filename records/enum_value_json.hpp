#pragma once
// JSON for a value class that wraps a plain enumeration `Value` (PaymentMethod, TaxType): read and
// written exactly as the enumeration, whose texts json::EnumTexts<W::Value> gives.
#include "records/record_json.hpp"

namespace json {

template <class W>
struct WrappedEnumCodec {
  using Inner = Codec<typename W::Value>;
  static constexpr std::string_view wanted = Inner::wanted;

  static Result read_text(Reader& reader, W& out) {
    typename W::Value v{};
    if (auto ok = Inner::read_text(reader, v); !ok) return ok;
    out = v;
    return {};
  }
  static Result read_value(const Value& value, W& out) {
    typename W::Value v{};
    if (auto ok = Inner::read_value(value, v); !ok) return ok;
    out = v;
    return {};
  }
  static void write_text(std::string& out, W w) { write_string(out, EnumTexts<typename W::Value>::texts[w.index()]); }
  static Value to_value(W w) { return Value(std::string(EnumTexts<typename W::Value>::texts[w.index()])); }
};

}  // namespace json
