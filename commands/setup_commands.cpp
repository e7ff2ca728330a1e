// Setup screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"
#include "commands/setup_commands.hpp"

namespace commands {

void add_setup_commands(Registry& registry) {
  registry.add("state", state);
}

}  // namespace commands
