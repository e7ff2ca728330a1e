#pragma once
// Where the programs keep their files. Each folder can be pointed elsewhere through an environment
// variable, which the tests use to keep everything inside a temporary folder.
#include <filesystem>
#include <optional>

namespace platform::folders {

namespace fs = std::filesystem;

// The user's local application data (VORLEK_LOCAL_APP_DATA, else XDG_DATA_HOME, else ~/.local/share).
fs::path local_app_data();

// The user's configuration home (VORLEK_USER_CONFIG, else XDG_CONFIG_HOME, else ~/.config).
fs::path user_config();

// The machine-wide data folder (VORLEK_PROGRAM_DATA, else /var/lib).
fs::path program_data();

// The hub's data folder: VORLEK_PROGRAM_DATA joined with "Vorlek" and "Hub" when that is set, else
// /var/lib/vorlek-hub, the folder the hub's systemd unit runs on.
fs::path hub_data();

// The user's downloads and documents folders as the desktop names them in user-dirs.dirs under the
// configuration home ("$HOME/…" or an absolute path); none when not named or not an existing folder.
std::optional<fs::path> downloads();
std::optional<fs::path> documents();

}  // namespace platform::folders
