// Kitchen screen and a bill's kitchen tickets: one line per command.
#include "commands/kitchen_screen_commands.hpp"
#include "commands/kitchen_ticket_commands.hpp"
#include "commands/registry.hpp"

namespace commands {

void add_kitchen_commands(Registry& registry) {
  registry.add("kitchen_board", kitchen_board);
  registry.add("kitchen_screen_stations", kitchen_screen_stations);
  registry.add("take_ready_notices", take_ready_notices);
  registry.add("kitchen_ready", kitchen_ready);
  registry.add("kitchen_bump", kitchen_bump);
  registry.add("kitchen_recall", kitchen_recall);
  registry.add("retry_ticket", retry_ticket);
  registry.add("dismiss_ticket", dismiss_ticket);
  registry.add("reprint_ticket", reprint_ticket);
}

}  // namespace commands
