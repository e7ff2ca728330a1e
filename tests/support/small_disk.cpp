#include "tests/support/small_disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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

}  // namespace

SmallDisk::SmallDisk(std::uint64_t mebibytes, Kind kind) : mount_(dir_.path() / "disk") {
  if (::geteuid() != 0) {
    unavailable_ = "mounting a file system needs root";
    return;
  }
  const fs::path image = dir_.path() / "disk.img";
  const fs::path log = dir_.path() / "tool.log";
  fs::create_directory(mount_);
  std::ofstream(image).flush();
  fs::resize_file(image, mebibytes << 20);
  unavailable_ = run_tool(make_file_system(kind, image), log);
  if (unavailable_.empty()) unavailable_ = run_tool({"mount", "-o", "loop", image.string(), mount_.string()}, log);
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

int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
