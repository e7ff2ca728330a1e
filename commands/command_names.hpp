#pragma once
// The names of the commands the screens may call: the whole contract between the frontend and the till
// core. A name is matched whole, byte for byte.
#include <array>
#include <span>
#include <string_view>

namespace commands {

std::span<const std::string_view> command_names();

// True for a name of the table, exactly as written there.
bool is_command(std::string_view name);

}  // namespace commands
