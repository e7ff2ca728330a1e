#pragma once
// The back office's simple price rules as the catalogue holds them (table offers). The pricing engine
// gives the value its meaning by the kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/exact_decimal.hpp"
#include "records/promotions.hpp"

enum class OfferKind { PercentOff, AmountOff, FixedPrice, BonusPoints };

// Exactly "percent_off", "amount_off", "fixed_price" or "bonus_points", byte for byte; none otherwise.
std::optional<OfferKind> offer_kind_from_text(std::string_view text);
std::string_view offer_kind_text(OfferKind kind);

struct Offer {
  std::string uuid;
  std::string name;
  OfferKind kind = OfferKind::PercentOff;
  // A percentage, cents off or a unit price in cents, or a points multiplier, by kind.
  pricing::ExactDecimal value;
  std::int64_t sort_order = 0;
  OfferRules rules;
  bool is_active = false;

  bool operator==(const Offer&) const = default;
};
