#pragma once
// Telling a store that failed because its disk is full or failing from a damaged one: a disk failure fails the
// open, and the store is never put aside for a backup because of it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/errors.hpp"
#include "core/host.hpp"
#include "db/error.hpp"
#include "platform/io_error.hpp"

namespace errors {

using FreeDiskBytes = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// disk_full when the disk of `folder` is full (the engine or the system says so, or no byte is free), io
// naming the folder and the failure when the disk failed otherwise; none for a failure that is not the disk's
// (a damaged file, memory, busy, too many open files ...).
std::optional<PosError> disk_failure(const db::DbError& error, const std::filesystem::path& folder,
                                     const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);
std::optional<PosError> disk_failure(const platform::IoError& error, const std::filesystem::path& folder,
                                     const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);

// A store failure while a device opens: the disk's failure as above, otherwise PosError::from_db_error.
PosError open_failure(db::DbError error, const std::filesystem::path& folder,
                      const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);
// A file failure while a device opens: file_failure naming the folder.
PosError open_failure(platform::IoError error, const std::filesystem::path& folder,
                      const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);

// A file of the till that could not be read or written: the disk's failure, otherwise io; both name the file.
PosError file_failure(const platform::IoError& error, const std::filesystem::path& file,
                      const FreeDiskBytes& free_disk_bytes = host::free_disk_bytes);

}  // namespace errors
