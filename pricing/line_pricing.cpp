// The cart's guards, its redemptions resolved and every line priced on its own: item, variant and sale
// unit checked, then price, quantity, amount and stock taken by the line's price path.
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "pricing/engine_steps.hpp"
#include "records/money.hpp"
#include "records/utf8_text.hpp"

namespace pricing::engine {
namespace {

using money::Wide;

// Checked against the cart's own lines only; free lines added by rewards are not part of this
// count.
constexpr std::size_t kMaxLines = 100;
constexpr std::int64_t kOne = 1000;                 // one unit, in thousandths
constexpr std::int64_t kMaxQuantity = 100'000'000;  // 100000.000
// The two text limits act differently: a longer note is cut to its first 120 characters, while a
// longer custom name is refused.
constexpr std::size_t kMaxNoteCharacters = 120;
constexpr std::size_t kMaxCustomNameCharacters = 80;

PricingError error(auto kind) { return PricingError{std::move(kind)}; }

bool has(const features::FeatureSet& features, BusinessFeature feature) { return features.contains(feature); }

bool is_whole(std::int64_t thousandths) { return thousandths % kOne == 0; }

// Both ends are included, so 0.001 and 100000.000 pass.
bool in_quantity_range(std::int64_t thousandths) { return thousandths >= 1 && thousandths <= kMaxQuantity; }

// The records keep a missing unit symbol as an empty text.
std::optional<std::string> symbol_of(const Unit& unit) {
  // Returning none lets callers choose a fallback: new_priced_line takes the stock unit's symbol,
  // measured_path takes "pc".
  if (unit.symbol.empty()) return std::nullopt;
  return unit.symbol;
}

// Unicode characters, not bytes; a byte that starts no well-formed sequence counts as one.
std::size_t characters(std::string_view text) {
  // The loop header advances the count and the body advances the byte position, by at least one,
  // so malformed text ends the loop too.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t length = utf8::decode(text.substr(i)).length;
    i += length == 0 ? 1 : length;
  }
  return count;
}

// Steps through the text by the same rule as characters, so the cut never falls inside a
// well-formed character. The result can be longer than n bytes, and a shorter text comes back
// whole.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    const std::size_t length = utf8::decode(text.substr(i)).length;
    i += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, i));
}

// Q x R / 1000, rounded half away from zero; none when it leaves the 64-bit range.
std::optional<std::int64_t> amount_of(std::int64_t quantity, std::int64_t price_cents) {
  // For 1.500 at 333 cents, 1500 * 333 / 1000 is 499.5, which becomes 500. The product is formed
  // in Wide, so only the rounded result has to fit.
  return money::narrow(money::div_round(Wide{quantity} * price_cents, kOne));
}

// (A x 1000 + R / 2) / R: the quantity that money buys at price R (above 0), halves up.
Wide quantity_for_amount(std::int64_t amount_cents, std::int64_t price_cents) {
  // For 1000 cents at 300 a unit, (1000000 + 150) / 300 gives 3333, which is 3.333 units. Callers
  // must rule out a price of 0 first, as it is the divisor, and check the result against
  // kMaxQuantity before they cast it to 64 bits.
  return (Wide{amount_cents} * kOne + price_cents / 2) / price_cents;
}

using Priced = std::expected<PricedLine, PricingError>;

// What one price path needs to know about its line. It holds references, so it may not outlive the
// cart, the context or the reward lines. The line can be a cart line or one made by a reward, and
// index is its place among both.
struct LineInput {
  std::size_t index = 0;
  const CartLine& line;
  const PricingContext& context;
  const PermissionSet& permissions;

  const features::FeatureSet& features() const { return context.settings.features; }
  bool bill_mode() const { return context.settings.bill_mode; }
};

