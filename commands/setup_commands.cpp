// Setup screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"
#include "commands/setup_commands.hpp"
#include "commands/setup_handlers.hpp"

namespace commands {

void add_setup_commands(Registry& registry) {
  registry.add("state", state);
  registry.add("begin_enrolment", begin_enrolment);
  registry.add("poll_enrolment", poll_enrolment);
  registry.add("bootstrap", bootstrap);
  registry.add("complete_setup", complete_setup);
}

}  // namespace commands
