#pragma once
// What the print worker asks of the kitchen tickets layer, which sits above it and registers its own
// implementation with the worker. Without one the worker prints no kitchen tickets.
#include <string_view>

namespace till {
class Till;
}

namespace kitchen_ops {

class TicketPrinting {
 public:
  virtual ~TicketPrinting() = default;
  // Numbers, lays out and routes the kitchen tickets sent since; reports nothing back.
  virtual void prepare_pending_tickets(till::Till& till) = 0;
  // Claims, prints and records one ticket now; reports nothing back.
  virtual void print_ticket(till::Till& till, std::string_view ticket_uuid) = 0;
};

}  // namespace kitchen_ops