// Area, weight or piece count at a price per measure; or, for a weighed item, the weight the money buys.
Priced per_unit_path(const LineInput& in, PricedLine out, const CatalogueItem& item, std::int64_t base_cents,
                     std::int64_t factor_milli) {
  const CartLine& line = in.line;
  const catalogue::PriceUnit unit = *item.price_unit;
  // When selling by money, the amount is the price and the quantity is worked back from it. This
  // branch applies no minimum charge.
  if (line.amount_cents) {
    const std::int64_t amount = *line.amount_cents;
    if (unit != catalogue::PriceUnit::Kg) return std::unexpected(error(perr::NotSoldByWeight{in.index}));
    if (amount < 1) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
    if (base_cents < 1) return std::unexpected(error(perr::EmbeddedPriceWithoutUnitPrice{in.index}));
    // For 500 cents at 1200 per kg, (500000 + 600) / 1200 gives 417, or 0.417 kg.
    const Wide weight = quantity_for_amount(amount, base_cents);
    if (weight < 1 || weight > kMaxQuantity) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
    out.quantity = Quantity{static_cast<std::int64_t>(weight)};
    // The amount is kept as asked and not recomputed from the rounded weight: 500 cents at 7000
    // per kg buys 0.071 kg, which would price back to 497.
    out.price_cents = amount;
    out.amount_cents = amount;
  } else {
    const std::int64_t q = line.quantity.thousandths;
    // Passing this check is not enough: a quantity of 4 thousandths becomes (4 + 5) / 10 * 10 = 0
    // in the next step and is refused by the check on measure.
    if (q < 1) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
    // To hundredths, halves up; a piece is then counted whole.
    Wide measure = (Wide{q} + 5) / 10 * 10;
    // A started piece is charged as a whole one: 2010 becomes (2010 + 999) / 1000 * 1000 = 3000. A
    // quantity of 2004 has already been rounded to 2000 and stays at two pieces.
    if (unit == catalogue::PriceUnit::Piece) measure = (measure + kOne - 1) / kOne * kOne;
    // A measure the quantity type cannot hold is as far out of range as one below 0.001.
    if (measure < 1 || !money::fits(measure)) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
    // Dividing by 10 loses nothing, since measure is a multiple of 10 by now. For 1.240 at 250
    // cents this is 124 * 250 / 100 = 310.
    const std::int64_t amount = money::saturate(money::div_round(measure / 10 * base_cents, 100));
    out.quantity = Quantity{static_cast<std::int64_t>(measure)};
    // The minimum raises only the line's price; with a minimum of 500 the 310 becomes 500, while
    // the quantity and the unit price stay as measured.
    out.price_cents = item.min_charge_cents && *item.min_charge_cents > amount ? *item.min_charge_cents : amount;
  }
  out.unit_price_cents = base_cents;
  out.per_unit = PerUnit{out.quantity, unit, base_cents};
  out.stock_quantity = stock_quantity(in.features(), item.kind, item.tracks_stock, out.quantity, factor_milli, true);
  return out;
}

// A per-unit item on a business that does not price by measure: sold as one unit.
Priced single_unit_path(const LineInput& in, PricedLine out, const CatalogueItem& item, std::int64_t base_cents,
                        std::int64_t factor_milli) {
  const std::int64_t price = in.line.unit_price_override_cents.value_or(base_cents);
  // No range is passed, so any price other than the base needs the permission, even on an item
  // that has a top price.
  if (auto ok = check_price_change(in.index, base_cents, price, std::nullopt, in.permissions); !ok)
    return std::unexpected(std::move(ok.error()));
  if (in.line.quantity.thousandths != kOne) return std::unexpected(error(perr::QuantityNotAllowed{in.index}));
  out.quantity = Quantity{kOne};
  out.unit_price_cents = price;
  out.price_cents = price;
  out.stock_quantity = stock_quantity(in.features(), item.kind, item.tracks_stock, out.quantity, factor_milli, true);
  return out;
}

