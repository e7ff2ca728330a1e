#include "db/failed_calls.hpp"

#include <limits.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace db {

namespace {

// Kept without allocating: the engine calls in from C.
struct Kept {
  bool kept = false;
  int error = 0;
  int code = 0;
  char path[PATH_MAX];
};
thread_local Kept kept_call;
thread_local std::uint64_t log_writes = 0;  // of this thread, that the system took

// A file of the layer: the engine's own file follows it in the same allocation.
struct File {
  sqlite3_file base;
  sqlite3_io_methods methods;
  const char* path;  // the engine keeps the name it opened the file with until it closes it
  bool log;          // a store's write-ahead log
  sqlite3_file* real;
};

constexpr std::size_t kHead = (sizeof(File) + 7) & ~std::size_t{7};

File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return of(file).real; }

// The failures that say something of the file: a read past its end is the engine's way of reading, and a lock
// another connection holds is waited out.
bool worth_keeping(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) return false;
  const int primary = rc & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN ||
         primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_NOMEM;
}

void keep(const char* path, int rc, int error) {
  if (kept_call.kept || !worth_keeping(rc)) return;
  kept_call.kept = true;
  kept_call.error = error;
  kept_call.code = rc;
  std::strncpy(kept_call.path, path != nullptr ? path : "", sizeof kept_call.path - 1);
  kept_call.path[sizeof kept_call.path - 1] = '\0';
}

// Runs one call of the engine's file with errno cleared first, so that what errno holds after a failure is that
// call's: the engine's file stores its own last error only on some of its failures.
template <class F>
int judged(sqlite3_file* file, F&& call) {
  errno = 0;
  const int rc = call(real_of(file));
  if (rc != SQLITE_OK) {
    const int error = errno;
    keep(of(file).path, rc, error);
    errno = error;
  }
  return rc;
}

int file_close(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
}
int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xRead(r, buffer, amount, offset); });
}
int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const int rc = judged(file, [&](sqlite3_file* r) { return r->pMethods->xWrite(r, buffer, amount, offset); });
  if (rc == SQLITE_OK && of(file).log) ++log_writes;
  return rc;
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xTruncate(r, size); });
}
int file_sync(sqlite3_file* file, int flags) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xSync(r, flags); });
}
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xFileSize(r, size); });
}
int file_lock(sqlite3_file* file, int level) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xLock(r, level); });
}
int file_unlock(sqlite3_file* file, int level) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xUnlock(r, level); });
}
int file_reserved(sqlite3_file* file, int* out) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xCheckReservedLock(r, out); });
}
int file_control(sqlite3_file* file, int op, void* arg) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xFileControl(real, op, arg);
}
int file_sector_size(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xSectorSize(real);
}
int file_characteristics(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xDeviceCharacteristics(real);
}
int file_shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xShmMap(r, page, page_size, extend, out); });
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xShmLock(r, offset, n, flags); });
}
void file_shm_barrier(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  real->pMethods->xShmBarrier(real);
}
int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xShmUnmap(real, delete_flag);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return judged(file, [&](sqlite3_file* r) { return r->pMethods->xFetch(r, offset, amount, out); });
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xUnfetch(real, offset, p);
}

constexpr sqlite3_io_methods kMethods = {
    3,          file_close,       file_read,        file_write,       file_truncate,        file_sync,
    file_size,  file_lock,        file_unlock,      file_reserved,    file_control,         file_sector_size,
    file_characteristics,         file_shm_map,     file_shm_lock,    file_shm_barrier,     file_shm_unmap,
    file_fetch, file_unfetch,
};

// One layer over one of the engine's own. Its functions go by the layer's own record of what it lies over, not by
// the object they are called with: a test's layer over this one copies it and calls these with its own.
template <int N>
struct Layer {
  static inline sqlite3_vfs* under = nullptr;
  static inline sqlite3_vfs vfs{};

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    File& f = of(file);
    f.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHead);
    f.real->pMethods = nullptr;
    f.path = name;
    f.log = (flags & SQLITE_OPEN_WAL) != 0;
    errno = 0;
    const int rc = under->xOpen(under, name, f.real, flags, out_flags);
    const int error = errno;
    if (rc != SQLITE_OK) keep(name, rc, error);
    if (f.real->pMethods == nullptr) {
      file->pMethods = nullptr;
    } else {
      f.methods = kMethods;
      // The engine asks for what the file below can do by the methods' version.
      f.methods.iVersion = f.real->pMethods->iVersion < 3 ? f.real->pMethods->iVersion : 3;
      file->pMethods = &f.methods;
    }
    errno = error;
    return rc;
  }

  static void put_over(const char* name, const char* over, bool as_default) {
    under = sqlite3_vfs_find(over);
    if (under == nullptr) return;
    vfs = *under;
    vfs.zName = name;
    vfs.pNext = nullptr;
    vfs.szOsFile = static_cast<int>(kHead) + under->szOsFile;
    vfs.xOpen = open;
    sqlite3_vfs_register(&vfs, as_default ? 1 : 0);
  }
};

}  // namespace

void keep_failed_calls() {
  static std::once_flag once;
  std::call_once(once, [] {
    Layer<0>::put_over(kStoreFiles, "unix-excl", false);
    Layer<1>::put_over("vorlek", "unix", true);
  });
}

void forget_failed_call() { kept_call.kept = false; }

std::uint64_t log_writes_taken() { return log_writes; }

std::optional<FailedCall> failed_call() {
  if (!kept_call.kept) return std::nullopt;
  return FailedCall{kept_call.path, kept_call.error, kept_call.code};
}

}  // namespace db
