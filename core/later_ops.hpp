#pragma once
// Operations of the kitchen and bookings layers that the till core calls. Those layers sit above the core
// and register their implementation on the Till at start-up. A Till may run without them; each caller says
// what it does then (never as if the call had succeeded). The printing layer has its own (core/print_ops.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/events.hpp"
#include "db/outbox.hpp"
#include "db/sqlite.hpp"

namespace till {

class Till;
struct OpenTill;

class LaterOps {
 public:
  virtual ~LaterOps() = default;

  // One pass of the kitchen worker; answers whether more work waits.
  virtual std::expected<bool, errors::PosError> kitchen_worker_pass(Till& till) = 0;
  // Delivers one kitchen ticket to its screen through the hub, within the request time limit.
  virtual std::expected<void, errors::PosError> deliver_ticket(Till& till, std::string_view ticket_uuid,
                                                               std::chrono::milliseconds limit) = 0;
  // Rebuilds the open bills from the back office and from refused mutations.
  virtual std::expected<void, errors::PosError> rebuild_tabs(Till& till, OpenTill& device) = 0;
  // Undoes the till-side effects of a refused booking, walk-in, waitlist or birthday-treat mutation;
  // answers the events to show.
  virtual std::expected<std::vector<events::TillEvent>, errors::PosError> undo_refused(
      db::Connection& transaction, const repo::outbox::OutboxEntry& entry, std::string_view error_code) = 0;
};

}  // namespace till
