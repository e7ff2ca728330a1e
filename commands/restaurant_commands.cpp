// Restaurant screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"

namespace commands {

void add_restaurant_commands(Registry& /*registry*/) {}

}  // namespace commands
