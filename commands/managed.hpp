#pragma once
// What the plugin keeps for the life of the program and every command reads.
#include <optional>

#include "commands/core_slot.hpp"
#include "commands/picture_folders.hpp"
#include "commands/runtime.hpp"
#include "commands/web_views.hpp"

namespace commands {

// Members in the order they may go: the runtime first (its tasks hold the core), then the core.
struct Managed {
  PictureFolders pictures;  // read by the window's picture scheme
  std::optional<CoreSlot> slot;  // set once by the setup, before any command can arrive
  Emitter emit;
  Runtime runtime;
};

}  // namespace commands
