#include "tests/support/syscall_faults.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// The kernel's calls themselves, where the C library's names end.
int raw_open(const char* path, int flags, mode_t mode) {
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
ssize_t raw_read(int fd, void* buffer, size_t count) { return ::syscall(SYS_read, fd, buffer, count); }
ssize_t raw_write(int fd, const void* buffer, size_t count) { return ::syscall(SYS_write, fd, buffer, count); }
ssize_t raw_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::syscall(SYS_pwrite64, fd, buffer, count, offset);
}
int raw_fsync(int fd) { return static_cast<int>(::syscall(SYS_fsync, fd)); }
int raw_fdatasync(int fd) { return static_cast<int>(::syscall(SYS_fdatasync, fd)); }
int raw_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

struct State {
  std::mutex mutex;  // guards the members below
  std::string root;  // the watched folder, canonical
  CallCounts counts;
  std::optional<SyscallFault> fault;
  std::int64_t failed = 0;
  bool spun = false;
  int paused = 0;
};

// Set while a folder is watched; read on every call, without the lock.
std::atomic<bool> watching{false};

// Set on a thread while a call of the engine's table, judged already, goes on to what the table held before ours:
// the C library's names it reaches there (the table holds some of them) let it through.
thread_local bool in_engine_call = false;

// Never destroyed: calls keep coming while the program's statics go.
State& state() {
  static State* s = new State;
  return *s;
}

FileRole role_in_device_folder(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  const std::string_view name = rest.substr(0, slash);
  if (name == "backups") return FileRole::backup;
  if (slash != std::string_view::npos) return FileRole::other;
  if (name == "till.db") return FileRole::store;
  if (name == "till.db-wal") return FileRole::log;
  if (name == "till.db-journal") return FileRole::journal;
  if (name == "till.db-shm") return FileRole::index;
  if (name.starts_with("till.db")) return FileRole::restore;  // the copy being put in place, the store set aside
  if (name.starts_with("counters")) return FileRole::counters;
  if (name.starts_with("secrets")) return FileRole::secrets;
  return FileRole::other;
}

// With the lock held. None for a file outside the watched folder.
std::optional<FileRole> watched_role(const State& s, std::string_view path) {
  if (s.root.empty() || !path.starts_with(s.root)) return std::nullopt;
  std::string_view rest = path.substr(s.root.size());
  if (rest.empty()) return FileRole::folder;
  if (rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return rest.starts_with("current-device") ? FileRole::device_name : FileRole::folder;
  rest.remove_prefix(slash + 1);
  if (rest.empty()) return FileRole::folder;
  return role_in_device_folder(rest);
}

// With the lock held: counts the call and answers how it fails (0: it answers 0 bytes); none to let it through.
std::optional<int> count_and_judge(State& s, CallKind kind, FileRole role) {
  const std::int64_t n = ++s.counts[{kind, role}];
  if (!s.fault || s.fault->kind != kind || s.fault->role != role || s.spun) return std::nullopt;
  if (n < s.fault->nth || (n > s.fault->nth && !s.fault->from_then_on)) return std::nullopt;
  if (++s.failed > SyscallFaults::kSpinLimit) {
    s.spun = true;
    return std::nullopt;
  }
  return s.fault->error;
}

std::optional<int> judge_path(CallKind kind, const char* path) {
  if (!watching.load(std::memory_order_acquire) || in_engine_call || path == nullptr) return std::nullopt;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.paused > 0) return std::nullopt;
  const auto role = watched_role(s, path);
  if (!role) return std::nullopt;
  return count_and_judge(s, kind, *role);
}

std::optional<int> judge_fd(CallKind kind, int fd) {
  if (!watching.load(std::memory_order_acquire) || in_engine_call) return std::nullopt;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  char link[PATH_MAX];
  const ssize_t n = ::readlink(proc, link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  std::string_view path(link, static_cast<std::size_t>(n));
  if (path.ends_with(" (deleted)")) path.remove_suffix(std::strlen(" (deleted)"));
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.paused > 0) return std::nullopt;
  const auto role = watched_role(s, path);
  if (!role) return std::nullopt;
  return count_and_judge(s, kind, *role);
}

template <class R>
R failing(int error) {
  errno = error;
  return error == 0 ? R{0} : R{-1};
}

// What the engine's table held before ours went in: the engine's own calls, or another test layer's over them.
struct EngineOwn {
  int (*open)(const char*, int, int) = nullptr;
  ssize_t (*pread)(int, void*, size_t, off_t) = nullptr;
  ssize_t (*pwrite)(int, const void*, size_t, off_t) = nullptr;
  int (*ftruncate)(int, off_t) = nullptr;
};
EngineOwn engine_own;

class GoingOn {
 public:
  GoingOn() { in_engine_call = true; }
  ~GoingOn() { in_engine_call = false; }
  GoingOn(const GoingOn&) = delete;
  GoingOn& operator=(const GoingOn&) = delete;
};

int engine_open(const char* path, int flags, int mode) {
  if (auto error = judge_path(CallKind::open, path)) return failing<int>(*error);
  GoingOn on;
  return engine_own.open(path, flags, mode);
}
ssize_t engine_pread(int fd, void* buffer, size_t count, off_t offset) {
  if (auto error = judge_fd(CallKind::read, fd)) return failing<ssize_t>(*error);
  GoingOn on;
  return engine_own.pread(fd, buffer, count, offset);
}
ssize_t engine_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (auto error = judge_fd(CallKind::write, fd)) return failing<ssize_t>(*error);
  GoingOn on;
  return engine_own.pwrite(fd, buffer, count, offset);
}
int engine_ftruncate(int fd, off_t size) {
  if (auto error = judge_fd(CallKind::truncate, fd)) return failing<int>(*error);
  GoingOn on;
  return engine_own.ftruncate(fd, size);
}

