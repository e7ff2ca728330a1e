#pragma once
// The small enumerations that prices, sales and payments share: payment methods and tax bands.
// Each is a value with a fixed index order and one text that is its JSON and stored form.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pricing {

// A text that is none of an enumeration's values.
struct UnknownValue {
  std::string text;
  std::span<const std::string_view> expected;  // the allowed texts, in index order

  // "unknown variant `<text>`, expected one of `<a>`, `<b>`, ..."
  std::string message() const;
};

class PaymentMethod {
 public:
  enum class Value : std::uint8_t {
    Cash,
    Mpesa,
    Card,
    BankTransfer,
    Other,
    Credit,
    Account,
    Voucher,
    MpesaStk,
    Mixed,  // the overall method of a sale paid with several tenders, never a tender itself
    Deposit,
  };
  using enum Value;

  // The JSON and stored texts, in index order.
  static constexpr std::array<std::string_view, 11> texts{
      "cash", "mpesa", "card", "bank_transfer", "other", "credit", "account", "voucher", "mpesa_stk", "mixed", "deposit"};

  constexpr PaymentMethod() = default;
  constexpr PaymentMethod(Value value) : value_(value) {}

  // Exactly one of the lower-case texts.
  static std::expected<PaymentMethod, UnknownValue> parse(std::string_view text);

  std::string_view text() const;
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return std::to_underlying(value_); }

  friend constexpr bool operator==(PaymentMethod, PaymentMethod) = default;
  friend constexpr auto operator<=>(PaymentMethod, PaymentMethod) = default;

 private:
  Value value_ = Value::Cash;
};

}  // namespace pricing

namespace pricing::tax {

class TaxType {
 public:
  enum class Value : std::uint8_t { A, B, C, D, E };
  using enum Value;

  // The band letters, in index order.
  static constexpr std::array<std::string_view, 5> codes{"A", "B", "C", "D", "E"};

  constexpr TaxType() = default;
  constexpr TaxType(Value value) : value_(value) {}

  // Forgiving, for codes that people typed: white space round it is ignored and a lower-case letter
  // counts. Anything but one of the five letters gives none.
  static std::optional<TaxType> from_code(std::string_view text);

  // Strict, for the JSON and stored form: exactly "A" to "E".
  static std::expected<TaxType, UnknownValue> from_text(std::string_view text);

  std::string_view code() const;
  // The label used when the business has no name of its own for the band.
  std::string_view builtin_label() const;
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return std::to_underlying(value_); }

  friend constexpr bool operator==(TaxType, TaxType) = default;
  friend constexpr auto operator<=>(TaxType, TaxType) = default;

 private:
  Value value_ = Value::A;
};

}  // namespace pricing::tax
