/*
 * Finds which pictures the catalogue wants and moves a device's picture folder aside and back
 * around a sign-out. Keeping renames the whole folder to one named by the tenant key, and
 * restoring moves its files back one by one for the same key. Pruning reads the time noted when
 * they were kept. Item lookups join the catalogue's addresses with the files on disk through a
 * hash of the address. Database and file failures are turned into the till's error type at the
 * edges, except where keeping, pruning and forgetting only log them.
 */
#include "till/image_ops.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <span>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/disk_failure.hpp"
#include "core/error_kinds.hpp"
#include "db/device_state.hpp"
#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "db/settings_repo.hpp"
#include "platform/files.hpp"
#include "records/utf8_text.hpp"
#include "sync/picture_folder.hpp"

namespace image_ops {

namespace {

namespace fs = std::filesystem;

// SQLite's trim() without a second argument removes spaces only.
constexpr std::string_view SELECT_WANTED =
    "SELECT uuid, trim(image_url) FROM catalogue_items\n"
    "WHERE is_active = 1 AND image_url IS NOT NULL AND trim(image_url) != ''\n"
    "ORDER BY sort_order, name, uuid";

fs::path kept_folder(const fs::path& data_dir) { return data_dir / "kept-images"; }

// Blank text counts as absent, which lets tenant_for_images go on to its next candidate.
std::optional<std::string> trimmed_text(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A settings value as a tenant key candidate: a non-blank text, or a number as "tenant-<its JSON text>".
std::optional<std::string> candidate_from(const nlohmann::json& settings, std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  const auto found = settings.find(std::string(key));
  if (found == settings.end()) return std::nullopt;
  if (found->is_string()) return trimmed_text(found->get_ref<const std::string&>());
  // The number 42 gives "tenant-42". A fraction such as 1.5 gives "tenant-1.5", which is_key_text
  // later turns down because of the dot.
  if (found->is_number()) return "tenant-" + found->dump();
  return std::nullopt;
}

// The key becomes a folder name under kept-images, so separators and dots are refused and it stays
// a single path component.
bool is_key_text(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return !text.empty();
}

// An optional "+" or "-" and then digits only, within a signed 64-bit number.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  std::string_view digits = text;
  // Just one sign is taken off, so "+15" reads as 15 while "+-5" fails the digit check below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for 64 bits comes back as an error code, and so as none rather than a
  // clipped value.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// When the kept pictures were kept: "kept-at", else the folder's last write; none when neither can be told.
std::optional<std::int64_t> kept_at(const fs::path& kept) {
  if (auto content = platform::files::read_file(kept / "kept-at"); content && *content) {
    const std::string text((*content)->begin(), (*content)->end());
    // An unreadable or malformed "kept-at" is no failure; the folder's own time is tried next.
    if (auto at = parse_signed(utf8::trim(text))) return at;
  }
  std::error_code ec;
  const auto written = fs::last_write_time(kept, ec);
  if (ec) return std::nullopt;
  const auto since_1970 = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  if (since_1970.count() < 0) return std::nullopt;
  return since_1970.count();
}

// The subtraction overflows only when the signs differ, so the sign of b tells the direction. With
// a = 1 and b the smallest 64-bit value, the answer is the largest one, and prune_kept_pictures
// sees a very old folder instead of a wrapped negative age.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A device opened without a picture store (only a test's fixture makes one).
errors::PosError no_picture_store() { return errors::kinds::NotFound{"the picture folder of this device"}; }

}  // namespace

std::expected<std::vector<WantedPicture>, db::DbError> wanted_images(db::Connection& conn) {
  auto to_picture = [](const db::Statement& stmt) -> std::expected<WantedPicture, db::DbError> {
    auto row = db::read_row<std::string, std::string>(stmt);
    if (!row) return std::unexpected(row.error());
    auto& [uuid, address] = *row;
    return WantedPicture{std::move(uuid), std::move(address)};
  };
  return repo::query_rows(conn, SELECT_WANTED, to_picture);
}

std::expected<std::optional<std::string>, errors::PosError> tenant_for_images(db::Connection& conn) {
  auto settings = repo::settings::get(conn, "tenant_settings");
  if (!settings) return std::unexpected(errors::PosError::from_db_error(std::move(settings.error())));
  auto device = repo::device_state::require(conn);
  if (!device) return std::unexpected(errors::PosError::from_db_error(std::move(device.error())));

  // Missing settings become a JSON null, which candidate_from treats like any value that is not an
  // object.
  const nlohmann::json values = settings->value_or(nullptr);
  std::optional<std::string> candidate = candidate_from(values, "tenant_uuid");
  if (!candidate) candidate = candidate_from(values, "tenant_id");
  if (!candidate) candidate = trimmed_text(device->tenant_uuid);
  // The characters are checked only after a candidate is chosen. A "tenant_uuid" of "a/b"
  // therefore gives no key at all, and "tenant_id" is not tried in its place.
  if (!candidate || !is_key_text(*candidate)) return std::optional<std::string>{};
  return candidate;
}

void keep_pictures(const fs::path& data_dir, const fs::path& images_dir, const std::optional<std::string>& tenant_key,
                   std::int64_t now_ms) {
  const fs::path kept = kept_folder(data_dir);
  auto kept_now = [&]() -> std::expected<void, platform::IoError> {
    // The old folder goes first, even when there is no key or no images folder to keep. Pictures
    // of an earlier business thus do not outlast this sign-out, and the rename below finds its
    // target name free.
    if (auto removed = remove_folder_if_present(kept); !removed) return removed;
    std::error_code ec;
    if (!tenant_key || !fs::is_directory(images_dir, ec)) return {};
    fs::create_directories(kept, ec);
    if (ec) return std::unexpected(platform::IoError::from_code(ec));
    const std::string at = std::to_string(now_ms);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(at.data()), at.size());
    // The time is written before the pictures are moved, so a failed write leaves them in the
    // images folder and moved pictures have their time beside them.
    if (auto written = platform::files::write_file_flushed(kept / "kept-at", bytes); !written) return written;
    // A rename moves the folder without copying files, which works only while both paths are on
    // the same file system; otherwise it fails and is logged.
    fs::rename(images_dir, kept / *tenant_key, ec);
    if (ec) return std::unexpected(platform::IoError::from_code(ec));
    return {};
  }();
  if (!kept_now)
    SPDLOG_INFO("catalogue pictures were not kept for the next sign-in error={}", kept_now.error().message());
}

void forget_kept_pictures(const fs::path& data_dir) {
  if (auto removed = remove_folder_if_present(kept_folder(data_dir)); !removed)
    SPDLOG_WARN("pictures kept from an earlier sign-in were not removed error={}", removed.error().message());
}

void prune_kept_pictures(const fs::path& data_dir, std::int64_t now_ms) {
  const fs::path kept = kept_folder(data_dir);
  std::error_code ec;
  if (!fs::is_directory(kept, ec)) return;
  const auto at = kept_at(kept);
  // Exactly 2,592,000,000 ms is still kept and one more is too old. A "kept-at" in the future
  // gives a negative age and is kept as well.
  if (at && saturating_difference(now_ms, *at) <= kKeepForMs) return;
  forget_kept_pictures(data_dir);
}

// The key has to be a non-empty one, as tenant_for_images gives it; with an empty key the source
// would be kept-images itself. If another business's pictures are kept, the source is missing,
// nothing moves, and the removal at the end still clears them.
std::expected<std::size_t, images::ImageError> restore_kept_pictures(const fs::path& data_dir,
                                                                     const images::PictureStore& store,
                                                                     std::string_view tenant_key) {
  const fs::path kept = kept_folder(data_dir);
  const fs::path source = kept / std::string(tenant_key);
  const fs::path& target = store.folder;
  std::size_t moved = 0;
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(images::io_error(ec));
    fs::directory_iterator it(source, ec);
    // A failed increment also ends the loop, and its code is picked up by the check after it.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::file_status status = it->symlink_status(ec);
      if (ec) break;
      // Subfolders and links are not moved; they disappear with kept-images at the end.
      if (fs::is_directory(status) || fs::is_symlink(status)) continue;
      const fs::path to = target / it->path().filename();
      const fs::file_status there = fs::symlink_status(to, ec);
      // The type decides here and not ec, because looking up a missing file may set ec although a
      // free name is the good case. A taken name is skipped since a rename could replace the file
      // already there.
      if (there.type() != fs::file_type::not_found) {
        if (there.type() == fs::file_type::none) break;  // ec tells why
        continue;
      }
      fs::rename(it->path(), to, ec);
      if (ec) break;
      ++moved;
    }
    if (ec) return std::unexpected(images::io_error(ec));
  }
  // Reached only when no move failed, so files that could not be moved are not deleted here.
  if (auto removed = remove_folder_if_present(kept); !removed)
    return std::unexpected(images::io_error(removed.error()));
  return moved;
}

