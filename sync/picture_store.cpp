/*
 * Keeps pictures as files named by a digest of their address, so finding, replacing or pruning
 * them needs no index. A save holds folder_lock while it measures the folder, checks the budget,
 * writes a ".part" file, renames it into place and then deletes older copies of the same address.
 * The size sum and the pruning share one folder walk and take no lock themselves. Failed addresses
 * live only in memory, under a mutex of their own.
 */
#include "sync/picture_store.hpp"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "records/utf8_text.hpp"
#include "sync/picture_kinds.hpp"

namespace images {

namespace {

namespace fs = std::filesystem;


// Looks at the entry itself, so a symbolic link does not count as a file even when it points to
// one. A missing path or a failed lookup answers false as well.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Runs each(entry) for the entries of the folder; a missing folder has none. The first failure to list or
// to read an entry, or one that each() answers, ends the walk.
template <class Each>
std::expected<void, ImageError> each_entry(const fs::path& folder, Each&& each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  // A failed increment sets ec, which ends the loop here and is reported after it.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (auto done = each(*it, status); !done) return done;
  }
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

}  // namespace

PictureStore::PictureStore(fs::path folder) : folder(std::move(folder)) {}

void PictureStore::note_failure(std::string_view address, std::int64_t now_ms) {
  auto guard = failures_mutex_.lock();
  if (!guard) return;
  // A repeated failure replaces the earlier time, so the wait starts afresh: a failure at
  // 1'000'000 ms gives 1'900'000.
  failures_.insert_or_assign(std::string(address), now_ms + kRetryDelayMs);
}

std::optional<std::int64_t> PictureStore::retry_time(std::string_view address) {
  auto guard = failures_mutex_.lock();
  if (!guard) return std::nullopt;
  const auto found = failures_.find(address);
  if (found == failures_.end()) return std::nullopt;
  // The time may already have passed, because entries do not expire by themselves; the caller
  // compares it with its own clock.
  return found->second;
}

void PictureStore::forget_failure(std::string_view address) {
  auto guard = failures_mutex_.lock();
  if (!guard) return;
  if (const auto found = failures_.find(address); found != failures_.end()) failures_.erase(found);
}

void PictureStore::keep_failures_of(const std::set<std::string>& addresses) {
  auto guard = failures_mutex_.lock();
  if (!guard) return;
  std::erase_if(failures_, [&](const auto& entry) { return !addresses.contains(entry.first); });
}

std::string digest_hex(std::string_view text) {
  // An address with stray white space around it gets the same digest, and so the same files, as
  // the bare one.
  const std::string_view trimmed = utf8::trim(text);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 of an in-memory text only fails when OpenSSL cannot allocate, which ends the process anyway.
  if (EVP_Digest(trimmed.data(), trimmed.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != 32)
    std::abort();
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f".
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0f]);
  }
  return out;
}

fs::path tile_path(const fs::path& folder, std::string_view digest, std::string_view extension) {
  return folder / (std::string(digest) + ".tile-640." + std::string(extension));
}

std::vector<fs::path> copy_paths(const PictureStore& store, std::string_view digest) {
  std::vector<fs::path> paths;
  paths.reserve(PICTURE_KINDS.size() * 3);
  const std::string stem(digest);
  for (std::string_view extension : PICTURE_KINDS) {
    const std::string ext(extension);
    paths.push_back(tile_path(store.folder, digest, extension));
    paths.push_back(store.folder / (stem + "." + ext));
    paths.push_back(store.folder / (stem + ".tile." + ext));
  }
  return paths;
}

