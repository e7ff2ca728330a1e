#pragma once
// Enrolment talks to the back office only over HTTPS; the address is checked before anything is asked.
#include <expected>
#include <string_view>

#include "commands/command_error.hpp"

namespace commands {

// Accepts a text that starts with "https://" in any case once white space is trimmed from both ends;
// otherwise "server_address_insecure". Only the start is checked; callers go on with the text as given.
std::expected<void, CommandError> check_server_address(std::string_view address);

}  // namespace commands
