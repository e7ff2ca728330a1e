/*
 * Answers the device's status, read in the core and written by the status's own JSON writer.
 */
#include "till/device_status.hpp"
#include "commands/setup_commands.hpp"

namespace commands {

void state(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return till::state(till); },
                              [](const till::DeviceStatus& status) { return status.to_json_text(); });
}

}  // namespace commands
