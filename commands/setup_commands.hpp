#pragma once
// Handlers of the setup screens.
#include "commands/call.hpp"

namespace commands {

// The device's state report.
void state(Call call);

}  // namespace commands
