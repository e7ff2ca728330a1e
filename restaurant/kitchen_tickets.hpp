#pragma once
// What bills ask of the kitchen tickets layer, which sits above them. That layer's implementation of the
// till's later operations (till::LaterOps, registered on the Till at start-up) also implements this, so
// bills reach it through the till; a till without it cannot show a bill's kitchen tickets.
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

namespace restaurant_ops {

class KitchenTickets {
 public:
  virtual ~KitchenTickets() = default;
  // One stored ticket of a bill as the screens show it; none for a ticket they leave out.
  virtual std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection& conn, const repo::restaurant::TabTicketRecord& ticket) = 0;
  // Inside the caller's write transaction: stores the VOID tickets of one sent dish and its options, one
  // per kitchen station, and answers them in the order made. A layer that does not make them fails.
  virtual std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& conn, std::string_view sale_uuid, const TabLine& dish, const std::vector<TabLine>& lines,
      std::string_view reason, std::string_view staff_uuid, std::int64_t now_ms);
  // After the commit: prints each ticket now, then starts the one-shot send to the kitchen screens (also
  // for an empty list). Reports nothing back: a failed print waits for the print worker.
  virtual void print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids);
};

// The till's kitchen tickets layer; not_found "the kitchen tickets layer" when it runs without one.
std::expected<KitchenTickets*, errors::PosError> kitchen_tickets(till::Till& till);

}  // namespace restaurant_ops
