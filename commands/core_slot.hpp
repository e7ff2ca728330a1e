#pragma once
// The plugin's one lasting hold of the till core: the started core, or the error that stopped its start,
// which every command then answers.
#include <expected>
#include <memory>
#include <variant>

#include "commands/command_error.hpp"
#include "till/start.hpp"

namespace commands {

// Written once by the plugin's setup and never changed, so it is read without a lock.
struct CoreSlot {
  std::variant<workers::TillHandle, CommandError> core;
};

// The started core (a new shared handle) or a copy of the start-up error.
std::expected<std::shared_ptr<till::Till>, CommandError> core_from_state(const CoreSlot& slot);

}  // namespace commands
