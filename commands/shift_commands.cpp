// Shift and return screens: the commands whose handlers are built, one line each.
#include "commands/deposit_commands.hpp"
#include "commands/exchange_commands.hpp"
#include "commands/registry.hpp"
#include "commands/return_commands.hpp"
#include "commands/shift_handlers.hpp"

namespace commands {

// Pairs names with handlers for shifts, returns, exchanges and deposits; registering needs no
// till.
void add_shift_commands(Registry& registry) {
  registry.add("open_shift", open_shift);
  registry.add("current_shift", current_shift);
  registry.add("saved_shift_count", saved_shift_count);
  registry.add("record_cash_event", record_cash_event);
  // x_report and close_shift answer through the same report writer, but only close_shift takes a
  // cash count.
  registry.add("x_report", x_report);
  registry.add("close_shift", close_shift);
  registry.add("find_sale_for_return", find_sale_for_return);
  registry.add("preview_return", preview_return);
  registry.add("record_return", record_return);
  // Reads the current exchange without arguments; its handler is kept with the shift handlers, not
  // with those that change an exchange.
  registry.add("open_exchange", open_exchange);
  registry.add("start_exchange", start_exchange);
  registry.add("complete_exchange", complete_exchange);
  registry.add("refund_open_exchange", refund_open_exchange);
  registry.add("deposit_items", deposit_items);
  registry.add("refund_deposits", refund_deposits);
}

}  // namespace commands
