#include "app/web_process.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace app {
namespace {

namespace fs = std::filesystem;

// The name the kernel keeps for WebKit's web process: its program name cut to 15 characters.
constexpr std::string_view web_process_name = "WebKitWebProces";

struct Listed {
  pid_t parent = 0;
  bool web_process = false;
};

// From /proc/<pid>/stat: "pid (name) state parent ..."; none for a process gone or ending.
std::optional<Listed> listed(const fs::path& folder) {
  std::ifstream in(folder / "stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > text.size())
    return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  Listed process;
  if (!(rest >> state >> process.parent) || state == 'Z' || state == 'X') return std::nullopt;
  process.web_process = std::string_view(text).substr(open + 1, close - open - 1) == web_process_name;
  return process;
}

std::size_t anonymous_bytes(const fs::path& folder) {
  std::ifstream in(folder / "status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("RssAnon:")) continue;
    std::istringstream fields(line.substr(8));
    std::size_t kb = 0;
    fields >> kb;
    return kb * 1024;
  }
  return 0;
}

}  // namespace

std::vector<WebProcess> web_processes() { return web_processes(getpid()); }

std::vector<WebProcess> web_processes(pid_t of) {
  std::map<pid_t, Listed> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto process = listed(entry.path())) all.emplace(static_cast<pid_t>(std::stol(name)), *process);
  }
  const pid_t self = of;
  const auto descends = [&](pid_t pid) {
    for (auto at = all.find(pid); at != all.end() && at->second.parent > 1; at = all.find(at->second.parent))
      if (at->second.parent == self) return true;
    return false;
  };
  std::vector<WebProcess> found;
  for (const auto& [pid, process] : all)
    if (process.web_process && descends(pid))
      found.push_back({pid, anonymous_bytes(fs::path("/proc") / std::to_string(pid))});
  return found;
}

}  // namespace app