template <class F>
void take_over(sqlite3_vfs* vfs, const char* name, F*& own, F* ours) {
  own = reinterpret_cast<F*>(vfs->xGetSystemCall(vfs, name));
  EXPECT_EQ(vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(ours)), SQLITE_OK) << name;
}

template <class F>
void give_back(sqlite3_vfs* vfs, const char* name, F*& own) {
  vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(own));
  own = nullptr;
}

}  // namespace

// The C library's names, reached from the till's own code: files, secrets, counter marks, a restore's renames.
namespace c_library {

int open(const char* path, int flags, mode_t mode) {
  if (auto error = judge_path(CallKind::open, path)) return failing<int>(*error);
  return raw_open(path, flags, mode);
}
ssize_t read(int fd, void* buffer, size_t count) {
  if (auto error = judge_fd(CallKind::read, fd)) return failing<ssize_t>(*error);
  return raw_read(fd, buffer, count);
}
ssize_t write(int fd, const void* buffer, size_t count) {
  if (auto error = judge_fd(CallKind::write, fd)) return failing<ssize_t>(*error);
  return raw_write(fd, buffer, count);
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (auto error = judge_fd(CallKind::write, fd)) return failing<ssize_t>(*error);
  return raw_pwrite(fd, buffer, count, offset);
}
int fsync(int fd, bool data_only) {
  if (auto error = judge_fd(CallKind::flush, fd)) return failing<int>(*error);
  return data_only ? raw_fdatasync(fd) : raw_fsync(fd);
}
int rename(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (auto error = judge_path(CallKind::rename, from)) return failing<int>(*error);
  return raw_renameat2(from_dir, from, to_dir, to, flags);
}

}  // namespace c_library

std::string_view kind_text(CallKind kind) {
  switch (kind) {
    case CallKind::open:
      return "open";
    case CallKind::read:
      return "read";
    case CallKind::write:
      return "write";
    case CallKind::flush:
      return "flush";
    case CallKind::truncate:
      return "truncate";
    case CallKind::rename:
      return "rename";
  }
  return "?";
}

std::string_view role_text(FileRole role) {
  switch (role) {
    case FileRole::store:
      return "till.db";
    case FileRole::log:
      return "till.db-wal";
    case FileRole::journal:
      return "till.db-journal";
    case FileRole::index:
      return "till.db-shm";
    case FileRole::counters:
      return "counters";
    case FileRole::device_name:
      return "current-device";
    case FileRole::secrets:
      return "secrets";
    case FileRole::backup:
      return "backups";
    case FileRole::restore:
      return "restore files";
    case FileRole::folder:
      return "folder";
    case FileRole::other:
      return "other";
  }
  return "?";
}

std::string failure_text(int error) {
  if (error == 0) return "0 bytes";
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

std::string SyscallFault::text() const {
  return std::string(kind_text(kind)) + " #" + std::to_string(nth) + " of " + std::string(role_text(role)) + " " +
         failure_text(error) + (from_then_on ? " from then on" : " once");
}

SyscallFaults::SyscallFaults(const fs::path& data_dir) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    EXPECT_TRUE(s.root.empty()) << "one folder watched at a time";
    s.root = fs::weakly_canonical(data_dir).string();
    s.counts.clear();
    s.fault.reset();
    s.failed = 0;
    s.spun = false;
    s.paused = 0;
  }
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  take_over(vfs, "open", engine_own.open, engine_open);
  take_over(vfs, "pread", engine_own.pread, engine_pread);
  take_over(vfs, "pwrite", engine_own.pwrite, engine_pwrite);
  take_over(vfs, "ftruncate", engine_own.ftruncate, engine_ftruncate);
  watching.store(true, std::memory_order_release);
}

SyscallFaults::~SyscallFaults() {
  watching.store(false, std::memory_order_release);
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  give_back(vfs, "open", engine_own.open);
  give_back(vfs, "pread", engine_own.pread);
  give_back(vfs, "pwrite", engine_own.pwrite);
  give_back(vfs, "ftruncate", engine_own.ftruncate);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.root.clear();
  s.fault.reset();
}

void SyscallFaults::restart_count() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.counts.clear();
}

CallCounts SyscallFaults::counts() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.counts;
}

void SyscallFaults::arm(const SyscallFault& fault) {
  const bool moves_bytes = fault.kind == CallKind::read || fault.kind == CallKind::write;
  EXPECT_TRUE(fault.error != 0 || moves_bytes) << "only a read or a write answers 0 bytes: " << fault.text();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.counts.clear();
  s.fault = fault;
  s.failed = 0;
  s.spun = false;
}

void SyscallFaults::disarm() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.fault.reset();
}

std::int64_t SyscallFaults::failed() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.failed;
}

bool SyscallFaults::spun() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.spun;
}

SyscallFaults::Paused::Paused(SyscallFaults& faults) : faults_(faults) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.paused;
}

SyscallFaults::Paused::~Paused() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  --s.paused;
}

}  // namespace testing_support

// The C library's own names: every call of the program to them comes here first, the engine's flushes too.
extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return testing_support::c_library::open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return testing_support::c_library::open(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) { return testing_support::c_library::read(fd, buffer, count); }
ssize_t write(int fd, const void* buffer, size_t count) { return testing_support::c_library::write(fd, buffer, count); }
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return testing_support::c_library::pwrite(fd, buffer, count, offset);
}
int fsync(int fd) { return testing_support::c_library::fsync(fd, false); }
int fdatasync(int fd) { return testing_support::c_library::fsync(fd, true); }
int rename(const char* from, const char* to) { return testing_support::c_library::rename(AT_FDCWD, from, AT_FDCWD, to, 0); }
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  return testing_support::c_library::rename(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
