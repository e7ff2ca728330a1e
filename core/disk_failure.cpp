#include "core/disk_failure.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace errors {

namespace {

namespace fs = std::filesystem;

enum class Disk { not_at_fault, full, failing };

int errno_of(const platform::IoError& error) {
  const auto& category = error.code.category();
  return category == std::system_category() || category == std::generic_category() ? error.code.value() : 0;
}

// By the system's error; 0 (unknown) says nothing.
Disk disk_by_errno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return Disk::full;
    case EIO:
    case EROFS:
      return Disk::failing;
    default:
      return Disk::not_at_fault;
  }
}

Disk disk_of(const db::DbError& error) {
  if (const auto* io = error.get<db::dberr::Io>()) return disk_by_errno(errno_of(io->error));
  const auto* engine = error.get<db::dberr::Sqlite>();
  if (engine == nullptr) return Disk::not_at_fault;
  switch (engine->code) {
    case SQLITE_FULL:
      return Disk::full;
    case SQLITE_IOERR: {
      // Memory and file handles are not the disk's, whatever the engine files them under.
      const int err = engine->system_errno;
      if (engine->extended_code == SQLITE_IOERR_NOMEM || err == ENOMEM || err == EMFILE || err == ENFILE)
        return Disk::not_at_fault;
      const Disk by_errno = disk_by_errno(err);
      return by_errno == Disk::not_at_fault ? Disk::failing : by_errno;
    }
    case SQLITE_CANTOPEN:
      // Most often a path or a permission; only these say the disk could not create or read the file.
      return disk_by_errno(engine->system_errno);
    default:
      return Disk::not_at_fault;
  }
}

std::optional<PosError> as_pos_error(Disk disk, int err, const std::string& message, const fs::path& folder,
                                     const FreeDiskBytes& free_disk_bytes) {
  if (disk == Disk::not_at_fault) return std::nullopt;
  const std::optional<std::uint64_t> free = free_disk_bytes ? free_disk_bytes(folder) : std::nullopt;
  if (disk == Disk::full || free == std::uint64_t{0}) return PosError{kinds::DiskFull{free.value_or(0)}};
  std::string detail = folder.string() + ": " + message;
  if (err != 0) detail += std::string(" (") + std::strerror(err) + ")";
  return PosError{kinds::Io{std::move(detail)}};
}

}  // namespace

std::optional<PosError> disk_failure(const db::DbError& error, const fs::path& folder,
                                     const FreeDiskBytes& free_disk_bytes) {
  int err = 0;
  if (const auto* engine = error.get<db::dberr::Sqlite>()) err = engine->system_errno;
  // The Io message already carries the system's text.
  return as_pos_error(disk_of(error), err, error.message(), folder, free_disk_bytes);
}

std::optional<PosError> disk_failure(const platform::IoError& error, const fs::path& folder,
                                     const FreeDiskBytes& free_disk_bytes) {
  return as_pos_error(disk_by_errno(errno_of(error)), 0, error.message(), folder, free_disk_bytes);
}

PosError open_failure(db::DbError error, const fs::path& folder, const FreeDiskBytes& free_disk_bytes) {
  if (auto disk = disk_failure(error, folder, free_disk_bytes)) return std::move(*disk);
  return PosError::from_db_error(std::move(error));
}

PosError open_failure(platform::IoError error, const fs::path& folder, const FreeDiskBytes& free_disk_bytes) {
  return file_failure(error, folder, free_disk_bytes);
}

PosError file_failure(const platform::IoError& error, const fs::path& file, const FreeDiskBytes& free_disk_bytes) {
  if (auto disk = disk_failure(error, file, free_disk_bytes)) return std::move(*disk);
  return PosError{kinds::Io{file.string() + ": " + error.message()}};
}

}  // namespace errors
