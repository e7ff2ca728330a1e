#pragma once
// Makes the database engine's reads or writes of one file fail with a system error, as a failing or full disk
// would, from a given offset of the file on; or its opens of the file, once `from` opens got through. One at a
// time in a process; the engine's own calls come back when it ends.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class FailingDisk {
 public:
  enum class Call { read, write, open };

  FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from = 0);
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  struct Target {
    std::string path;
    Call call;
    int error;
    off_t from;
  };

 private:
  Target target_;
};

}  // namespace testing_support
