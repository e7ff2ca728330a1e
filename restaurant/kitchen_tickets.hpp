#pragma once
// What bills ask of the kitchen tickets layer, which sits above them. That layer's implementation of the
// till's later operations (till::LaterOps, registered on the Till at start-up) also implements this, so
// bills reach it through the till; a till without it cannot show a bill's kitchen tickets.
#include <expected>
#include <optional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "records/tab_views.hpp"
#include "selling/kitchen_ticket_printing.hpp"

namespace restaurant_ops {

class KitchenTickets {
 public:
  virtual ~KitchenTickets() = default;
  // One stored ticket of a bill as the screens show it; none for a ticket they leave out.
  virtual std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection& conn, const repo::restaurant::TabTicketRecord& ticket) = 0;
};

// The till's kitchen tickets layer; not_found "the kitchen tickets layer" when it runs without one.
std::expected<KitchenTickets*, errors::PosError> kitchen_tickets(till::Till& till);
// The same layer's ticket printing; none on a till without it (its print worker prints no kitchen tickets).
kitchen_ops::TicketPrinting* kitchen_printing(till::Till& till);

}  // namespace restaurant_ops
