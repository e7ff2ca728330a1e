/*
 * Maps offer kinds to and from their texts by scanning one shared table, so a new kind needs a row
 * in it to work in both directions.
 */
#include "records/offers.hpp"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, OfferKind>, 4> kKinds{{
    {"percent_off", OfferKind::PercentOff},
    {"amount_off", OfferKind::AmountOff},
    {"fixed_price", OfferKind::FixedPrice},
    {"bonus_points", OfferKind::BonusPoints},
}};

}  // namespace

std::optional<OfferKind> offer_kind_from_text(std::string_view text) {
  for (const auto& [kind_text, kind] : kKinds)
    if (kind_text == text) return kind;
  return std::nullopt;
}

std::string_view offer_kind_text(OfferKind kind) {
  for (const auto& [kind_text, k] : kKinds)
    if (k == kind) return kind_text;
  // Reached when the kind has no row in kKinds.
  return {};
}
