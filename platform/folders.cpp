#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::folders {
namespace {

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
  if (auto p = from_env(xdg); !p.empty() && p.is_absolute()) return p;
  return home() / under_home;
}

}  // namespace

fs::path local_app_data() { return first_of("VORLEK_LOCAL_APP_DATA", "XDG_DATA_HOME", ".local/share"); }

fs::path user_config() { return first_of("VORLEK_USER_CONFIG", "XDG_CONFIG_HOME", ".config"); }

fs::path program_data() {
  if (auto p = from_env("VORLEK_PROGRAM_DATA"); !p.empty()) return p;
  return fs::path("/var/lib");
}

}  // namespace platform::folders