std::expected<fs::path, errors::PosError> images_folder(till::Till& till) {
  auto device = till.opened();
  if (!device) return std::unexpected(std::move(device.error()));
  if (!(*device)->images) return std::unexpected(no_picture_store());
  return (*device)->images->folder;
}

std::expected<std::map<std::string, std::string>, errors::PosError> item_images(till::Till& till) {
  auto device = till.opened();
  if (!device) return std::unexpected(std::move(device.error()));
  if (!(*device)->images) return std::unexpected(no_picture_store());
  auto wanted = (*device)->database().read(
      [](db::Connection& conn) -> std::expected<std::vector<WantedPicture>, errors::PosError> {
        auto rows = wanted_images(conn);
        if (!rows) return std::unexpected(errors::PosError::from_db_error(std::move(rows.error())));
        return std::move(*rows);
      });
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  // The folder is scanned after the catalogue read has ended, so the read does not stay open
  // during the disk work.
  auto stored = images::scan_folder((*device)->images->folder);
  if (!stored) return std::unexpected(picture_error(std::move(stored.error()), (*device)->images->folder));

  std::map<std::string, std::string> found;
  for (auto& picture : *wanted) {
    // Stored pictures are looked up by the digest of their address, so two items with the same
    // address get the same path. Items whose picture is not on disk are left out of the answer.
    const auto file = stored->find(images::digest_hex(picture.address));
    if (file != stored->end()) found.insert_or_assign(std::move(picture.item_uuid), utf8::lossy(file->second.path.native()));
  }
  return found;
}

errors::PosError picture_error(images::ImageError error, const fs::path& folder) {
  // Only a save failure that carries a system error code can be told as a file failure; one
  // without a code falls through to the general picture error.
  if (const auto* save = error.get<images::image_error::Save>(); save != nullptr && save->code)
    return errors::file_failure(platform::IoError{save->code, save->text}, folder);
  return errors::kinds::Picture{error.message()};
}

std::expected<void, platform::IoError> remove_folder_if_present(const fs::path& folder) {
  std::error_code ec;
  // Links inside the folder are removed themselves, and what they point to is left alone.
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(platform::IoError::from_code(ec));
  return {};
}

}  // namespace image_ops
