#pragma once
// Handlers of scanned input: telling a scanner's burst of keys from typing, and what a scanned code sells.
#include "commands/call.hpp"

namespace commands {

// "keystrokes": a list of {"key", "at_ms"}. Before enrolment, or while the device is being replaced, it
// classifies with the default scanner settings instead of failing.
void classify_input(Call call);
// "scanned": the code as captured; the core trims it.
void lookup_code(Call call);

}  // namespace commands
