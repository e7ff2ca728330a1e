/*
 * Scans /proc for the web processes below a given process and reads how much memory of their own
 * they hold. A first pass over the numeric folders builds a map from pid to parent, with a flag
 * for the process name. A second pass climbs the parent links of the flagged entries, and memory
 * is read just for those that reach the given process. Processes may end between the steps: an
 * unreadable stat file gives no entry, an unreadable status file 0 bytes.
 */
#include "app/web_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// A file of /proc/<pid>; empty when it cannot be read, as when its process ends meanwhile (the read then fails
// with ESRCH).
std::string proc_text(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A failed read also drops the part already read, so callers do not parse half a file.
    if (n < 0) text.clear();
    break;
  }
  ::close(fd);
  return text;
}

// From /proc/<pid>/stat: "pid (name) state parent ..."; none for a process gone or ending.
std::optional<Listed> listed(const fs::path& folder) {
  const std::string text = proc_text(folder / "stat");
  // The name can hold spaces and parentheses itself, so it runs from the first '(' to the last
  // ')': "7 (a) b) S 1" has the name "a) b" and the rest "S 1".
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
  std::istringstream in(proc_text(folder / "status"));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("RssAnon:")) continue;
    // 8 is the length of "RssAnon:"; a line with "2048 kB" returns 2048 * 1024 = 2097152.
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
  for (fs::directory_iterator at("/proc", error), end; !error && at != end; at.increment(error)) {
    const fs::directory_entry& entry = *at;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto process = listed(entry.path())) all.emplace(static_cast<pid_t>(std::stol(name)), *process);
  }
  const pid_t self = of;
  const auto descends = [&](pid_t pid) {
    // With `of` 100, 120 started by 100 and 130 by 120, pid 130 climbs to 120, whose parent
    // matches. The climb gives up at a parent missing from the map or at pid 1 and below.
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
