#include "core/disk_failure.hpp"

#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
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

bool refused_to_user(int err) { return err == EACCES || err == EPERM; }

// What a system call's error on a file says of it; 0 (no error) only that it failed.
StoreFault of_the_file(int err) {
  if (process_limit(err)) return StoreFault::none;
  if (refused_to_user(err)) return StoreFault::denied;
  return no_room(err) ? StoreFault::disk_full : StoreFault::disk;
}

StoreFault by_errno(int err) { return err == 0 ? StoreFault::none : of_the_file(err); }

// The user's name, or its number where it has none.
std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

std::optional<PosError> as_disk_failure(StoreFault fault, std::string detail, const fs::path& file, int err,
                                        const fs::path& folder, const FreeDiskBytes& free_disk_bytes) {
  if (fault == StoreFault::denied) return access_denied(file, err);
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
      if (engine->extended_code == SQLITE_IOERR_NOMEM) return StoreFault::none;
      return of_the_file(err);
    case SQLITE_READONLY:
      // Plain, without a system error, it is the connection's own refusal to change anything.
      if (engine->extended_code == SQLITE_READONLY && err == 0) return StoreFault::none;
      return of_the_file(err);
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
  const auto* engine = error.get<db::dberr::Sqlite>();
  const fs::path file = engine != nullptr && !engine->file.empty() ? fs::path(engine->file) : folder;
  int err = engine != nullptr ? engine->system_errno : 0;
  if (const auto* io = error.get<db::dberr::Io>()) err = errno_of(io->error);
  return as_disk_failure(fault_of(error), failure_detail(error, folder), file, err, folder, free_disk_bytes);
}

std::optional<PosError> disk_failure(const platform::IoError& error, const fs::path& folder,
                                     const FreeDiskBytes& free_disk_bytes) {
  const int err = errno_of(error);
  return as_disk_failure(by_errno(err), folder.string() + ": " + error.message(), folder, err, folder,
                         free_disk_bytes);
}

PosError access_denied(const fs::path& path, int err) {
  // A file that is not there is refused by its folder: the nearest one above it that is there is the one to give
  // back.
  fs::path at = path;
  struct stat st {};
  bool found = ::stat(at.c_str(), &st) == 0;
  while (!found && at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
    found = ::stat(at.c_str(), &st) == 0;
  }
  if (!found) at = path;
  return PosError{kinds::AccessDenied{at.string(), user_name(::geteuid()), found ? user_name(st.st_uid) : "unknown",
                                      std::strerror(err)}};
}

PosError open_failure(db::DbError error, const fs::path& folder, const FreeDiskBytes& free_disk_bytes) {
  switch (fault_of(error)) {
    case StoreFault::unsound:
      return PosError{kinds::DatabaseDamaged{error.message()}};
    case StoreFault::busy:
      return PosError{kinds::DatabaseBusy{}};
    case StoreFault::none:
      return PosError::from_db_error(std::move(error));
    case StoreFault::disk_full:
    case StoreFault::disk:
    case StoreFault::denied:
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
