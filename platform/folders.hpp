#pragma once
// Where the programs keep their files. Each folder can be pointed elsewhere through an environment
// variable, which the tests use to keep everything inside a temporary folder.
#include <filesystem>

namespace platform::folders {

namespace fs = std::filesystem;

// The user's local application data (VORLEK_LOCAL_APP_DATA, else XDG_DATA_HOME, else ~/.local/share).
fs::path local_app_data();

// The user's configuration home (VORLEK_USER_CONFIG, else XDG_CONFIG_HOME, else ~/.config).
fs::path user_config();

// The machine-wide data folder (VORLEK_PROGRAM_DATA, else /var/lib).
fs::path program_data();

}  // namespace platform::folders