Priced plain_path(const LineInput& in, PricedLine out, const CatalogueItem& item, std::int64_t base_cents,
                  std::optional<std::int64_t> range_top_cents, std::int64_t factor_milli) {
  const CartLine& line = in.line;
  const std::int64_t q = line.quantity.thousandths;
  // This check also holds in bill mode and for embedded prices, both of which skip the
  // whole-number rules further down.
  if (!in_quantity_range(q)) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
  const std::int64_t price = line.unit_price_override_cents.value_or(base_cents);
  // An embedded price is the price of the whole line. It is not multiplied by the quantity, and it
  // needs neither the price permission nor a whole quantity.
  if (line.embedded_price_cents) {
    if (*line.embedded_price_cents < 0) return std::unexpected(error(perr::PriceBelowZero{in.index}));
    out.price_cents = *line.embedded_price_cents;
    out.embedded_price = true;
  } else {
    if (auto ok = check_price_change(in.index, base_cents, price, range_top_cents, in.permissions); !ok)
      return std::unexpected(std::move(ok.error()));
    const auto& settings = in.context.settings;
    if (!in.bill_mode()) {
      // A quantity other than one is open to products in a service business, or to any item with
      // QuantityOnAnyItem. Then 2.000 passes and 1.500 does not; otherwise only 1.000 does.
      const bool whole_counts = (item.kind == catalogue::ItemKind::Product && settings.is_service_business) ||
                                has(in.features(), BusinessFeature::QuantityOnAnyItem);
      if (whole_counts && (!is_whole(q) || q < kOne))
        return std::unexpected(error(perr::QuantityMustBeWhole{in.index}));
      if (!whole_counts && q != kOne) return std::unexpected(error(perr::QuantityNotAllowed{in.index}));
    }
    const auto amount = amount_of(q, price);
    if (!amount) return std::unexpected(error(perr::Overflow{}));
    out.price_cents = *amount;
  }
  out.quantity = line.quantity;
  out.unit_price_cents = price;
  out.stock_quantity = stock_quantity(in.features(), item.kind, item.tracks_stock, out.quantity, factor_milli, false);
  return out;
}

