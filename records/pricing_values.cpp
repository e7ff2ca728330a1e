/*
 * Converts payment methods and tax bands to and from their texts by position: a parser finds the
 * text's index in the class's table and casts it to the enum, and the way back indexes the same
 * table. Enumerators and texts must therefore stay in the same order.
 */
#include "records/pricing_values.hpp"

#include <array>

namespace pricing {
namespace {

// Index of text among texts, or nothing.
template <std::size_t N>
std::optional<std::size_t> index_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  // Compares whole texts exactly, case included.
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return i;
  return std::nullopt;
}

}  // namespace

std::string UnknownValue::message() const {
  std::string out = "unknown variant `" + text + "`, expected ";
  const auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  // Two choices read "`a` or `b`"; three or more become a comma-separated list after "one of".
  if (expected.size() == 2) return out + quoted(expected[0]) + " or " + quoted(expected[1]);
  if (expected.size() == 1) return out + quoted(expected[0]);
  out += "one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(expected[i]);
  }
  return out;
}

std::expected<PaymentMethod, UnknownValue> PaymentMethod::parse(std::string_view text) {
  // "card" is at index 2, which is Value::Card.
  if (auto i = index_of(text, PaymentMethod::texts)) return PaymentMethod(static_cast<Value>(*i));
  // Copies the refused text, which the caller may drop, but only views the static table.
  return std::unexpected(UnknownValue{std::string(text), PaymentMethod::texts});
}

std::string_view PaymentMethod::text() const { return PaymentMethod::texts[index()]; }

}  // namespace pricing

namespace pricing::tax {
namespace {

// Indexed by band, so the order must follow A to E: B gives "VAT 16%".
constexpr std::array<std::string_view, 5> kBuiltinLabels{"Exempt", "VAT 16%", "Zero-rated", "Non-VAT", "VAT 8%"};

// Space and the ASCII range from tab to carriage return, whatever the locale.
bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<TaxType> TaxType::from_code(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  // Empty or all-blank input ends here with size 0, and "AB" with size 2.
  if (text.size() != 1) return std::nullopt;
  const char c = text.front();
  // Shifts ASCII letters only: " b " is trimmed to "b", becomes "B" and gives index 1.
  const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (auto i = index_of(std::string_view(&upper, 1), TaxType::codes)) return TaxType(static_cast<Value>(*i));
  return std::nullopt;
}

std::expected<TaxType, UnknownValue> TaxType::from_text(std::string_view text) {
  // No trimming or case change, so "b" fails here though from_code accepts it.
  if (auto i = index_of(text, TaxType::codes)) return TaxType(static_cast<Value>(*i));
  return std::unexpected(UnknownValue{std::string(text), TaxType::codes});
}

std::string_view TaxType::code() const { return TaxType::codes[index()]; }

std::string_view TaxType::builtin_label() const { return kBuiltinLabels[index()]; }

}  // namespace pricing::tax
