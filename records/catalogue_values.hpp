#pragma once
// The enumerations of a catalogue item that pricing reads: what it is, how its price is set and the
// measure of a per-unit price. Each reads its stored text exactly (case counts).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace pricing::catalogue {

class ItemKind {
 public:
  enum class Value : std::uint8_t { Service, Product };
  using enum Value;

  static constexpr std::array<std::string_view, 2> texts{"service", "product"};

  constexpr ItemKind() = default;
  constexpr ItemKind(Value value) : value_(value) {}

  // None for any text but "service" and "product".
  static std::optional<ItemKind> parse(std::string_view text);

  std::string_view text() const { return texts[index()]; }
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return std::to_underlying(value_); }

  friend constexpr bool operator==(ItemKind, ItemKind) = default;
  friend constexpr auto operator<=>(ItemKind, ItemKind) = default;

 private:
  Value value_ = Value::Product;
};

class PricingType {
 public:
  enum class Value : std::uint8_t { Fixed, Range, PerUnit };
  using enum Value;

  static constexpr std::array<std::string_view, 3> texts{"fixed", "range", "per_unit"};

  constexpr PricingType() = default;
  constexpr PricingType(Value value) : value_(value) {}

  // "range" and "per_unit"; any other text is a fixed price.
  static PricingType parse(std::string_view text);

  std::string_view text() const { return texts[index()]; }
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return std::to_underlying(value_); }

  friend constexpr bool operator==(PricingType, PricingType) = default;
  friend constexpr auto operator<=>(PricingType, PricingType) = default;

 private:
  Value value_ = Value::Fixed;
};

class PriceUnit {
 public:
  enum class Value : std::uint8_t { Sqft, Sqm, Piece, Kg };
  using enum Value;

  static constexpr std::array<std::string_view, 4> texts{"sqft", "sqm", "piece", "kg"};

  constexpr PriceUnit() = default;
  constexpr PriceUnit(Value value) : value_(value) {}

  // None for any other text ("KG" included).
  static std::optional<PriceUnit> parse(std::string_view text);

  std::string_view text() const { return texts[index()]; }
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return std::to_underlying(value_); }

  friend constexpr bool operator==(PriceUnit, PriceUnit) = default;
  friend constexpr auto operator<=>(PriceUnit, PriceUnit) = default;

 private:
  Value value_ = Value::Sqft;
};

}  // namespace pricing::catalogue
