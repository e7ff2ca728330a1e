// Shift and return screens: the commands whose handlers are built, one line each.
#include "commands/deposit_commands.hpp"
#include "commands/exchange_commands.hpp"
#include "commands/registry.hpp"
#include "commands/return_commands.hpp"

namespace commands {

void add_shift_commands(Registry& registry) {
  registry.add("find_sale_for_return", find_sale_for_return);
  registry.add("preview_return", preview_return);
  registry.add("record_return", record_return);
  registry.add("start_exchange", start_exchange);
  registry.add("complete_exchange", complete_exchange);
  registry.add("refund_open_exchange", refund_open_exchange);
  registry.add("deposit_items", deposit_items);
  registry.add("refund_deposits", refund_deposits);
}

}  // namespace commands
