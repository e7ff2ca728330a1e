#pragma once
// Handlers of the computer check, the store hub link, the connection test and the diagnostics bundle.
#include "commands/call.hpp"

namespace commands {

// Whether this computer can run the till; works without a device.
void system_check(Call call);
// The store hub address in use, where it came from and whether it answers.
void hub_status(Call call);
// Saves the hub address typed on this till ("address", trimmed); answers null.
void remember_hub(Call call);
// Whether the internet, the back office and the store hub answer.
void check_connection(Call call);
// Writes the diagnostics zip into the folder "destination" and answers its path.
void diagnostics_bundle(Call call);

}  // namespace commands