// Items kept or sold in units of measure: a sale unit's price, whole or fractional quantities by the
// business's rules, and selling by money when quantities are exact.
Priced measured_path(const LineInput& in, PricedLine out, const CatalogueItem& item, const ItemUnit* unit,
                     std::int64_t base_cents, std::int64_t factor_milli) {
  const CartLine& line = in.line;
  std::int64_t unit_base = base_cents;
  if (unit) {
    // The base price is per stock unit and the factor says how many of those the sale unit holds.
    // At 200 cents and a factor of 12000 the sale unit costs 200 * 12000 / 1000 = 2400, unless it
    // has a price of its own.
    const auto scaled = money::narrow(money::div_round(Wide{base_cents} * factor_milli, kOne));
    if (!scaled) return std::unexpected(error(perr::Overflow{}));
    unit_base = unit->price_cents.value_or(*scaled);
  }
  const std::int64_t price = line.unit_price_override_cents.value_or(unit_base);
  if (price < 0) return std::unexpected(error(perr::PriceBelowZero{in.index}));

  // This is about the stock unit, while unit_decimals below is about the unit the customer buys.
  // They are kept apart because a fraction of a sale unit can still be a whole number of stock
  // units.
  const bool decimals = item.stock_unit && item.stock_unit->allows_decimals;
  const bool exact = has(in.features(), BusinessFeature::ExactQuantities);
  const std::string stock_symbol = item.stock_unit ? symbol_of(*item.stock_unit).value_or("pc") : "pc";
  const std::string line_symbol = out.unit_symbol.value_or("pc");

  std::int64_t q = line.quantity.thousandths;
  if (line.amount_cents) {
    const bool unit_decimals = unit ? unit->unit.allows_decimals : decimals;
    if (!exact || !unit_decimals) return std::unexpected(error(perr::NotSoldByWeight{in.index}));
    if (*line.amount_cents < 1) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
    // The price is the divisor in quantity_for_amount; negative prices have been refused above.
    if (price == 0) return std::unexpected(error(perr::EmbeddedPriceWithoutUnitPrice{in.index}));
    const Wide bought = quantity_for_amount(*line.amount_cents, price);
    if (bought < 1 || bought > kMaxQuantity) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
    q = static_cast<std::int64_t>(bought);
  }
  // Placed after the conversion from money, so a typed quantity and a bought one pass the same
  // check.
  if (!in_quantity_range(q)) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));

  // In thousandths of the stock unit.
  const std::int64_t stock = money::saturate(money::div_round(Wide{q} * factor_milli, kOne));
  // Half of a sale unit with factor 12000 takes 500 * 12000 / 1000 = 6000 from stock. That is
  // whole, so with exact quantities it passes even when the stock unit allows no decimals. With
  // factor 5000 it would take 2500 and be refused without them.
  if (!is_whole(q) && !line.embedded_price_cents) {
    if (!exact) return std::unexpected(error(perr::FractionNotAllowed{in.index, line_symbol}));
    if (unit && !is_whole(stock) && !decimals)
      return std::unexpected(error(perr::FractionNotAllowed{in.index, stock_symbol}));
    if (!unit && !decimals) return std::unexpected(error(perr::FractionNotAllowed{in.index, line_symbol}));
  }
  // Needed besides the block above because a whole quantity can still split the stock unit: 1.000
  // of a unit with factor 1500 takes 1500. It applies to lines with an embedded price as well.
  if (!is_whole(stock) && (!exact || !decimals))
    return std::unexpected(error(perr::FractionNotAllowed{in.index, stock_symbol}));

  // No range allowance here: any price but the unit's own needs the permission.
  if (price != unit_base && !line.embedded_price_cents && !in.permissions.holds(kChangePricesPermission))
    return std::unexpected(error(perr::PriceNeedsApproval{in.index, unit_base, std::nullopt}));

  // Money comes before an embedded price when a line has both. The minimum charge is applied only
  // in the last branch, where the price is quantity times unit price.
  if (line.amount_cents) {
    out.price_cents = *line.amount_cents;
    out.amount_cents = line.amount_cents;
  } else if (line.embedded_price_cents) {
    if (*line.embedded_price_cents < 0) return std::unexpected(error(perr::PriceBelowZero{in.index}));
    out.price_cents = *line.embedded_price_cents;
    out.embedded_price = true;
  } else {
    const auto amount = amount_of(q, price);
    if (!amount) return std::unexpected(error(perr::Overflow{}));
    out.price_cents = item.min_charge_cents && *item.min_charge_cents > *amount ? *item.min_charge_cents : *amount;
  }
  out.quantity = Quantity{q};
  out.unit_price_cents = price;
  out.stock_quantity = item.tracks_stock && !exact ? stock_quantity(in.features(), item.kind, item.tracks_stock,
                                                                    out.quantity, factor_milli, false)
                                                   : Quantity{stock};
  return out;
}

