// Kitchen screen: the commands whose handlers are built, one line each.
#include "commands/kitchen_ticket_commands.hpp"
#include "commands/registry.hpp"

namespace commands {

void add_kitchen_commands(Registry& registry) {
  registry.add("retry_ticket", retry_ticket);
  registry.add("dismiss_ticket", dismiss_ticket);
  registry.add("reprint_ticket", reprint_ticket);
}

}  // namespace commands
