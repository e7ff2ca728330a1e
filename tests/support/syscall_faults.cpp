/*
 * Counts and fails system calls on one watched folder along two routes: replacements in the
 * system-call table of SQLite's unix VFS, and definitions of the C library's own names at the end.
 * On both, a judge function finds the file's role from its path, counts the call under a lock and
 * may answer a verdict; the call is then refused, made, or made and reported as failed. The routes
 * share one process-wide state and a flag raised while a folder is watched. A thread-local mark
 * keeps a table call from being counted again when it reaches a C library name.
 */
#include "tests/support/syscall_faults.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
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
  // Must be syscall() and not ::open: that name is defined at the end of the file and leads back
  // here, so the call would recurse without end.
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
int raw_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}
int raw_unlinkat(int dir, const char* path, int flags) {
  return static_cast<int>(::syscall(SYS_unlinkat, dir, path, flags));
}
int raw_mkdirat(int dir, const char* path, mode_t mode) {
  return static_cast<int>(::syscall(SYS_mkdirat, dir, path, mode));
}
int raw_fstat(int fd, struct stat* st) {
  // With an empty path and AT_EMPTY_PATH the kernel stats the descriptor itself.
  return static_cast<int>(::syscall(SYS_newfstatat, fd, "", st, AT_EMPTY_PATH));
}

struct State {
  std::mutex mutex;  // guards the members below
  std::string root;  // the watched folder, canonical
  CallCounts counts;
  std::optional<SyscallFault> fault;
  std::int64_t failed = 0;
  bool spun = false;
  // How many Paused objects are alive; above zero nothing is judged or counted.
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

// `rest` is the path below one device's folder, and its first part decides: "backups/a/b" is a
// backup at any depth, "x/till.db" is other. The exact side-file names have to be tested before
// the "till.db" prefix, or "till.db-wal" would be taken for a restore file.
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
  // Compares text, so a path has to be absolute and spelled as the canonical root is.
  if (s.root.empty() || !path.starts_with(s.root)) return std::nullopt;
  std::string_view rest = path.substr(s.root.size());
  if (rest.empty()) return FileRole::folder;
  // A neighbour that merely shares the prefix: with root "/t/data", "/t/data2/x" leaves "2/x" and
  // is not watched.
  if (rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  // Directly in the root only names beginning "current-device" have a role of their own; whatever
  // else lies there counts as folder.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return rest.starts_with("current-device") ? FileRole::device_name : FileRole::folder;
  // The first part below the root is a device's folder: "/t/data/d1/till.db-wal" leaves
  // "till.db-wal", a log.
  rest.remove_prefix(slash + 1);
  if (rest.empty()) return FileRole::folder;
  return role_in_device_folder(rest);
}

// How a call fails: with `error` (0: it answers 0 bytes), before it does anything or once it is done.
struct Verdict {
  int error = 0;
  bool after_done = false;
};

// With the lock held: counts the call and answers how it fails; none to let it through.
std::optional<Verdict> count_and_judge(State& s, CallKind kind, FileRole role) {
  // Counted before the fault is looked at, so the counts include failed calls and go on with
  // nothing armed.
  const std::int64_t n = ++s.counts[{kind, role}];
  if (!s.fault || s.fault->kind != kind || s.fault->role != role || s.spun) return std::nullopt;
  // With nth 3, calls 1 and 2 pass, the third fails, and the fourth fails only with from_then_on.
  if (n < s.fault->nth || (n > s.fault->nth && !s.fault->from_then_on)) return std::nullopt;
  // After 20,000 failures the next matching call is let through and sets spun, which lets the
  // later ones through too, so a loop that retries for ever can end.
  if (++s.failed > SyscallFaults::kSpinLimit) {
    s.spun = true;
    return std::nullopt;
  }
  return Verdict{s.fault->error, s.fault->after_done};
}

// The flag is looked at first, so calls made while nothing is watched take no lock. A null path
// gets no verdict and is left to the real call.
std::optional<Verdict> judge_path(CallKind kind, const char* path) {
  if (!watching.load(std::memory_order_acquire) || in_engine_call || path == nullptr) return std::nullopt;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.paused > 0) return std::nullopt;
  const auto role = watched_role(s, path);
  if (!role) return std::nullopt;
  return count_and_judge(s, kind, *role);
}

// The path a call names relative to a folder's descriptor, whole.
std::string at_path(int dir, const char* path) {
  // An absolute path ignores `dir`, as it does in the kernel; a relative one under AT_FDCWD stays
  // relative.
  if (dir == AT_FDCWD || path == nullptr || path[0] == '/') return path != nullptr ? path : "";
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", dir);
  char link[PATH_MAX];
  const ssize_t n = ::readlink(proc, link, sizeof link - 1);
  if (n <= 0) return path;
  return std::string(link, static_cast<std::size_t>(n)) + "/" + path;
}

