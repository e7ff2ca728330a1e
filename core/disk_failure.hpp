#pragma once
// What a store failure says of the store and of its disk. Only a store whose pages were read and found unsound,
// with no system call failing behind the finding, is damaged: a full or failing disk, another program holding
// the store and the engine's own limits are failures of their own, which setting the store aside for a backup
// would not mend.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/host.hpp"
#include "db/error.hpp"
#include "platform/io_error.hpp"

namespace errors {

using FreeDiskBytes = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

enum class StoreFault {
  none,       // the engine's own refusal or limit: no memory, too many open files, a statement it refused ...
  unsound,    // the store's pages were read and what was read is unsound
  busy,       // another program, or another connection, holds the store
  disk_full,  // no space, no inode, over the quota
  disk,       // a system call on the store's files failed otherwise, or the file or its folder cannot be written
  denied,     // the system refuses the file or its folder to the till's user (EACCES, EPERM)
};
StoreFault fault_of(const db::DbError& error);

// "<file>: <what failed> (<the system's text>)": the file the failure names, else `where`; a read the disk
// refused is told as the I/O error it was.
std::string failure_detail(const db::DbError& error, const std::filesystem::path& where);

// disk_full when the disk of `folder` is full (the engine or the system says so, or no byte is free),
// access_denied naming the file refused to the till's user and who owns it, io naming the file and the system's
// text when the disk failed otherwise; none for a failure that is not the disk's.
std::optional<PosError> disk_failure(const db::DbError& error, const std::filesystem::path& folder,
                                     const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);
std::optional<PosError> disk_failure(const platform::IoError& error, const std::filesystem::path& folder,
                                     const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);

// A store failure while a device opens, its claims about the store already read again (db::read_again):
// database_damaged (what was found kept as its detail) only for a store proven unsound, the disk's failure as
// above, database_busy while another program holds the store, otherwise PosError::from_db_error (the engine's own
// error as it stands).
PosError open_failure(db::DbError error, const std::filesystem::path& folder,
                      const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);
// A file failure while a device opens: file_failure naming the folder.
PosError open_failure(platform::IoError error, const std::filesystem::path& folder,
                      const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);

// access_denied for `path` (a file, or the folder it would be made in when it is not there) refused with `err`.
PosError access_denied(const std::filesystem::path& path, int err);

// A file of the till that could not be read or written: the disk's failure, otherwise io; both name the file.
PosError file_failure(const platform::IoError& error, const std::filesystem::path& file,
                      const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);

}  // namespace errors