// Settles which item, variant and sale unit are meant and which base price, tax type and pricing
// type apply, then hands the line to exactly one price path. The first check that fails decides
// the error.
Priced catalogue_line(const LineInput& in, const CartLineItem::Catalogue& source) {
  const auto& settings = in.context.settings;
  const CatalogueItem* item = in.context.catalogue.item(source.item_uuid);
  if (!item) return std::unexpected(error(perr::ItemNotFound{in.index, source.item_uuid}));
  // An item no longer active may still be charged as the deposit of another line. Bill mode lets
  // inactive items and variants through as well.
  const bool deposit_line = in.line.deposit_for_line_uuid && item->is_deposit;
  if (!item->is_active && !deposit_line && !settings.bill_mode)
    return std::unexpected(error(perr::ItemInactive{in.index, source.item_uuid}));

  const CatalogueVariant* variant = nullptr;
  if (source.variant_uuid) {
    variant = item->variant(*source.variant_uuid);
    if (!variant) return std::unexpected(error(perr::VariantNotFound{in.index, *source.variant_uuid}));
    if (!variant->is_active && !settings.bill_mode)
      return std::unexpected(error(perr::ItemInactive{in.index, variant->uuid}));
  }

  const ItemUnit* unit = nullptr;
  if (source.item_unit_uuid) {
    unit = item->unit(*source.item_unit_uuid);
    // A variant's unit is sold only with that variant.
    if (unit && unit->variant_uuid && unit->variant_uuid != source.variant_uuid) unit = nullptr;
    // A unit that belongs to another variant was cleared just above, so it gets the same error as
    // an unknown one. A unit without a variant goes with any of them.
    if (!unit) return std::unexpected(error(perr::UnitNotFound{in.index, *source.item_unit_uuid}));
    if (!unit->can_sell) return std::unexpected(error(perr::UnitNotSellable{in.index, *source.item_unit_uuid}));
  }

  std::int64_t base = item->price_cents;
  catalogue::PricingType type = item->pricing_type;
  std::optional<std::int64_t> range_top = item->max_price_cents;
  // A variant with its own price is sold at that fixed price. Changing the type here keeps the
  // line off the per-measure paths and drops the item's range; a variant without a price inherits
  // all three values.
  if (variant && variant->price_cents) {
    base = *variant->price_cents;
    type = catalogue::PricingType::Fixed;
    range_top.reset();
  }
  std::string name = variant ? item->name + " (" + variant->name + ")" : item->name;
  const tax::TaxType tax_code =
      variant && variant->tax_type ? *variant->tax_type : item->tax_type.value_or(settings.default_tax_type);
  // Built before a path is chosen, because the factor is read back from it below and measured_path
  // reads its unit symbol.
  PricedLine out = new_priced_line(in.index, in.line, std::move(name), base, tax_code, item, unit);

  const auto& features = in.features();
  const bool units_of_measure = has(features, BusinessFeature::UnitsOfMeasure);
  if (!units_of_measure && unit) return std::unexpected(error(perr::UnitsOff{in.index}));

  const bool priced_by_measure = type == catalogue::PricingType::PerUnit && item->price_unit;
  const bool per_unit = priced_by_measure && has(features, BusinessFeature::PerUnitPricing);
  const bool measured = units_of_measure && (unit || item->stock_unit);
  if (in.line.amount_cents && !per_unit && !measured) return std::unexpected(error(perr::NotSoldByWeight{in.index}));

  const std::int64_t factor = out.unit_factor_milli;
  // The order of these tests matters. An item priced per measure can have a stock unit too and
  // then also counts as measured, so measured_path must come last of the three or it would take
  // such items over.
  if (per_unit) return per_unit_path(in, std::move(out), *item, base, factor);
  if (priced_by_measure) return single_unit_path(in, std::move(out), *item, base, factor);
  if (measured) return measured_path(in, std::move(out), *item, unit, base, factor);
  // A limit survives only on a Range item and only above the base: with a base of 1000 a top of
  // 1500 is kept and a top of 1000 is dropped.
  if (type != catalogue::PricingType::Range || !range_top || *range_top <= base) range_top.reset();
  return plain_path(in, std::move(out), *item, base, range_top, factor);
}

