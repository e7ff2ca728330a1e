/*
 * Wraps POSIX file calls so that a write counts as done only after its bytes were flushed. The
 * writers share one path: open_file, write_all through short and interrupted writes, fsync, and
 * then an explicit close whose failure is reported too. Replacing a file adds a rename and a flush
 * of the folder, in that order, so that the new name does not reach the disk ahead of the content.
 * Failures come back as IoError, built from errno or, where the system gave no error, from a text
 * made here.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace platform::files {
namespace {

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up the descriptor before closing it, so the destructor does not close the same number
  // again; by then another thread might have been given it. The result matters because some file
  // systems report a failed write only at close.
  std::expected<void, IoError> close() {
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }
};

// The flags come from the caller because a folder cannot be opened for writing, while flush_file
// asks for read and write.
std::expected<void, IoError> fsync_path(const fs::path& path, int flags) {
  Fd f{open_file(path, flags | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (::fsync(f.fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return f.close();
}

// A write that wrote nothing and gave no error would be tried again for ever; it is the disk's failure, for the
// disk did not say it is full.
IoError wrote_nothing() {
  return IoError{std::make_error_code(std::errc::io_error), "a write wrote no bytes and gave no error"};
}

IoError read_nothing(std::uint64_t at, off_t size) {
  return IoError{std::make_error_code(std::errc::io_error), "a read gave no bytes at byte " + std::to_string(at) +
                                                                " of " + std::to_string(size) + " and no error"};
}

// Writes every byte, through interrupted and short writes.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(wrote_nothing());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

class FilesCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "files"; }
  std::string message(int) const override { return "the file changed while it was copied"; }
};

}  // namespace

// The mode has an effect only when the flags create a file, and the umask still narrows it.
int open_file(const fs::path& path, int flags, unsigned mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

std::error_code source_changed() {
  // Error codes compare their category by address, so there must be one instance for the whole
  // process. The value is 1 because 0 would read as success.
  static const FilesCategory category;
  return std::error_code(1, category);
}

// Reads until the end instead of trusting a size, which also suits files that report a size of 0,
// such as those under /proc. An existing empty file gives an empty vector, and a missing one gives
// nullopt.
std::expected<std::optional<std::vector<std::uint8_t>>, IoError> read_file(const fs::path& path) {
  Fd f{open_file(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>{};
    return std::unexpected(IoError::from_errno(errno));
  }
  std::vector<std::uint8_t> out;
  std::uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

// O_TRUNC drops the old content before the first new byte is written, so a failure leaves the file
// empty or partial. Where the old content must survive, use write_file_replacing. Mode 0600
// applies only to a file created here.
std::expected<void, IoError> write_file_flushed(const fs::path& path, std::span<const std::uint8_t> bytes) {
  Fd f{open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (auto written = write_all(f.fd, bytes); !written) return written;
  if (::fsync(f.fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return f.close();
}

std::expected<void, IoError> write_new_file_flushed(const fs::path& path, std::span<const std::uint8_t> bytes) {
  Fd f{open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (auto written = write_all(f.fd, bytes); !written) return written;
  if (::fsync(f.fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return f.close();
}

std::expected<void, IoError> write_file_replacing(const fs::path& path, const fs::path& temp,
                                                  std::span<const std::uint8_t> bytes) {
  // The temporary file is flushed before the rename; in the other order a power cut could leave
  // the final name on unfinished content.
  if (auto written = write_file_flushed(temp, bytes); !written) return written;
  return rename_replacing(temp, path);
}

std::expected<bool, IoError> overwrite_flushed(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Neither O_CREAT nor O_TRUNC: a missing file must stay missing, and the size must not change
  // even for a moment.
  Fd f{open_file(path, O_WRONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::from_errno(errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  // Checked on the open descriptor before the first write, so a refusal leaves the file untouched.
  // A caller that gets false has to write the file another way.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(f.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(wrote_nothing());
    done += static_cast<std::size_t>(n);
  }
  // fdatasync leaves out metadata that is not needed to read the data back, such as the
  // modification time. With the size unchanged, the content is all there is to wait for.
  if (::fdatasync(f.fd) != 0) return std::unexpected(IoError::from_errno(errno));
  if (auto closed = f.close(); !closed) return std::unexpected(closed.error());
  return true;
}

std::expected<void, IoError> flush_file(const fs::path& path) { return fsync_path(path, O_RDWR); }

std::expected<void, IoError> copy_file_flushed(const fs::path& from, const fs::path& to) {
  // Neither name is followed through a link; a pipe at the source is refused rather than waited on.
  Fd in{open_file(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (in.fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_errno(EINVAL));
  // Opened only after the source passed its checks, since O_TRUNC would already have emptied the
  // target of a copy that is then refused.
  Fd out{open_file(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777)};
  if (out.fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::vector<std::uint8_t> buf(std::size_t{1} << 16);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(in.fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) {
      // Nothing read before the end the file had: it was cut short meanwhile, or the disk gave nothing of what it
      // still holds.
      if (copied < static_cast<std::uint64_t>(st.st_size)) {
        // With 100 bytes expected and 60 copied, a size that is still 100 means the disk withheld
        // data and gives EIO. A size that is now 60 leaves the loop, and the count check below
        // reports source_changed().
        struct stat now {};
        if (::fstat(in.fd, &now) != 0) return std::unexpected(IoError::from_errno(errno));
        if (now.st_size == st.st_size) return std::unexpected(read_nothing(copied, st.st_size));
      }
      break;
    }
    if (auto written = write_all(out.fd, std::span(buf).first(static_cast<std::size_t>(got))); !written)
      return written;
    copied += static_cast<std::uint64_t>(got);
  }
  // A source that shrank while it was read would give a short copy, one that grew a copy of no one moment.
  if (copied != static_cast<std::uint64_t>(st.st_size)) return std::unexpected(IoError::from_code(source_changed()));
  if (::fsync(out.fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return out.close();
}

std::expected<void, IoError> flush_folder(const fs::path& folder) {
  // The parent path of a bare name such as "a.txt" is empty, which open would reject; the entry is
  // then in the current folder.
  return fsync_path(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

std::expected<void, IoError> rename_over(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // File systems without the flag: a hard link cannot replace either.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(IoError::from_errno(errno));
  // Link and unlink are two steps: if the unlink fails, the file has both names and the caller
  // gets the error.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  if (::unlink(from.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> rename_replacing(const fs::path& from, const fs::path& to) {
  // When the rename works and the flush fails, the caller gets an error although the new file is
  // already in place.
  if (auto renamed = rename_over(from, to); !renamed) return renamed;
  return flush_folder(to.parent_path());
}

}  // namespace platform::files
