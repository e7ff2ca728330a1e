#pragma once
// What bills ask of the kitchen tickets layer, which sits above them. That layer's implementation of the
// till's later operations (till::LaterOps, registered on the Till at start-up) also implements this, so
// bills reach it through the till; a till without it cannot show a bill's kitchen tickets nor take a sent
// dish off.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"
#include "selling/kitchen_ticket_printing.hpp"

namespace restaurant_ops {

class KitchenTickets {
 public:
  virtual ~KitchenTickets() = default;
  // One stored ticket of a bill as the screens show it; none for a ticket they leave out.
  virtual std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection& conn, const repo::restaurant::TabTicketRecord& ticket) = 0;

  // Inside the caller's write transaction, for one sent dish or option line of the bill: stores its VOID
  // tickets (one per kitchen station concerned) and answers them. A layer that does not make them fails.
  virtual std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>& lines,
      const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) {
    (void)transaction, (void)sale_uuid, (void)line, (void)lines, (void)reason, (void)staff_uuid, (void)now_ms;
    return std::unexpected(errors::PosError(errors::kinds::NotFound{"VOID tickets of the kitchen tickets layer"}));
  }

  // After the commit: prints each ticket now, in order, then starts sending them to the kitchen screens
  // (also for an empty list). Problems stay on the tickets for the kitchen worker.
  virtual void print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids) {
    (void)till, (void)ticket_uuids;
  }
};

// The till's kitchen tickets layer; not_found "the kitchen tickets layer" when it runs without one.
std::expected<KitchenTickets*, errors::PosError> kitchen_tickets(till::Till& till);
// The same layer's ticket printing; none on a till without it (its print worker prints no kitchen tickets).
kitchen_ops::TicketPrinting* kitchen_printing(till::Till& till);

}  // namespace restaurant_ops
