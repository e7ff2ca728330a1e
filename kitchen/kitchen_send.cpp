#include "kitchen/kitchen_send.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "kitchen/print_ticket.hpp"
#include "till/workers.hpp"

namespace kitchen_screen {

void spawn_kitchen_send(till::Till& till, std::vector<std::string> ticket_uuids) {
  if (ticket_uuids.empty()) return;
  const std::size_t count = ticket_uuids.size();
  if (!workers::start_kitchen_send_batch(till, std::move(ticket_uuids))) {
    SPDLOG_WARN("could not start sending to the kitchen screen; the kitchen worker will send it "
                 "error={} tickets={}",
                 till.stopping.load() ? "the till is stopping"
                 : till.later_ops     ? "the send thread did not start"
                                      : "no kitchen layer",
                 count);
  }
}

void print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids) {
  for (const std::string& uuid : ticket_uuids) kitchen_ops::print_ticket(till, uuid);
  spawn_kitchen_send(till, ticket_uuids);
}

}  // namespace kitchen_screen
