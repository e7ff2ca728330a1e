#pragma once
// Faults at the system calls a till makes on its data folder, in this process: the database engine's through its
// system-call table ("unix", which every unix VFS shares), and the C library's calls of the till's own file code
// (counters, secrets, current-device, backups, a restore's copy, renames, links and removals, the folders it
// makes) through definitions of the same names in the test program, which every call of the program reaches.
// Flushes go that way for the engine too: it calls fsync itself. A call of the table that is let through goes on to what the table held before (the engine's
// own calls, or another layer's over them), unjudged by the C library's names on its way.
//
// While a folder is watched, calls on the files under it are counted by kind and by the file's part in the till;
// an armed fault fails the Nth call of one kind on one file with an errno, or has it do nothing and answer 0 bytes
// with errno 0 (reads and writes), once or from then on; or has the call take effect and then answer the errno, as
// a network or FUSE file system does when the server acted and its reply was lost. Calls on other files, and every
// call while nothing is watched, go straight to the kernel. A program that links this has the engine's calls
// through it for its whole life.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace testing_support {

enum class CallKind { open, read, write, flush, truncate, rename, link, unlink, fstat, mkdir };

// A file of a till's data folder by its part: the store and its side files, the counter marks (counters.json and
// its slots), "current-device", the secrets, the backups, the files of a restore (the copy being put in place, the
// store set aside) and the folders themselves.
enum class FileRole { store, log, journal, index, counters, device_name, secrets, backup, restore, folder, other };

std::string_view kind_text(CallKind kind);
std::string_view role_text(FileRole role);
// "EIO", "ENOSPC" ... and "0 bytes" for 0.
std::string failure_text(int error);

struct SyscallFault {
  CallKind kind = CallKind::write;
  FileRole role = FileRole::log;
  std::int64_t nth = 1;  // counted from arm(), from 1
  int error = 0;         // 0: the call does nothing and answers 0 bytes (a read or a write only)
  bool from_then_on = false;
  bool after_done = false;  // the call takes effect, then answers the error

  std::string text() const;
};

using CallCounts = std::map<std::pair<CallKind, FileRole>, std::int64_t>;

class SyscallFaults {
 public:
  // Calls failed in a row beyond this are taken for a loop that retries a failed call for ever: the fault
  // stops failing and spun() says so.
  static constexpr std::int64_t kSpinLimit = 20'000;

  // Watches `data_dir` (made canonical) and counts from zero; nothing armed. One at a time in a process.
  explicit SyscallFaults(const std::filesystem::path& data_dir);
  ~SyscallFaults();
  SyscallFaults(const SyscallFaults&) = delete;
  SyscallFaults& operator=(const SyscallFaults&) = delete;

  // Counts from zero again.
  void restart_count();
  CallCounts counts() const;
  // Counts from zero and fails as the fault says from here.
  void arm(const SyscallFault& fault);
  // Lets every call through again; the counts go on.
  void disarm();
  // Calls the armed fault failed so far.
  std::int64_t failed() const;
  bool spun() const;

  // While one lives, calls go straight through, uncounted (the test's own copies of the folder).
  class Paused {
   public:
    explicit Paused(SyscallFaults& faults);
    ~Paused();
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

   private:
    SyscallFaults& faults_;
  };
};

}  // namespace testing_support
