#include "restaurant/kitchen_tickets.hpp"

#include <spdlog/spdlog.h>

#include "core/later_ops.hpp"

namespace restaurant_ops {

namespace kitchen_tickets_parts {

errors::PosError no_kitchen_layer() { return errors::PosError(errors::kinds::NotFound{"the kitchen tickets layer"}); }

}  // namespace kitchen_tickets_parts

using namespace kitchen_tickets_parts;

std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> KitchenTickets::void_tickets_for_lines(
    db::Connection&, std::string_view, const TabLine&, const std::vector<TabLine>&, std::string_view, std::string_view,
    std::int64_t) {
  return std::unexpected(no_kitchen_layer());
}

void KitchenTickets::print_and_send(till::Till&, const std::vector<std::string>& ticket_uuids) {
  if (!ticket_uuids.empty())
    spdlog::warn("kitchen tickets not printed or sent: this till has no kitchen tickets layer count={}",
                 ticket_uuids.size());
}

std::expected<KitchenTickets*, errors::PosError> kitchen_tickets(till::Till& till) {
  auto* layer = dynamic_cast<KitchenTickets*>(till.later_ops.get());
  if (!layer) return std::unexpected(no_kitchen_layer());
  return layer;
}

}  // namespace restaurant_ops
