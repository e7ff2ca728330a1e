#include "core/disk_failure.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace errors {

namespace {

namespace fs = std::filesystem;

int errno_of(const platform::IoError& error) {
  const auto& category = error.code.category();
  return category == std::system_category() || category == std::generic_category() ? error.code.value() : 0;
}

bool no_room(int err) { return err == ENOSPC || err == EDQUOT; }
// Memory and file handles are the process's limits, not the disk's, whatever call met them.
bool process_limit(int err) { return err == ENOMEM || err == EMFILE || err == ENFILE; }

StoreFault by_errno(int err) {
  if (err == 0 || process_limit(err)) return StoreFault::none;
  return no_room(err) ? StoreFault::disk_full : StoreFault::disk;
}

std::optional<PosError> as_disk_failure(StoreFault fault, std::string detail, const fs::path& folder,
                                        const FreeDiskBytes& free_disk_bytes) {
  if (fault != StoreFault::disk_full && fault != StoreFault::disk) return std::nullopt;
  const std::optional<std::uint64_t> free = free_disk_bytes ? free_disk_bytes(folder) : std::nullopt;
  if (fault == StoreFault::disk_full || free == std::uint64_t{0}) return PosError{kinds::DiskFull{free.value_or(0), std::nullopt}};
  return PosError{kinds::Io{std::move(detail)}};
}

}  // namespace

StoreFault fault_of(const db::DbError& error) {
  if (error.is<db::dberr::IntegrityFailed>()) return StoreFault::unsound;
  if (const auto* io = error.get<db::dberr::Io>()) return by_errno(errno_of(io->error));
  const auto* engine = error.get<db::dberr::Sqlite>();
  if (engine == nullptr) return StoreFault::none;
  const int err = engine->system_errno;
  switch (engine->code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreFault::busy;
    case SQLITE_FULL:
      return StoreFault::disk_full;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      if (engine->extended_code == SQLITE_IOERR_NOMEM || process_limit(err)) return StoreFault::none;
      return no_room(err) ? StoreFault::disk_full : StoreFault::disk;
    case SQLITE_READONLY:
      // Plain, without a system error, it is the connection's own refusal to change anything.
      if (engine->extended_code == SQLITE_READONLY && err == 0) return StoreFault::none;
      return no_room(err) ? StoreFault::disk_full : StoreFault::disk;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      // What was read is unsound unless a system call failed behind it: the engine takes a page the disk would
      // not give for a malformed one.
      return err == 0 ? StoreFault::unsound : by_errno(err);
    default:
      return StoreFault::none;
  }
}

std::string failure_detail(const db::DbError& error, const fs::path& where) {
  const auto* engine = error.get<db::dberr::Sqlite>();
  const std::string file = engine != nullptr && !engine->file.empty() ? engine->file : where.string();
  std::string detail = file.empty() ? "" : file + ": ";
  // A page the disk would not give is no malformed page, whatever the engine calls it.
  const bool refused_read =
      engine != nullptr && engine->system_errno != 0 && (engine->code == SQLITE_CORRUPT || engine->code == SQLITE_NOTADB);
  detail += refused_read ? std::string("sqlite: ") + sqlite3_errstr(SQLITE_IOERR) : error.message();
  // The Io message already carries the system's text.
  if (engine != nullptr && engine->system_errno != 0)
    detail += std::string(" (") + std::strerror(engine->system_errno) + ")";
  return detail;
}

std::optional<PosError> disk_failure(const db::DbError& error, const fs::path& folder,
                                     const FreeDiskBytes& free_disk_bytes) {
  return as_disk_failure(fault_of(error), failure_detail(error, folder), folder, free_disk_bytes);
}

std::optional<PosError> disk_failure(const platform::IoError& error, const fs::path& folder,
                                     const FreeDiskBytes& free_disk_bytes) {
  return as_disk_failure(by_errno(errno_of(error)), folder.string() + ": " + error.message(), folder,
                         free_disk_bytes);
}

PosError open_failure(db::DbError error, const fs::path& folder, const FreeDiskBytes& free_disk_bytes) {
  switch (fault_of(error)) {
    case StoreFault::unsound:
      return PosError{kinds::DatabaseDamaged{error.message()}};
    case StoreFault::busy:
      return PosError{kinds::DatabaseBusy{}};
    case StoreFault::none:
      return from_db_error_read_again(std::move(error));
    case StoreFault::disk_full:
    case StoreFault::disk:
      break;
  }
  return *disk_failure(error, folder, free_disk_bytes);
}

PosError open_failure(platform::IoError error, const fs::path& folder, const FreeDiskBytes& free_disk_bytes) {
  return file_failure(error, folder, free_disk_bytes);
}

PosError file_failure(const platform::IoError& error, const fs::path& file, const FreeDiskBytes& free_disk_bytes) {
  if (auto disk = disk_failure(error, file, free_disk_bytes)) return std::move(*disk);
  return PosError{kinds::Io{file.string() + ": " + error.message()}};
}

}  // namespace errors
