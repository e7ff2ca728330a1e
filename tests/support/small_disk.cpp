#include "tests/support/small_disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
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

// Mounts made from the first disk on live in a namespace of the test process's own, private so that none
// reaches the machine's: when the last process in it ends, the kernel unmounts them and frees their loop
// devices. Only the calling thread and what it starts later enter it; the tests mount from their main thread.
const std::string& own_mount_namespace() {
  static const std::string failed = []() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("a mount namespace of the test's own: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the test's mounts private: ") + std::strerror(errno);
    return "";
  }();
  return failed;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void sync_disk(int fd) {
  ASSERT_EQ(::fsync(fd), 0) << std::strerror(errno);
  ASSERT_EQ(::syncfs(fd), 0) << std::strerror(errno);
}

}  // namespace

const char* name_of(FileSystem type) {
  switch (type) {
    case FileSystem::ext4_1k:
      return "ext4 with 1 KiB blocks";
    case FileSystem::ext4_4k:
      return "ext4 with 4 KiB blocks";
    case FileSystem::xfs:
      return "xfs";
    case FileSystem::btrfs:
      return "btrfs";
    case FileSystem::tmpfs:
      return "tmpfs";
  }
  return "?";
}

SmallDisk::SmallDisk(std::uint64_t mebibytes, FileSystem type)
    : type_(type), mebibytes_(mebibytes), image_(dir_.path() / "disk.img"), mount_(dir_.path() / "disk") {
  if (::geteuid() != 0) {
    unavailable_ = "mounting a file system needs root";
    return;
  }
  unavailable_ = own_mount_namespace();
  if (!unavailable_.empty()) return;
  fs::create_directory(mount_);
  const fs::path log = dir_.path() / "tool.log";
  if (type_ != FileSystem::tmpfs) {
    std::ofstream(image_).flush();
    fs::resize_file(image_, mebibytes << 20);
  }
  switch (type_) {
    case FileSystem::ext4_1k:
    case FileSystem::ext4_4k: {
      const char* block = type_ == FileSystem::ext4_1k ? "1024" : "4096";
      unavailable_ = run_tool({"mkfs.ext4", "-q", "-F", "-b", block, image_.string()}, log);
      break;
    }
    case FileSystem::xfs:
      unavailable_ = run_tool({"mkfs.xfs", "-q", "-f", "-i", "maxpct=1", image_.string()}, log);
      break;
    case FileSystem::btrfs:
      unavailable_ = run_tool({"mkfs.btrfs", "-q", "-f", image_.string()}, log);
      break;
    case FileSystem::tmpfs:
      break;
  }
  if (unavailable_.empty()) unavailable_ = mount();
}

std::string SmallDisk::mount() {
  if (type_ == FileSystem::tmpfs) {
    const std::string options = "size=" + std::to_string(mebibytes_) + "m,nr_inodes=4096,mode=0755";
    if (::mount("vorlek-test", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return std::string("mounting a tmpfs: ") + std::strerror(errno);
    return "";
  }
  const bool ext4 = type_ == FileSystem::ext4_1k || type_ == FileSystem::ext4_4k;
  return run_tool({"mount", "-o", ext4 ? "loop,errors=remount-ro" : "loop", image_.string(), mount_.string()},
                  dir_.path() / "tool.log");
}

SmallDisk::~SmallDisk() {
  if (!unavailable_.empty()) return;
  if (::umount(mount_.c_str()) != 0) {
    ADD_FAILURE() << "unmounting " << mount_ << ": " << std::strerror(errno);
    ::umount2(mount_.c_str(), MNT_DETACH);
  }
}

void SmallDisk::fill(std::uint64_t left) {
  // The bytes to leave are held in a file of their own, deleted once the rest is taken: on a copy-on-write
  // file system cutting the end off the filler would free nothing.
  const fs::path reserve = mount_ / "reserve";
  if (left > 0) {
    Fd kept{::open(reserve.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    ASSERT_GE(kept.fd, 0) << std::strerror(errno);
    const std::vector<char> bytes(left, 'r');
    ASSERT_EQ(::write(kept.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(sync_disk(kept.fd));
  }
  const fs::path filler = mount_ / "filler";
  Fd file{::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)};
  ASSERT_GE(file.fd, 0) << std::strerror(errno);
  // All but a few MiB at once, without writing them: the image stays sparse.
  struct statvfs disk {};
  ASSERT_EQ(::fstatvfs(file.fd, &disk), 0) << std::strerror(errno);
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  struct stat st {};
  ASSERT_EQ(::fstat(file.fd, &st), 0);
  constexpr std::uint64_t kWritten = 4 << 20;
  if (free_bytes > kWritten) ::fallocate(file.fd, 0, st.st_size, static_cast<off_t>(free_bytes - kWritten));
  const std::vector<char> zeros(1 << 20, 0);
  // What ext4 holds back for data not yet on disk comes free once it is written: fill until a whole pass,
  // down to single bytes, adds nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1} << 10, std::size_t{1}})
      grew = append_until_full(file.fd, zeros, chunk) || grew;
    ASSERT_NO_FATAL_FAILURE(sync_disk(file.fd));
  }
  if (left == 0) return;
  std::error_code ec;
  fs::remove(reserve, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Freed blocks can be taken again once the journal has committed their release.
  ASSERT_NO_FATAL_FAILURE(sync_disk(file.fd));
}

void SmallDisk::use_up_inodes() {
  const fs::path dir = mount_ / "inodes";
  fs::create_directory(dir);
  for (int i = 0;; ++i) {
    const Fd made{::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)};
    if (made.fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << "after " << i << " files: " << std::strerror(errno);
      break;
    }
  }
  ::sync();
}

void SmallDisk::unfill() {
  std::error_code ec;
  for (const char* made : {"filler", "reserve", "inodes"}) {
    fs::remove_all(mount_ / made, ec);
    ASSERT_FALSE(ec) << made << ": " << ec.message();
  }
  ::sync();
}

void SmallDisk::remount(bool read_only) {
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  ASSERT_EQ(::mount(nullptr, mount_.c_str(), nullptr, flags, nullptr), 0) << std::strerror(errno);
}

void SmallDisk::shut_down() {
  // EXT4_IOC_SHUTDOWN, XFS_IOC_GOINGDOWN: the same request. Not even the journal is written.
  constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
  std::uint32_t flags = 2;  // NOLOGFLUSH
  const Fd root{::open(mount_.c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(root.fd, 0) << std::strerror(errno);
  ASSERT_EQ(::ioctl(root.fd, kShutdown, &flags), 0) << std::strerror(errno);
}

void SmallDisk::fail_to_read_only() {
  struct stat st {};
  ASSERT_EQ(::stat(mount_.c_str(), &st), 0);
  const fs::path device = fs::read_symlink("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                           std::to_string(minor(st.st_dev)));
  std::ofstream trigger("/sys/fs/ext4/" + device.filename().string() + "/trigger_fs_error");
  trigger << "test error";
  trigger.flush();
  ASSERT_TRUE(trigger.good()) << "no error trigger for " << device.filename();
}

void SmallDisk::mount_again() {
  ASSERT_NE(type_, FileSystem::tmpfs) << "a tmpfs keeps nothing once unmounted";
  ASSERT_EQ(::umount(mount_.c_str()), 0) << std::strerror(errno);
  const std::string failed = mount();
  if (!failed.empty()) unavailable_ = failed;  // nothing is mounted to unmount
  ASSERT_EQ(failed, "");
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
