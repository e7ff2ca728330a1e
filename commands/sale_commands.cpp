// Sale screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"
#include "commands/sale_handlers.hpp"

namespace commands {

void add_sale_commands(Registry& registry) {
  registry.add("price_cart", price_cart);
  registry.add("complete_sale", complete_sale);
  registry.add("tender_progress", tender_progress, Runs::in_call);
}

}  // namespace commands
