/*
 * Finds the kitchen layer by casting the till's later operations at run time; a missing or
 * different object gives null, which one lookup turns into not_found and the other returns.
 */
#include "restaurant/kitchen_tickets.hpp"

#include "core/later_ops.hpp"

namespace restaurant_ops {

std::expected<KitchenTickets*, errors::PosError> kitchen_tickets(till::Till& till) {
  auto* layer = dynamic_cast<KitchenTickets*>(till.later_ops.get());
  if (!layer) return std::unexpected(errors::PosError(errors::kinds::NotFound{"the kitchen tickets layer"}));
  return layer;
}

kitchen_ops::TicketPrinting* kitchen_printing(till::Till& till) {
  return dynamic_cast<kitchen_ops::TicketPrinting*>(till.later_ops.get());
}

}  // namespace restaurant_ops