// There is no catalogue price to compare with, so the price must come from
// unit_price_override_cents, and the permission is needed whatever that price is.
Priced custom_line(const LineInput& in, const CartLineItem::Custom& source) {
  const CartLine& line = in.line;
  if (!has(in.features(), BusinessFeature::CustomItems)) return std::unexpected(error(perr::CustomItemsOff{}));
  if (line.amount_cents) return std::unexpected(error(perr::NotSoldByWeight{in.index}));
  if (!in.permissions.holds(kChangePricesPermission))
    return std::unexpected(error(perr::CustomLineNeedsApproval{in.index}));
  // Trimmed before the checks, so a name made only of blanks counts as empty and surrounding
  // blanks do not use up the limit.
  const std::string_view name = utf8::trim(source.name);
  const auto price = line.unit_price_override_cents;
  if (name.empty() || characters(name) > kMaxCustomNameCharacters || !price || *price < 0)
    return std::unexpected(error(perr::CustomLineInvalid{in.index}));
  const std::int64_t q = line.quantity.thousandths;
  // Outside bill mode only whole quantities from 1 to 100000 pass.
  if (!in.bill_mode()) {
    if (!is_whole(q) || q < kOne) return std::unexpected(error(perr::QuantityMustBeWhole{in.index}));
    if (q > kMaxQuantity) return std::unexpected(error(perr::QuantityOutOfRange{in.index}));
  }
  const auto amount = amount_of(q, *price);
  if (!amount) return std::unexpected(error(perr::Overflow{}));
  // The null item makes new_priced_line mark the line as custom and leave the item fields at their
  // defaults.
  PricedLine out = new_priced_line(in.index, line, std::string(name), *price,
                                   source.tax_code.value_or(in.context.settings.default_tax_type), nullptr, nullptr);
  out.price_cents = *amount;
  return out;
}

// The first reward a redemption names: by its stamp card, else by a reward uuid that is no stamp card.
const Reward* matching_reward(const std::vector<Reward>& rewards, const CartRedemption& redemption) {
  // A redemption that names a stamp card is matched by that card alone and never falls back to its
  // reward_uuid. The pointer returned refers into rewards, so that vector must stay unchanged
  // while it is in use.
  for (const Reward& reward : rewards) {
    if (redemption.stamp_progress_uuid) {
      if (reward.stamp_progress_uuid == redemption.stamp_progress_uuid) return &reward;
    } else if (redemption.reward_uuid && !reward.stamp_progress_uuid && reward.uuid == *redemption.reward_uuid) {
      return &reward;
    }
  }
  return nullptr;
}

// The reward must have an item_uuid, which is read here without a check; the caller ensures it by
// choosing FreeLine only when one is set. The line gets no price here and goes through
// catalogue_line like any other.
CartLine reward_line(const Reward& reward, const CartRedemption& redemption, std::size_t position) {
  CartLine line;
  // The position is that of the redemption in the cart, so two redemptions of one reward with uuid
  // "r" get different line ids, such as "r-0" and "r-1".
  line.line_uuid = redemption.free_line_uuid.value_or(reward.uuid + "-" + std::to_string(position));
  line.item = CartLineItem{CartLineItem::Catalogue{*reward.item_uuid, std::nullopt, std::nullopt}};
  line.quantity = Quantity{kOne};
  line.discount_reason = reward.name;
  line.apply_membership = true;
  return line;
}

