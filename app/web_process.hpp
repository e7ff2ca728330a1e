#pragma once
// The web processes that draw this program's pages, as the kernel lists them.
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace app {

struct WebProcess {
  pid_t pid = 0;
  // Its anonymous resident memory (RssAnon): what it holds of its own, files and shared pages aside.
  std::size_t anonymous_bytes = 0;
};

// The web processes this process started, directly or through the sandbox's own processes; the ones ending
// are left out.
std::vector<WebProcess> web_processes();
// The same of another process and its descendants.
std::vector<WebProcess> web_processes(pid_t of);

}  // namespace app