std::expected<std::uint64_t, ImageError> folder_size(const PictureStore& store) {
  std::uint64_t total = 0;
  auto walked = each_entry(store.folder, [&](const fs::directory_entry& entry,
                                             fs::file_status status) -> std::expected<void, ImageError> {
    // Sockets and pipes have no size to count.
    if (!fs::is_regular_file(status)) return {};
    std::error_code ec;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) return std::unexpected(io_error(ec));
    total += size;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return total;
}

std::expected<std::size_t, ImageError> prune_folder(const PictureStore& store, const std::set<std::string>& wanted) {
  std::set<std::string, std::less<>> keep;
  // Digests cannot be turned back into addresses, so the wanted addresses are hashed and compared
  // with the file names.
  for (const auto& address : wanted) keep.insert(digest_hex(address));
  std::size_t deleted = 0;
  auto walked = each_entry(store.folder, [&](const fs::directory_entry& entry,
                                             fs::file_status status) -> std::expected<void, ImageError> {
    if (!fs::is_regular_file(status)) return {};
    const std::string name = entry.path().filename().string();
    // The stem ends at the first dot, which covers all three name forms; a name without a dot is
    // its own stem.
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    // A ".part" file goes even when its address is wanted. Since folder_lock is not taken here,
    // the caller must keep pruning from running alongside a save, whose unfinished file would
    // vanish before the rename.
    if (!name.ends_with(".part") && keep.contains(stem)) return {};
    std::error_code ec;
    // A file that is already gone sets no error, so only a real failure stops the walk.
    if (!fs::remove(entry.path(), ec) && ec) return std::unexpected(io_error(ec));
    ++deleted;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return deleted;
}

std::expected<std::size_t, ImageError> remove_files(const std::vector<fs::path>& paths) {
  std::size_t deleted = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    const bool removed = fs::remove(path, ec);
    // Files removed before the failure stay removed, and their count is not passed on.
    if (ec) return std::unexpected(io_error(ec));
    if (removed) ++deleted;
  }
  return deleted;
}

std::expected<void, ImageError> save_picture(PictureStore& store, std::string_view address, const Picture& picture) {
  auto guard = store.folder_lock.lock();
  if (!guard) return std::unexpected(ImageError{image_error::Save{"the picture folder lock is poisoned", {}}});

  std::error_code ec;
  // A folder that already exists is no error. Only the last level is created, so the parent must
  // exist.
  fs::create_directory(store.folder, ec);
  if (ec) return std::unexpected(io_error(ec));

  const std::string digest = digest_hex(address);
  const std::vector<fs::path> copies = copy_paths(store, digest);
  std::uint64_t replaced = 0;
  for (const auto& path : copies) {
    if (!is_file(path)) continue;
    const std::uintmax_t size = fs::file_size(path, ec);
    // A copy whose size cannot be read counts as 0 here, which makes the budget check stricter,
    // not looser.
    if (!ec) replaced += size;
  }

  auto size = folder_size(store);
  if (!size) return std::unexpected(size.error());
  // The old copies are about to go, so their bytes do not count against the new picture. With
  // 209'000'000 bytes in the folder, 500'000 of them old copies, a picture of 700'000 comes to
  // 209'200'000 and fits the standard budget. The two sizes are read at different moments, so the
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t kept = *size > replaced ? *size - replaced : 0;
  if (kept + picture.bytes.size() > store.folder_budget)
    return std::unexpected(ImageError{image_error::FolderFull{store.folder_budget}});

  const fs::path target = tile_path(store.folder, digest, picture.extension);
  // Written beside the target, so the rename stays within one folder and the final name never
  // shows a half-written picture.
  fs::path part = target;
  part += ".part";
  if (auto written = platform::files::write_file_flushed(part, picture.bytes); !written) {
    fs::remove(part, ec);
    return std::unexpected(io_error(written.error()));
  }
  fs::rename(part, target, ec);
  if (ec) {
    // Taken before the clean-up, because the remove below overwrites ec.
    const auto failure = io_error(ec);
    fs::remove(part, ec);
    return std::unexpected(failure);
  }

  for (const auto& path : copies) {
    // When the old tile had the same extension, the rename has already replaced it, and the target
    // must not be deleted.
    if (path == target || !is_file(path)) continue;
    // The new picture is in place by now, so a leftover copy is logged and the save still
    // succeeds.
    if (!fs::remove(path, ec) && ec)
      SPDLOG_WARN(
          "an older copy of a catalogue picture was not removed; it is removed on the next refresh error={} file={}",
          ec.message(), path.string());
  }
  return {};
}

}  // namespace images
