#pragma once
// Handlers of the settings the screens are drawn with.
#include "commands/call.hpp"

namespace commands {

// The business's and this device's settings as the screens use them.
void screen_settings(Call call);
// The preferences kept on this till.
void local_preferences(Call call);

}  // namespace commands
