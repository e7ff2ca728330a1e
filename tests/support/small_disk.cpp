#include "tests/support/small_disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Runs a program found on PATH with its output in `log`; empty when it succeeded, else what it said.
std::string run_tool(std::vector<std::string> args, const fs::path& log) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return args[0] + ": " + std::strerror(spawned);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return args[0] + ": " + std::strerror(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::ifstream in(log);
  const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return args[0] + " failed: " + said;
}

// Appends `chunk` bytes at a time until the disk refuses; answers whether anything was written.
bool append_until_full(int fd, const std::vector<char>& zeros, std::size_t chunk) {
  bool wrote = false;
  while (::write(fd, zeros.data(), chunk) > 0) wrote = true;
  return wrote;
}

std::vector<std::string> make_file_system(SmallDisk::Kind kind, const fs::path& image) {
  switch (kind) {
    case SmallDisk::Kind::btrfs:
      return {"mkfs.btrfs", "-q", "-f", image.string()};
    case SmallDisk::Kind::xfs:
      return {"mkfs.xfs", "-q", "-f", image.string()};
    case SmallDisk::Kind::ext4:
      break;
  }
  return {"mkfs.ext4", "-q", "-F", "-b", "1024", image.string()};
}

fs::path image_of(const TempDir& dir) { return dir.path() / "disk.img"; }

std::vector<std::string> mount_command(const fs::path& image, const fs::path& at) {
  return {"mount", "-o", "loop", image.string(), at.string()};
}

// The shutdown call of ext4 and xfs, which share its number; the log is not flushed first.
constexpr unsigned long kShutDown = _IOR('X', 125, __u32);
constexpr __u32 kWithoutFlushingTheLog = 2;

}  // namespace

SmallDisk::SmallDisk(std::uint64_t mebibytes, Kind kind) : mount_(dir_.path() / "disk") {
  if (::geteuid() != 0) {
    unavailable_ = "mounting a file system needs root";
    return;
  }
  const fs::path image = image_of(dir_);
  const fs::path log = dir_.path() / "tool.log";
  fs::create_directory(mount_);
  std::ofstream(image).flush();
  fs::resize_file(image, mebibytes << 20);
  unavailable_ = run_tool(make_file_system(kind, image), log);
  if (unavailable_.empty()) unavailable_ = run_tool(mount_command(image, mount_), log);
}

SmallDisk::~SmallDisk() {
  if (!unavailable_.empty()) return;
  if (auto failed = run_tool({"umount", mount_.string()}, dir_.path() / "tool.log"); !failed.empty())
    ADD_FAILURE() << failed;
}

void SmallDisk::fill(std::uint64_t left) {
  const fs::path filler = mount_ / "filler";
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)};
  ASSERT_GE(file.fd, 0) << std::strerror(errno);
  const std::vector<char> zeros(1 << 20, 0);
  // What ext4 holds back for data not yet on disk comes free once it is written: fill until a whole pass,
  // down to single bytes, adds nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1} << 10, std::size_t{1}})
      grew = append_until_full(file.fd, zeros, chunk) || grew;
    ASSERT_EQ(::fsync(file.fd), 0) << std::strerror(errno);
    ASSERT_EQ(::syncfs(file.fd), 0) << std::strerror(errno);
  }
  if (left == 0) return;
  struct stat st {};
  ASSERT_EQ(::fstat(file.fd, &st), 0);
  ASSERT_GE(static_cast<std::uint64_t>(st.st_size), left);
  ASSERT_EQ(::ftruncate(file.fd, st.st_size - static_cast<off_t>(left)), 0) << std::strerror(errno);
  // Freed blocks can be taken again once the journal has committed their release.
  ASSERT_EQ(::fsync(file.fd), 0);
  ASSERT_EQ(::syncfs(file.fd), 0);
}

void SmallDisk::unfill() {
  std::error_code ec;
  fs::remove(mount_ / "filler", ec);
  ASSERT_FALSE(ec) << ec.message();
  sync();
}

void SmallDisk::use_up_inodes() {
  const fs::path folder = mount_ / "inodes";
  fs::create_directory(folder);
  for (long i = 0;; ++i) {
    const int fd = ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      break;
    }
    ::close(fd);
  }
  sync();
}

void SmallDisk::give_inodes_back() {
  std::error_code ec;
  fs::remove_all(mount_ / "inodes", ec);
  ASSERT_FALSE(ec) << ec.message();
  sync();
}

void SmallDisk::remount(bool read_only) {
  const std::string options = read_only ? "remount,ro" : "remount,rw";
  const auto failed = run_tool({"mount", "-o", options, mount_.string()}, dir_.path() / "tool.log");
  ASSERT_EQ(failed, "");
}

void SmallDisk::shut_down() {
  const int fd = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  __u32 how = kWithoutFlushingTheLog;
  const int rc = ::ioctl(fd, kShutDown, &how);
  const int err = errno;
  ::close(fd);
  ASSERT_EQ(rc, 0) << std::strerror(err);
}

void SmallDisk::mount_anew() {
  const fs::path log = dir_.path() / "tool.log";
  ASSERT_EQ(run_tool({"umount", mount_.string()}, log), "");
  ASSERT_EQ(run_tool(mount_command(image_of(dir_), mount_), log), "");
}

int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string answer_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string answer = body();
    for (std::size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(fds[1], answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "no child";
  if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exited " + std::to_string(WEXITSTATUS(status));
  return answer;
}

void write_crashed_start_index(const fs::path& index) {
  std::error_code ec;
  fs::remove(index, ec);
  const int fd = ::open(index.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (off_t page = 0; page < 8; ++page) EXPECT_EQ(::pwrite(fd, "", 1, page * 4096 + 4095), 1);
  ::close(fd);
}

}  // namespace testing_support
