/*
 * Maps command names to handlers, refusing unknown names, null handlers and repeats, and builds
 * the full map by passing one registry through each group's add function.
 */
#include "commands/registry.hpp"

#include "commands/command_names.hpp"

namespace commands {

bool Registry::add(std::string_view name, Handler handler, Runs runs) {
  if (!handler || !is_command(name)) return false;
  return entries_.emplace(std::string(name), Registration{handler, runs}).second;
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// pointer refers into this registry, so it must not outlive it.
const Registration* Registry::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Registry registered_commands() {
  Registry registry;
  add_sale_commands(registry);
  add_shift_commands(registry);
  add_restaurant_commands(registry);
  add_kitchen_commands(registry);
  add_device_commands(registry);
  add_booking_commands(registry);
  add_setup_commands(registry);
  return registry;
}

}  // namespace commands
