/*
 * Works out folders from environment variables, with fixed fallbacks. The program's own variable
 * comes first, then the desktop's XDG variable, then a path under the home folder. Downloads and
 * documents are looked up by name in a settings file below user_config(), so redirecting that
 * folder redirects them too. Nothing is created here.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::folders {
namespace {

// An empty variable counts as unset, and callers test for an empty path.
fs::path from_env(const char* name) {
  const char* v = std::getenv(name);
  if (v != nullptr && v[0] != '\0') return fs::path(v);
  return {};
}

fs::path home() {
  if (auto h = from_env("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path first_of(const char* ours, const char* xdg, const char* under_home) {
  if (auto p = from_env(ours); !p.empty()) return p;
  // A relative XDG path is ignored, as it would change with the current folder; the program's own
  // variable is taken as it stands.
  if (auto p = from_env(xdg); !p.empty() && p.is_absolute()) return p;
  return home() / under_home;
}

// The folder a line `NAME="value"` of user-dirs.dirs gives.
std::optional<fs::path> named_user_folder(std::string_view name) {
  std::ifstream file(user_config() / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(file, line)) {
    const std::string_view text(line);
    if (!text.starts_with(name) || text.substr(name.size()).substr(0, 2) != "=\"") continue;
    const auto value_end = text.rfind('"');
    // The last quote on the line is the opening one, so no closing quote follows and the line is
    // skipped.
    if (value_end <= name.size() + 1) continue;
    std::string value;
    // In XDG_DOWNLOAD_DIR="$HOME/Files" the name takes 16 characters, so the value starts at index
    // 18 and ends before the quote at 29. Dropping the six characters of "$HOME/" leaves "Files"
    // under home(). A backslash is dropped and the character after it kept. The loop runs through
    // the whole file, so the last matching line decides.
    for (std::size_t i = name.size() + 2; i < value_end; ++i) {
      if (text[i] == '\\' && i + 1 < value_end) ++i;
      value += text[i];
    }
    if (value == "$HOME/" || value == "$HOME")
      found.reset();  // the desktop's way of switching a folder off
    else if (value.starts_with("$HOME/"))
      found = home() / value.substr(6);
    else if (value.starts_with('/'))
      found = fs::path(value);
    else
      found.reset();
  }
  std::error_code error;
  // The error code keeps a folder that cannot be examined from throwing; it counts as not there.
  if (found && fs::is_directory(*found, error)) return found;
  return std::nullopt;
}

}  // namespace

fs::path local_app_data() { return first_of("VORLEK_LOCAL_APP_DATA", "XDG_DATA_HOME", ".local/share"); }

fs::path user_config() { return first_of("VORLEK_USER_CONFIG", "XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> downloads() { return named_user_folder("XDG_DOWNLOAD_DIR"); }

std::optional<fs::path> documents() { return named_user_folder("XDG_DOCUMENTS_DIR"); }

fs::path program_data() {
  if (auto p = from_env("VORLEK_PROGRAM_DATA"); !p.empty()) return p;
  return fs::path("/var/lib");
}

fs::path hub_data() {
  if (auto p = from_env("VORLEK_PROGRAM_DATA"); !p.empty()) return p / "Vorlek" / "Hub";
  return fs::path("/var/lib/vorlek-hub");
}

}  // namespace platform::folders
