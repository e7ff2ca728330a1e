#pragma once
// The shell's own log records carry the target vorlek_till_lib.
#include <memory>
#include <spdlog/spdlog.h>

namespace app {

// A logger on the default logger's sinks, named for the shell; made per use so that it follows the default.
inline std::shared_ptr<spdlog::logger> shell_log() { return spdlog::default_logger()->clone("vorlek_till_lib"); }

}  // namespace app
