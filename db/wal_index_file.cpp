#include "db/wal_index_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>

#include <cerrno>
#include <mutex>

namespace db {

namespace {

using MapCall = void* (*)(void*, size_t, int, int, int, off_t);

MapCall engine_map = nullptr;  // the engine's own mmap; set once, before the first connection

// The engine grows the index by writing one byte at the end of each 4 KiB page, then maps it shared. Where a
// block is smaller than a page (ext4 gives 1 KiB blocks below 512 MiB) the rest of every page stays a hole,
// which the first store into the page must allocate: on a full disk the kernel answers that with SIGBUS.
// Allocating the mapped range first makes a full disk fail here, as an error the open reports.
void* map_allocated(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if ((protection & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0) {
    // Mode 0 only fills holes: what the file holds stays as it is for every process that has it mapped.
    int rc = 0;
    do {
      rc = ::fallocate(fd, 0, offset, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    // A file system that cannot allocate ahead is left to the engine's own way.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return MAP_FAILED;
  }
  return engine_map(address, length, protection, flags, fd, offset);
}

}  // namespace

void allocate_wal_index_before_mapping() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Every unix VFS of the engine makes its system calls through one table.
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    engine_map = reinterpret_cast<MapCall>(vfs->xGetSystemCall(vfs, "mmap"));
    if (engine_map == nullptr) return;
    vfs->xSetSystemCall(vfs, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(map_allocated));
  });
}

}  // namespace db
