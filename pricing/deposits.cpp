/*
 * Follows a cart line to its catalogue item and on to that item's deposit, then turns the line's
 * quantity into a whole number of deposit items; a link that leads nowhere or a count of zero
 * gives none.
 */
#include "pricing/deposits.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "records/money.hpp"

namespace pricing::deposits {

std::optional<DepositNeed> deposit_line(const CartLine& line, const PricingCatalogue& catalogue) {
  if (line.deposit_for_line_uuid) return std::nullopt;
  const auto* source = std::get_if<CartLineItem::Catalogue>(&line.item.source);
  if (!source) return std::nullopt;

  const CatalogueItem* item = catalogue.item(source->item_uuid);
  if (!item || item->is_deposit || !item->deposit_item_uuid) return std::nullopt;
  const CatalogueItem* deposit = catalogue.item(*item->deposit_item_uuid);
  if (!deposit || !deposit->is_deposit) return std::nullopt;

  // A sale unit the item does not know counts one to one.
  std::int64_t factor = 1000;
  if (source->item_unit_uuid)
    if (const ItemUnit* unit = item->unit(*source->item_unit_uuid)) factor = unit->factor_milli;

  // Two cases of 24 are 2000 * 24000 / 1000 = 48000 thousandths of stock, which at one deposit per
  // unit makes a count of 48.
  const std::int64_t stock = money::saturate(money::div_round(money::Wide{line.quantity.thousandths} * factor, 1000));
  const std::int64_t per_unit = std::max<std::int64_t>(item->deposit_quantity, 1);
  const money::Wide count = money::div_round(money::Wide{stock} * per_unit, 1000);
  // The need is a quantity in thousandths, so the count must fit as thousandths too.
  const auto thousandths = money::narrow(count * 1000);
  if (count == 0 || !thousandths) return std::nullopt;
  return DepositNeed{deposit->uuid, Quantity{*thousandths}};
}

}  // namespace pricing::deposits