std::expected<void, PricingError> resolve_redemptions(const PricingContext& context, const Cart& cart,
                                                      LinePricing& pricing) {
  // Uses are added up over the whole cart, because each redemption taken alone could look covered.
  // With two rewards ready on a card, the third redemption raises its count to 3 and is refused.
  std::map<std::string, std::int64_t, std::less<>> stamp_uses;
  for (std::size_t p = 0; p < cart.redemptions.size(); ++p) {
    const CartRedemption& redemption = cart.redemptions[p];
    const Reward* reward = matching_reward(context.rewards, redemption);
    if (!reward) return std::unexpected(error(perr::RewardNotFound{p}));

    RedemptionKind kind = RedemptionKind::HandedOver;
    // The order of the tests sets the priority. A discount reward stays a Discount even if the
    // redemption names a line, and a named line goes before the reward's own item. HandedOver
    // remains when there is neither.
    if (reward->reward_type == "discount_fixed" || reward->reward_type == "discount_percent")
      kind = RedemptionKind::Discount;
    else if (redemption.line_index)
      kind = RedemptionKind::FreeUnit;
    else if (reward->item_uuid)
      kind = RedemptionKind::FreeLine;

    if (redemption.stamp_progress_uuid && ++stamp_uses[*redemption.stamp_progress_uuid] > reward->stamp_rewards_ready)
      return std::unexpected(error(perr::RewardNotReady{p}));

    ResolvedRedemption resolved{reward, p, kind, std::nullopt};
    if (kind == RedemptionKind::FreeUnit) {
      // Only the cart's own lines can be named; the free lines made by rewards lie past this
      // limit.
      if (*redemption.line_index >= cart.lines.size()) return std::unexpected(error(perr::RewardLineMissing{p}));
      resolved.line_index = static_cast<std::size_t>(*redemption.line_index);
    } else if (kind == RedemptionKind::FreeLine) {
      // Taken before the push, so it is the place the new line will have in pricing.lines. With
      // three cart lines the first free line gets 3 and the next 4, which is how working_line
      // counts too.
      resolved.line_index = cart.lines.size() + pricing.reward_lines.size();
      pricing.reward_lines.push_back(reward_line(*reward, redemption, p));
    }
    pricing.redemptions.push_back(resolved);
  }
  return {};
}

}  // namespace

// With a base of 1000 and a top of 1500, a price of 1200 passes for everyone, while 900 and 1600
// need the permission. The unchanged base price passes without it.
std::expected<void, PricingError> check_price_change(std::size_t line_index, std::int64_t base_cents,
                                                     std::int64_t price_cents,
                                                     std::optional<std::int64_t> range_top_cents,
                                                     const PermissionSet& permissions) {
  if (price_cents < 0) return std::unexpected(error(perr::PriceBelowZero{line_index}));
  if (price_cents == base_cents) return {};
  const bool has_range = range_top_cents && *range_top_cents > base_cents;
  if (has_range && price_cents >= base_cents && price_cents <= *range_top_cents) return {};
  if (permissions.holds(kChangePricesPermission)) return {};
  // The range is reported only when its top lies above the base; otherwise the error carries the
  // base price alone.
  return std::unexpected(
      error(perr::PriceNeedsApproval{line_index, base_cents, has_range ? range_top_cents : std::nullopt}));
}

// The result is in thousandths of the stock unit. factor_milli is the number of stock units in one
// unit sold, also in thousandths, so 12000 stands for twelve.
Quantity stock_quantity(const features::FeatureSet& features, catalogue::ItemKind kind, bool tracks_stock, Quantity q,
                        std::int64_t factor_milli, bool per_unit) {
  if (!tracks_stock) return Quantity{0};
  if (features.contains(BusinessFeature::ExactQuantities)) {
    if (kind == catalogue::ItemKind::Service) return Quantity{0};
    // For 1.500 units with a factor of 12000 this is 1500 * 12000 / 1000 = 18000, or 18 stock
    // units.
    return Quantity{money::saturate(money::div_round(Wide{q.thousandths} * factor_milli, kOne))};
  }
  // Without exact quantities, a sale by measure takes nothing from stock.
  if (per_unit) return Quantity{0};
  // Whole units, halves up, at least one.
  Wide units = (Wide{q.thousandths} + kOne / 2) / kOne;
  // A quantity of 1400 gives 1900 / 1000 = 1, and 1500 gives 2. A quantity of 300 gives 0 and is
  // raised to 1. The factor is applied after this rounding, so two units of twelve take 24000.
  if (units < 1) units = 1;
  return Quantity{money::saturate(units * factor_milli)};
}

