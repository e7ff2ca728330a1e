#pragma once
// Makes the database engine's reads or writes of one file fail with a system error, as a failing or full disk
// would, from a given offset of the file on (a write may be made before it fails); or its opens or flushes of the
// file, once `from` of them got through. The error kNoBytes makes a read or write answer no bytes and no error instead, as a file another
// program cut short or a misbehaving network file system gives. Every such call fails from the first on, or
// only the first. A folder given for the file stands for every file in it. One at a time in a process; the
// engine's own calls come back when it ends. Flushes are the process's fsync and fdatasync, whoever calls them.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class FailingDisk {
 public:
  enum class Call { read, write, open, flush };
  enum class Times { from_then_on, once };
  static constexpr int kNoBytes = 0;

  FailingDisk(const std::filesystem::path& file, Call call, int error, off_t from = 0,
              Times times = Times::from_then_on);
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  // From now on only the reads and writes through the descriptor of the `nth` open of the file (from 1) fail.
  void only_through_open(int nth);
  // The first `calls` of the calls that would fail go through.
  void let_through(int calls);
  // From now on a write that fails is made first, as on a file system that did it and lost its answer.
  void done_then_failed();
  // How many calls failed so far; how many that would have went through (let_through).
  int failed() const;
  int passed() const;

  struct Target {
    std::string path;
    Call call;
    int error;
    off_t from;
    Times times;
    bool folder = false;
    int through_open = 0;
    int let_through = 0;
    bool done = false;
  };

 private:
  Target target_;
};

}  // namespace testing_support