// Tests the flag before judge_path does, to spare unwatched calls the readlink in at_path.
std::optional<Verdict> judge_at(CallKind kind, int dir, const char* path) {
  if (!watching.load(std::memory_order_acquire) || in_engine_call || path == nullptr) return std::nullopt;
  return judge_path(kind, at_path(dir, path).c_str());
}

// A descriptor carries no name, so its path is read from /proc on each call. After a rename the
// link shows the new name, and the role follows it.
std::optional<Verdict> judge_fd(CallKind kind, int fd) {
  if (!watching.load(std::memory_order_acquire) || in_engine_call) return std::nullopt;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  char link[PATH_MAX];
  const ssize_t n = ::readlink(proc, link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  std::string_view path(link, static_cast<std::size_t>(n));
  // Linux adds this mark once the name is gone. Left on, "till.db-journal (deleted)" would miss
  // the exact name and pass for a restore file by its prefix.
  if (path.ends_with(" (deleted)")) path.remove_suffix(std::strlen(" (deleted)"));
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.paused > 0) return std::nullopt;
  const auto role = watched_role(s, path);
  if (!role) return std::nullopt;
  return count_and_judge(s, kind, *role);
}

// What a failed call leaves: -1 with errno set, or for error 0 a count of 0 bytes with errno
// cleared.
template <class R>
R failing(int error) {
  errno = error;
  return error == 0 ? R{0} : R{-1};
}

// The call as the verdict has it: not made, or made and then failed; made as it is without one.
template <class Call>
auto judged(std::optional<Verdict> verdict, Call&& call) -> decltype(call()) {
  using R = decltype(call());
  if (!verdict) return call();
  if (!verdict->after_done) return failing<R>(verdict->error);
  const R done = call();
  // A call that failed by itself keeps its own result and errno; the verdict replaces only a
  // success.
  if (done < 0) return done;
  return failing<R>(verdict->error);
}

// An open made and then failed gives no descriptor back.
int opened_then(std::optional<Verdict> verdict, int fd) {
  // Only a successful open has a descriptor to close. Its other effects, such as a file made by
  // O_CREAT, stay.
  if (fd >= 0 && verdict && verdict->after_done) {
    ::syscall(SYS_close, fd);
    return failing<int>(verdict->error);
  }
  return fd;
}

// What the engine's table held before ours went in: the engine's own calls, or another test layer's over them.
struct EngineOwn {
  int (*open)(const char*, int, int) = nullptr;
  ssize_t (*pread)(int, void*, size_t, off_t) = nullptr;
  ssize_t (*pwrite)(int, const void*, size_t, off_t) = nullptr;
  int (*ftruncate)(int, off_t) = nullptr;
  int (*fstat)(int, struct stat*) = nullptr;
  int (*unlink)(const char*) = nullptr;
  int (*mkdir)(const char*, mode_t) = nullptr;
};
// Filled by the constructor of SyscallFaults and emptied by its destructor without a lock, so the
// engine must not be making calls on other threads meanwhile.
EngineOwn engine_own;

// Raises in_engine_call for the scope of one table call. It has to be made after judging, since
// the judge functions let everything through while the mark is up. It lowers the mark without
// restoring an earlier value, so two must not nest on a thread.
class GoingOn {
 public:
  GoingOn() { in_engine_call = true; }
  ~GoingOn() { in_engine_call = false; }
  GoingOn(const GoingOn&) = delete;
  GoingOn& operator=(const GoingOn&) = delete;
};

// Handles the verdict itself instead of using judged(), because an open that is made and then
// failed has a descriptor to close.
int engine_open(const char* path, int flags, int mode) {
  const auto verdict = judge_path(CallKind::open, path);
  if (verdict && !verdict->after_done) return failing<int>(verdict->error);
  GoingOn on;
  return opened_then(verdict, engine_own.open(path, flags, mode));
}
ssize_t engine_pread(int fd, void* buffer, size_t count, off_t offset) {
  const auto verdict = judge_fd(CallKind::read, fd);
  GoingOn on;
  return judged(verdict, [&] { return engine_own.pread(fd, buffer, count, offset); });
}
// Shares its kind, and so its count, with write and pwrite of the C library.
ssize_t engine_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const auto verdict = judge_fd(CallKind::write, fd);
  GoingOn on;
  return judged(verdict, [&] { return engine_own.pwrite(fd, buffer, count, offset); });
}
// The only place truncations are counted: ftruncate is not among the C library names defined
// below.
int engine_ftruncate(int fd, off_t size) {
  const auto verdict = judge_fd(CallKind::truncate, fd);
  GoingOn on;
  return judged(verdict, [&] { return engine_own.ftruncate(fd, size); });
}
int engine_fstat(int fd, struct stat* st) {
  const auto verdict = judge_fd(CallKind::fstat, fd);
  GoingOn on;
  return judged(verdict, [&] { return engine_own.fstat(fd, st); });
}
int engine_unlink(const char* path) {
  const auto verdict = judge_path(CallKind::unlink, path);
  GoingOn on;
  return judged(verdict, [&] { return engine_own.unlink(path); });
}
int engine_mkdir(const char* path, mode_t mode) {
  const auto verdict = judge_path(CallKind::mkdir, path);
  GoingOn on;
  return judged(verdict, [&] { return engine_own.mkdir(path, mode); });
}