// Fills in what all kinds of line share; the price paths then set the final quantity, price and
// stock. A null item means a custom line, and in that case unit is not looked at.
PricedLine new_priced_line(std::size_t index, const CartLine& line, std::string name, std::int64_t unit_price_cents,
                           tax::TaxType tax_code, const CatalogueItem* item, const ItemUnit* unit) {
  PricedLine out;
  out.index = index;
  out.line_uuid = line.line_uuid;
  out.name = std::move(name);
  out.quantity = line.quantity;
  out.unit_price_cents = unit_price_cents;
  out.tax_code = tax_code;
  out.scanned_barcode = line.scanned_barcode;
  out.discount_reason = line.discount_reason;
  if (line.note) out.note = first_characters(*line.note, kMaxNoteCharacters);
  out.deposit_for_line_uuid = line.deposit_for_line_uuid;
  // The typed amount is only carried along here. discount_lines checks it later against what is
  // left of the price and puts the accepted discount in its place.
  out.staff_discount_cents = line.discount_cents;
  if (!item) {
    out.is_custom = true;
    return out;
  }
  out.kind = item->kind;
  if (const auto* source = std::get_if<CartLineItem::Catalogue>(&line.item.source)) {
    out.item_uuid = source->item_uuid;
    out.variant_uuid = source->variant_uuid;
    out.item_unit_uuid = source->item_unit_uuid;
  }
  if (unit) {
    out.unit_factor_milli = unit->factor_milli;
    out.unit_symbol = symbol_of(unit->unit);
  }
  // Reached without a symbol either when there is no sale unit or when the sale unit's own symbol
  // is empty.
  if (!out.unit_symbol && item->stock_unit) out.unit_symbol = symbol_of(*item->stock_unit);
  out.tracks_stock = item->tracks_stock;
  out.age_restricted = item->age_restricted;
  out.is_deposit = item->is_deposit;
  out.package_items = item->package_items;
  return out;
}

// Treats the cart's lines followed by the reward lines as one list: with three cart lines, index 4
// is reward_lines[1]. The index must lie below the sum of both sizes, as neither access is
// checked. Do not hold the reference while reward_lines grows.
const CartLine& working_line(const Cart& cart, const LinePricing& pricing, std::size_t index) {
  return index < cart.lines.size() ? cart.lines[index] : pricing.reward_lines[index - cart.lines.size()];
}

// It succeeds or fails as a whole: the first line that cannot be priced ends the run with its
// error, and no partly priced cart is returned.
std::expected<LinePricing, PricingError> price_lines(const PricingContext& context, const PermissionSet& permissions,
                                                     const Cart& cart) {
  if (cart.lines.empty()) return std::unexpected(error(perr::EmptyCart{}));
  if (cart.lines.size() > kMaxLines) return std::unexpected(error(perr::TooManyLines{kMaxLines}));
  if (!cart.redemptions.empty() && !has(context.settings.features, BusinessFeature::CheckoutRewards))
    return std::unexpected(error(perr::RewardsOff{}));

  LinePricing pricing;
  // Has to run before the lines are counted, since it appends the free lines that are priced along
  // with the cart's own.
  if (auto ok = resolve_redemptions(context, cart, pricing); !ok) return std::unexpected(std::move(ok.error()));

  const std::size_t count = cart.lines.size() + pricing.reward_lines.size();
  pricing.lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const LineInput in{i, working_line(cart, pricing, i), context, permissions};
    // Every kind of source except Custom goes to catalogue_line, so a further kind would need its
    // own branch here.
    auto priced = std::visit(
        [&](const auto& source) -> Priced {
          if constexpr (std::is_same_v<std::decay_t<decltype(source)>, CartLineItem::Custom>)
            return custom_line(in, source);
          else
            return catalogue_line(in, source);
        },
        in.line.item.source);
    if (!priced) return std::unexpected(std::move(priced.error()));
    // The price paths do not know where a line came from, so the flag is set here from its
    // position. take_promotions reads it to keep free lines out of the unit counts.
    priced->added_by_reward = i >= cart.lines.size();
    pricing.lines.push_back(std::move(*priced));
  }
  return pricing;
}

}  // namespace pricing::engine
