/*
 * Answers two commands that take no arguments: each reads its record from the core and lets that
 * record write its own JSON, so the key names are decided in serialize, not here.
 */
#include "commands/preference_commands.hpp"

#include "auth/local_preferences.hpp"
#include "auth/screen_settings.hpp"

namespace commands {

void screen_settings(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::screen_settings(till); },
                              [](const screen_ops::ScreenSettings& settings) { return settings.serialize(); });
}

void local_preferences(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::local_preferences(till); },
                              [](const screen_ops::LocalPreferences& preferences) { return preferences.serialize(); });
}

}  // namespace commands
