#pragma once
// The picture folder of one opened device: file names made from the digest of each picture's address,
// saving within a size budget, pruning, and the addresses that failed lately. The picture pass calls the
// folder-changing operations under the device gate; nothing here takes it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/poison_mutex.hpp"
#include "sync/image_error.hpp"

namespace images {

// A failed picture is not tried again for 15 minutes.
inline constexpr std::int64_t kRetryDelayMs = 900'000;

struct PictureStore {
  // The store of a device being opened, with the pass's standard settings.
  explicit PictureStore(std::filesystem::path folder);
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  std::filesystem::path folder;
  std::chrono::nanoseconds progress_interval = std::chrono::seconds(1);  // pending changes announced after
  std::uint64_t folder_budget = 209'715'200;                            // most bytes after a save
  unsigned max_threads = 4;                                              // picture threads of one pass
  unsigned progress_batch = 20;                                          // pending changes announced at once
  guarded::PoisonMutex folder_lock;  // held while a picture is saved into the folder

  // The address is not tried again before now + kRetryDelayMs. Nothing is kept once the lock is poisoned.
  void note_failure(std::string_view address, std::int64_t now_ms);
  // The time before which the address is not tried again; none when unknown or the lock is poisoned.
  std::optional<std::int64_t> retry_time(std::string_view address);
  void forget_failure(std::string_view address);
  // Drops the failures of addresses that are not in the set.
  void keep_failures_of(const std::set<std::string>& addresses);

 private:
  friend struct PictureStoreTestAccess;

  guarded::PoisonMutex failures_mutex_;  // guards failures_
  std::map<std::string, std::int64_t, std::less<>> failures_;
};

// 64 lower-case hex digits: SHA-256 of the text's UTF-8 bytes once surrounding Unicode white space is trimmed.
// The stem of every picture file.
std::string digest_hex(std::string_view text);

// <folder>/<digest>.tile-640.<extension>: the only name a save writes.
std::filesystem::path tile_path(const std::filesystem::path& folder, std::string_view digest,
                                std::string_view extension);

// Every name a picture of the digest may have in the folder: each of the three forms for each of the five
// extensions.
std::vector<std::filesystem::path> copy_paths(const PictureStore& store, std::string_view digest);

// Bytes held by the files directly in the folder; a missing folder holds 0.
std::expected<std::uint64_t, ImageError> folder_size(const PictureStore& store);

// Deletes every file whose stem is not the digest of a wanted address, and every unfinished save. Stops at
// the first file it cannot delete. Answers the number deleted.
std::expected<std::size_t, ImageError> prune_folder(const PictureStore& store,
                                                    const std::set<std::string>& wanted);

// Deletes the files in order; ones already gone are not counted.
std::expected<std::size_t, ImageError> remove_files(const std::vector<std::filesystem::path>& paths);

// Writes the picture as the address's tile file in place of its older copies, if the folder stays
// within its budget.
std::expected<void, ImageError> save_picture(PictureStore& store, std::string_view address, const Picture& picture);

}  // namespace images
