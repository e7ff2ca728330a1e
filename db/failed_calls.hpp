#pragma once
// The engine's calls on files that failed, each kept with the system's error and the file's name as they were the
// moment it failed. The engine keeps a file's last error until another failure replaces it, so what it says
// after a later failure may be an older call's; and it names only the store, never its log. A thin file layer
// over the engine's own ("vorlek-excl" over "unix-excl", and the default one) keeps, on each thread, the first
// call that failed since the thread last forgot it: forgotten before each call into the engine, it is the
// failing call of that statement. It also counts the writes of a log that the system took, on each thread.
#include <cstdint>
#include <optional>
#include <string>

namespace db {

// The file layer every connection to the store takes; copies take the default one, which is ours too.
inline constexpr const char* kStoreFiles = "vorlek-excl";

struct FailedCall {
  std::string path;  // the file the call was on
  int error = 0;     // 0: it failed without a system error (a write that wrote no bytes)
  int code = 0;      // the engine's result code for it
};

// Puts the layer in place: once per process, before the first connection; open_connection sees to it.
void keep_failed_calls();
// Forgets this thread's failed call: before each call into the engine.
void forget_failed_call();
// This thread's first failed call since it last forgot one; none when none failed.
std::optional<FailedCall> failed_call();
// How many writes of a store's log this thread has made that the system answered as done.
std::uint64_t log_writes_taken();

}  // namespace db
