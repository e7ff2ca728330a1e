// Shift and return screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"
#include "commands/shift_handlers.hpp"

namespace commands {

void add_shift_commands(Registry& registry) {
  registry.add("open_shift", open_shift);
  registry.add("current_shift", current_shift);
  registry.add("saved_shift_count", saved_shift_count);
  registry.add("record_cash_event", record_cash_event);
  registry.add("x_report", x_report);
  registry.add("close_shift", close_shift);
  registry.add("open_exchange", open_exchange);
}

}  // namespace commands
