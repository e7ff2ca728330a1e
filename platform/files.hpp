#pragma once
// Small file helpers over POSIX calls, for writes that must survive a power cut.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/io_error.hpp"

namespace platform::files {

namespace fs = std::filesystem;

// open(2), tried again while a signal interrupts it (a file on a network or FUSE mount, a FIFO): the descriptor,
// or -1 with errno set.
int open_file(const fs::path& path, int flags, unsigned mode = 0);

// The whole content of a file; nullopt when it does not exist.
std::expected<std::optional<std::vector<std::uint8_t>>, IoError> read_file(const fs::path& path);

// Creates or truncates the file, writes all bytes, flushes them to the disk and closes it.
std::expected<void, IoError> write_file_flushed(const fs::path& path, std::span<const std::uint8_t> bytes);

// The same for a file that must not be there yet (EEXIST when anything, even a link, has the name).
std::expected<void, IoError> write_new_file_flushed(const fs::path& path, std::span<const std::uint8_t> bytes);

// Writes the bytes to `temp`, flushes them, renames it over `path` and flushes the folder: after a power cut the
// file is the old one or the new one, never a part of either. The temporary file stays after a failure.
std::expected<void, IoError> write_file_replacing(const fs::path& path, const fs::path& temp,
                                                  std::span<const std::uint8_t> bytes);

// Writes the bytes over an existing file of exactly their size and flushes its content only. The size and the
// folder entry stay as they were, so no file-system metadata waits on the flush. False, with nothing
// written, when the file is missing or has another size.
std::expected<bool, IoError> overwrite_flushed(const fs::path& path, std::span<const std::uint8_t> bytes);

// Flushes an existing file's content to the disk.
std::expected<void, IoError> flush_file(const fs::path& path);

// Copies a file's bytes over `to` (created or truncated, with the source's permission bits) and flushes them to
// the disk. A link at either name is not followed (ELOOP), and a source that is no regular file is refused. Every
// byte is written or it fails: a disk that fills up answers ENOSPC, never a shorter copy; a source whose size
// changed while it was read answers source_changed(), and a read that gives nothing before the end of a source
// whose size stayed is the disk's failure (EIO).
std::expected<void, IoError> copy_file_flushed(const fs::path& from, const fs::path& to);

// The failure of a copy whose source changed size while it was read: the source's doing, not the disk's.
std::error_code source_changed();

// Flushes a folder's entries (after a rename or create) to the disk.
std::expected<void, IoError> flush_folder(const fs::path& folder);

// Renames over the target, replacing it, then flushes the target's folder.
std::expected<void, IoError> rename_replacing(const fs::path& from, const fs::path& to);

// The same without flushing the folder: for files whose loss after a power cut is harmless.
std::expected<void, IoError> rename_over(const fs::path& from, const fs::path& to);

// Renames only when nothing has the target's name; a taken name fails with EEXIST and changes nothing.
std::expected<void, IoError> rename_no_replace(const fs::path& from, const fs::path& to);

}  // namespace platform::files
