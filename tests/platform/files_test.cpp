#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

TEST(Files, ReadMissingFileIsNothing) {
  TempDir dir;
  auto r = platform::files::read_file(dir / "absent");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(Files, WrittenFileReadsBackAndRenameReplaces) {
  TempDir dir;
  const std::vector<std::uint8_t> a{1, 2, 3}, b{9};
  ASSERT_TRUE(platform::files::write_file_flushed(dir / "x.writing", a).has_value());
  ASSERT_TRUE(platform::files::write_file_flushed(dir / "x", b).has_value());
  ASSERT_TRUE(platform::files::rename_replacing(dir / "x.writing", dir / "x").has_value());
  auto r = platform::files::read_file(dir / "x");
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ(**r, a);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.writing"));
}

TEST(Files, RenameWithoutReplacingRefusesATakenName) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    bool target_file;
    bool target_dangling_link;
  } cases[] = {{"free", false, false}, {"a file", true, false}, {"a dangling link", false, true}};
  const std::vector<std::uint8_t> moved{1, 2, 3}, there{9};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(platform::files::write_file_flushed(dir / "copy", moved).has_value());
    if (c.target_file) {
      ASSERT_TRUE(platform::files::write_file_flushed(dir / "backup", there).has_value());
    }
    if (c.target_dangling_link) fs::create_symlink(dir / "nowhere", dir / "backup");
    const bool taken = c.target_file || c.target_dangling_link;
    auto r = platform::files::rename_no_replace(dir / "copy", dir / "backup");
    EXPECT_EQ(r.has_value(), !taken);
    if (taken) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, std::errc::file_exists);
      EXPECT_EQ(platform::files::read_file(dir / "copy").value(), std::optional(moved));
    } else {
      EXPECT_FALSE(fs::exists(dir / "copy"));
    }
    if (c.target_dangling_link) {
      EXPECT_TRUE(fs::is_symlink(dir / "backup"));
    } else {
      EXPECT_EQ(platform::files::read_file(dir / "backup").value(), std::optional(taken ? there : moved));
    }
  }
}

TEST(Files, ReadingAFolderIsAnError) {
  TempDir dir;
  auto r = platform::files::read_file(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("os error"), std::string::npos);
}

TEST(Files, OverwriteInPlaceOnlyWhenTheFileHasTheSameSize) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> before;
    bool written;
  };
  const std::vector<std::uint8_t> bytes{7, 8, 9};
  const Case cases[] = {
      {"same size", std::vector<std::uint8_t>{1, 2, 3}, true},
      {"shorter", std::vector<std::uint8_t>{1, 2}, false},
      {"longer", std::vector<std::uint8_t>{1, 2, 3, 4}, false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) { ASSERT_TRUE(platform::files::write_file_flushed(dir / "x", *c.before).has_value()); }
    auto r = platform::files::overwrite_flushed(dir / "x", bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.written);
    auto after = platform::files::read_file(dir / "x");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, c.written ? std::optional(bytes) : c.before);
  }
  TempDir dir;
  EXPECT_FALSE(platform::files::overwrite_flushed(dir.path(), bytes).has_value());
}

// A file of /proc says it holds 0 bytes and reads as more: a source whose size is not what it was when the copy
// began, which is the source's doing and must not read as a failing disk (EIO). A file of /sys says it holds a page
// and reads as less while its size stays: a read that gives nothing before the end is the disk's failure.
TEST(Files, ACopyIsWholeOrSaysWhyNot) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::vector<std::uint8_t> bytes(200'000, 0x5a);
  ASSERT_TRUE(platform::files::write_file_flushed(dir / "source", bytes).has_value());
  const struct {
    const char* name;
    fs::path from;
    std::optional<std::error_condition> error;
  } cases[] = {
      {"a file", dir / "source", std::nullopt},
      {"a file that changes size", "/proc/self/status", platform::files::source_changed().default_error_condition()},
      {"a file that reads as no bytes before its end", "/sys/kernel/mm/transparent_hugepage/enabled",
       std::make_error_condition(std::errc::io_error)},
      {"a folder", dir.path(), std::make_error_condition(std::errc::invalid_argument)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.from)) {
      std::cout << "no " << c.from << " on this system: " << c.name << " is not tried\n";
      continue;
    }
    auto copied = platform::files::copy_file_flushed(c.from, dir / "copy");
    EXPECT_EQ(copied.has_value(), !c.error);
    if (c.error) {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().code, *c.error) << copied.error().message();
    } else {
      EXPECT_EQ(platform::files::read_file(dir / "copy").value(), std::optional(bytes));
    }
  }
  EXPECT_EQ(platform::files::source_changed().message(), "the file changed while it was copied");
}

std::atomic<int> interruptions{0};

// The system call a thread of this process is blocked in; -1 while it runs or when it has ended.
long blocked_in(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  in >> call;
  return in ? call : -1;
}

// A file whose open blocks (a FIFO until its writer comes, as a network or FUSE file may) and a signal that
// interrupts it: the open is tried again, as the start's reads of "current-device", the secrets and the key
// need, instead of failing with EINTR.
TEST(Files, AnOpenInterruptedByASignalIsTriedAgain) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "current-device";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction count {}, before {};
  count.sa_handler = [](int) { ++interruptions; };
  count.sa_flags = 0;  // no SA_RESTART: the blocked open ends with EINTR
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &count, &before), 0);

  std::atomic<pid_t> reader_tid{0};
  std::atomic<bool> done{false};
  std::expected<std::optional<std::vector<std::uint8_t>>, platform::IoError> read =
      std::optional<std::vector<std::uint8_t>>();
  std::thread reader([&] {
    reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    read = platform::files::read_file(fifo);
    done = true;
  });
  // Waits for a state of the reader, not for a time; gives up when it has ended or after a minute.
  auto reader_opens = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      if (reader_tid != 0 && blocked_in(reader_tid) == SYS_openat) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  ASSERT_TRUE(reader_opens());
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), reader_tid.load(), SIGUSR1), 0);
  while (interruptions == 0) std::this_thread::yield();
  EXPECT_TRUE(reader_opens()) << "the interrupted open was not tried again";

  // The writer's open fails at once when no reader waits any more.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) {
    EXPECT_EQ(::write(writer, "dev-1\n", 6), 6);
    ::close(writer);
  }
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), "dev-1\n");
}

}  // namespace
