#pragma once
// The engine's opens of files that asked to write and that the system refused. The engine tries such a file
// once more read-only and keeps only that second answer: a log it could not create on a full disk reads as
// "unable to open database file" with ENOENT. The first refusal is the one that says what is wrong.
#include <optional>
#include <string>

namespace db {

struct FailedOpen {
  std::string path;
  int error = 0;
};

// From now on each thread keeps the first such refusal since it last took or forgot it. Once per process,
// before the first connection; open_connection sees to it.
void keep_failed_opens();
// Forgets this thread's refusal: before each call into the engine that may open files.
void forget_failed_open();
// This thread's refusal, now forgotten; none when there was none.
std::optional<FailedOpen> take_failed_open();

}  // namespace db