// Keeps the table's entry in `own` before replacing it, as the replacement calls on through `own`.
// Both pointers share the type F, so a replacement with another signature does not compile.
template <class F>
void take_over(sqlite3_vfs* vfs, const char* name, F*& own, F* ours) {
  own = reinterpret_cast<F*>(vfs->xGetSystemCall(vfs, name));
  EXPECT_EQ(vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(ours)), SQLITE_OK) << name;
}

// Writes the kept entry back without looking at what the table holds now, so a layer put over this
// one must be taken off first.
template <class F>
void give_back(sqlite3_vfs* vfs, const char* name, F*& own) {
  vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(own));
  own = nullptr;
}

}  // namespace

// The C library's names, reached from the till's own code: files, secrets, counter marks, a restore's renames.
namespace c_library {

// Same steps as engine_open, but it ends in the kernel and needs no mark, as raw_open passes
// through no name defined here.
int open(const char* path, int flags, mode_t mode) {
  const auto verdict = judge_path(CallKind::open, path);
  if (verdict && !verdict->after_done) return failing<int>(verdict->error);
  return opened_then(verdict, raw_open(path, flags, mode));
}
ssize_t read(int fd, void* buffer, size_t count) {
  return judged(judge_fd(CallKind::read, fd), [&] { return raw_read(fd, buffer, count); });
}
ssize_t write(int fd, const void* buffer, size_t count) {
  return judged(judge_fd(CallKind::write, fd), [&] { return raw_write(fd, buffer, count); });
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return judged(judge_fd(CallKind::write, fd), [&] { return raw_pwrite(fd, buffer, count, offset); });
}
// fsync and fdatasync count as one kind, so a fault on the second flush strikes whichever of them
// comes second.
int fsync(int fd, bool data_only) {
  return judged(judge_fd(CallKind::flush, fd), [&] { return data_only ? raw_fdatasync(fd) : raw_fsync(fd); });
}
// Only the source is judged: in a device's folder, moving "till.db.new" over "till.db" counts for
// restore, not for store.
int rename(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return judged(judge_at(CallKind::rename, from_dir, from),
                [&] { return raw_renameat2(from_dir, from, to_dir, to, flags); });
}
// Judged by the existing file's name; the new name is not looked at.
int link(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return judged(judge_at(CallKind::link, from_dir, from), [&] { return raw_linkat(from_dir, from, to_dir, to, flags); });
}
// Removing a folder with AT_REMOVEDIR counts as an unlink too.
int unlink(int dir, const char* path, int flags) {
  return judged(judge_at(CallKind::unlink, dir, path), [&] { return raw_unlinkat(dir, path, flags); });
}
// remove(3): a file, or else an empty folder.
int remove(const char* path) {
  // One verdict covers both attempts below, so removing a folder counts once.
  return judged(judge_path(CallKind::unlink, path), [&] {
    const int done = raw_unlinkat(AT_FDCWD, path, 0);
    // Linux answers EISDIR when unlink meets a folder; other errors go back as they are.
    return done != 0 && errno == EISDIR ? raw_unlinkat(AT_FDCWD, path, AT_REMOVEDIR) : done;
  });
}
int mkdir(int dir, const char* path, mode_t mode) {
  return judged(judge_at(CallKind::mkdir, dir, path), [&] { return raw_mkdirat(dir, path, mode); });
}
int fstat(int fd, struct stat* st) {
  return judged(judge_fd(CallKind::fstat, fd), [&] { return raw_fstat(fd, st); });
}

}  // namespace c_library

// There is no default case, so a compiler that warns of unhandled enumerators points here when a
// kind is added.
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
    case CallKind::link:
      return "link";
    case CallKind::unlink:
      return "unlink";
    case CallKind::fstat:
      return "fstat";
    case CallKind::mkdir:
      return "mkdir";
  }
  return "?";
}

// A label for messages, not a usable path: several roles cover more than one file.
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
  // glibc answers null for a number it has no name for; the number itself is shown then.
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// For example "write #3 of till.db-wal ENOSPC once", or with after_done and from_then_on "rename
// #1 of restore files done, then EIO from then on".
std::string SyscallFault::text() const {
  return std::string(kind_text(kind)) + " #" + std::to_string(nth) + " of " + std::string(role_text(role)) + " " +
         (after_done ? "done, then " : "") + failure_text(error) + (from_then_on ? " from then on" : " once");
}

