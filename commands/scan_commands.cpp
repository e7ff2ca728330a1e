/*
 * Turns scanned input from the screens into core calls and the core's results into JSON text. Each
 * handler reads its one argument first and returns if that yields nothing, so the core task starts
 * with a complete value it owns.
 */
#include "commands/scan_commands.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/scanner_keys.hpp"
#include "records/record_json.hpp"
#include "selling/catalogue_commands.hpp"

template <>
struct json::Table<devices::KeyEvent> {
  static constexpr std::string_view name = "struct KeyEvent";
  // The quoted names are the JSON keys of one "keystrokes" element, so changing one changes what
  // the screens must send.
  static constexpr auto fields = std::tuple{
      json::field("key", &devices::KeyEvent::key),
      json::field("at_ms", &devices::KeyEvent::at_ms),
  };
};

namespace commands {

void classify_input(Call call) {
  auto keys = call.arg<std::vector<devices::KeyEvent>>("keystrokes");
  if (!keys) return;
  // The task owns the keys by move; a reference to the local would dangle once this handler
  // returned.
  std::move(call).run_on_core(
      [keys = std::move(*keys)](till::Till& till) { return catalogue_ops::classify_input(till, keys); },
      [](const devices::ClassifiedInput& input) { return catalogue_ops::classification_json(input); });
}

void lookup_code(Call call) {
  auto scanned = call.arg<std::string>("scanned");
  if (!scanned) return;
  std::move(call).run_on_core(
      [scanned = std::move(*scanned)](till::Till& till) { return catalogue_ops::lookup_code(till, scanned); },
      [](const catalogue_ops::CodeLookup& found) { return found.to_json(); });
}

}  // namespace commands
