#pragma once
// Makes the database engine's reads or writes of one file fail with a system error, as a failing or full disk
// would, from a given offset of the file on; or its opens or flushes of the file, once `from` of them got
// through. Every call from then on fails, or only the first `times`. One at a time in a process; the engine's
// own calls come back when it ends. Flushes are the process's fsync and fdatasync, whoever calls them.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class FailingDisk {
 public:
  enum class Call { read, write, open, flush };
  static constexpr int kEvery = -1;

  FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from = 0, int times = kEvery);
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  // The calls failed so far.
  int failed() const;

  struct Target {
    std::string path;
    Call call;
    int error;
    off_t from;
    int times;
  };

 private:
  Target target_;
};

}  // namespace testing_support
