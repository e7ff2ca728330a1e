#pragma once
// The crash report: a text file left in the logs folder when a thread of the program fails.
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace logging {

// "panic at " + location + ": " + text.
std::string crash_message(std::string_view location, std::string_view text);

// Writes "crash-<%Y%m%d-%H%M%S.mmm>.txt" (UTC, the moment `at`) into the folder: a header line with the moment,
// the message, then the backtrace frames as text. Allocates nothing and uses only async-signal-safe calls, so a
// signal handler may call it. False when the file could not be written.
bool write_crash_report(const char* folder, std::string_view message, std::span<void* const> frames,
                        const timespec& at);

// Installs the terminate handler and the fatal-signal handlers that write the crash report into the folder that
// `folder` names at the time (none when it answers nullptr), then hand over to the handlers that were there
// before. `folder` must be safe to call from a signal handler. Installs once; later calls do nothing.
void install_crash_hook(const char* (*folder)() noexcept);

}  // namespace logging
