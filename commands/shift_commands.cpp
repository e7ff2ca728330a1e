// Shift and return screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"

namespace commands {

void add_shift_commands(Registry& /*registry*/) {}

}  // namespace commands
