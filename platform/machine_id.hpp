#pragma once
// The installation's machine id: the file /etc/machine-id, or the file named by VORLEK_MACHINE_ID_FILE
// (tests point it elsewhere).
#include <expected>
#include <filesystem>
#include <string>

#include "platform/io_error.hpp"

namespace platform::machine_id {

std::filesystem::path file();

// The file's content as it stands; callers normalise it.
std::expected<std::string, IoError> read_raw();

}  // namespace platform::machine_id