// Works in a fixed order: state first, then the table, then the flag, so no call is judged against
// a half-made set-up.
SyscallFaults::SyscallFaults(const fs::path& data_dir) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    EXPECT_TRUE(s.root.empty()) << "one folder watched at a time";
    // The links in /proc/self/fd show resolved paths, so symlinks in the root are resolved as
    // well; otherwise a folder reached through one would match no descriptor.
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
  take_over(vfs, "fstat", engine_own.fstat, engine_fstat);
  take_over(vfs, "unlink", engine_own.unlink, engine_unlink);
  take_over(vfs, "mkdir", engine_own.mkdir, engine_mkdir);
  // The release pairs with the acquire loads in the judge functions: a thread that sees the flag
  // also sees the root and the kept table entries.
  watching.store(true, std::memory_order_release);
}

// Undoes the constructor in reverse: judging stops before the table is given back, and the root is
// cleared last, which lets another folder be watched. The constructor clears the counts, so they
// need no clearing here.
SyscallFaults::~SyscallFaults() {
  watching.store(false, std::memory_order_release);
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  give_back(vfs, "open", engine_own.open);
  give_back(vfs, "pread", engine_own.pread);
  give_back(vfs, "pwrite", engine_own.pwrite);
  give_back(vfs, "ftruncate", engine_own.ftruncate);
  give_back(vfs, "fstat", engine_own.fstat);
  give_back(vfs, "unlink", engine_own.unlink);
  give_back(vfs, "mkdir", engine_own.mkdir);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.root.clear();
  s.fault.reset();
}

// An armed fault measures nth by these counts, so it starts over too: with nth 5 and three calls
// made, the fifth call after this one fails.
void SyscallFaults::restart_count() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.counts.clear();
}

// Answers a copy taken under the lock; calls made later do not change it.
CallCounts SyscallFaults::counts() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.counts;
}

// The expectations only report a fault that makes no sense; it is armed all the same. Arming
// replaces an earlier fault and clears what failed() and spun() answer.
void SyscallFaults::arm(const SyscallFault& fault) {
  const bool moves_bytes = fault.kind == CallKind::read || fault.kind == CallKind::write;
  EXPECT_TRUE(fault.error != 0 || moves_bytes) << "only a read or a write answers 0 bytes: " << fault.text();
  EXPECT_TRUE(fault.error != 0 || !fault.after_done) << "a call that is done answers an error: " << fault.text();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.counts.clear();
  s.fault = fault;
  s.failed = 0;
  s.spun = false;
}

// Leaves the number of failures and the spun mark, so a test can still read them afterwards.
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

// A counter rather than a flag, so that pauses may overlap. It holds for the whole process, other
// threads' calls included.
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

// The mode argument is there only when a file may be created, and reading it otherwise is
// undefined. O_TMPFILE is made of several bits, one shared with O_DIRECTORY, so the whole mask is
// compared.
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
// SQLite's flushes arrive here by name and not through its table, so no mark is up and they are
// judged like the till's own.
int fsync(int fd) { return testing_support::c_library::fsync(fd, false); }
int fdatasync(int fd) { return testing_support::c_library::fsync(fd, true); }
// The form without folder descriptors: AT_FDCWD for both sides and no flags give the same meaning.
int rename(const char* from, const char* to) { return testing_support::c_library::rename(AT_FDCWD, from, AT_FDCWD, to, 0); }
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  return testing_support::c_library::rename(from_dir, from, to_dir, to, flags);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return testing_support::c_library::rename(from_dir, from, to_dir, to, 0);
}
int link(const char* from, const char* to) { return testing_support::c_library::link(AT_FDCWD, from, AT_FDCWD, to, 0); }
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return testing_support::c_library::link(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) { return testing_support::c_library::unlink(AT_FDCWD, path, 0); }
int unlinkat(int dir, const char* path, int flags) { return testing_support::c_library::unlink(dir, path, flags); }
int remove(const char* path) { return testing_support::c_library::remove(path); }
int mkdir(const char* path, mode_t mode) { return testing_support::c_library::mkdir(AT_FDCWD, path, mode); }
int mkdirat(int dir, const char* path, mode_t mode) { return testing_support::c_library::mkdir(dir, path, mode); }
int fstat(int fd, struct stat* st) { return testing_support::c_library::fstat(fd, st); }
// The cast relies on both structures having one layout, as they do in glibc on 64-bit Linux.
int fstat64(int fd, struct stat64* st) {
  return testing_support::c_library::fstat(fd, reinterpret_cast<struct stat*>(st));
}

}  // extern "C"
