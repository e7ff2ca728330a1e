// Device screens: the commands whose handlers are built, one line each.
#include "commands/registry.hpp"
#include "commands/scale_handlers.hpp"

namespace commands {

void add_device_commands(Registry& registry) {
  registry.add("save_scale", save_scale);
  registry.add("scales", scales);
  registry.add("scale_status", scale_status);
  registry.add("remove_scale", remove_scale);
  registry.add("test_scale", test_scale);
  registry.add("read_scale_weight", read_scale_weight);
  registry.add("zero_scale", zero_scale);
  registry.add("tare_scale", tare_scale);
  registry.add("serial_ports", serial_ports);
}

}  // namespace commands
