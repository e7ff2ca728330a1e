#pragma once
// The till's side of the item pictures: which pictures the catalogue wants, the key of the business they
// belong to, and keeping a device's pictures across a sign-out so that the next sign-in of the same business
// does not download them again.
//
// Kept pictures live in <data folder>/kept-images: the file "kept-at" (milliseconds since 1970) and one
// folder named by the tenant key, holding the images folder as it was. It holds one business at most.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "platform/io_error.hpp"
#include "sync/image_error.hpp"
#include "sync/picture_pass.hpp"
#include "sync/picture_store.hpp"

namespace image_ops {

// Kept pictures older than this (30 days) are dropped.
inline constexpr std::int64_t kKeepForMs = 2'592'000'000;

using images::WantedPicture;

// The pictures of active items with an address, in the catalogue's order (sort order, name, uuid).
std::expected<std::vector<WantedPicture>, db::DbError> wanted_images(db::Connection& conn);

// The key that names kept pictures: from the server's "tenant_settings" ("tenant_uuid", else "tenant_id"; a
// number n gives "tenant-n"), else the device record's tenant uuid. None when it is empty or holds anything
// but ASCII letters, digits and "-". Fails on database errors and a missing device record.
std::expected<std::optional<std::string>, errors::PosError> tenant_for_images(db::Connection& conn);

// Moves the images folder into kept-images under the tenant key, replacing what was kept before. Never fails:
// a failure is logged and the pictures stay where they were.
void keep_pictures(const std::filesystem::path& data_dir, const std::filesystem::path& images_dir,
                   const std::optional<std::string>& tenant_key, std::int64_t now_ms);

// Removes kept-images; a failure is logged.
void forget_kept_pictures(const std::filesystem::path& data_dir);

// Removes kept-images once it is more than 30 days old, or when its age cannot be told.
void prune_kept_pictures(const std::filesystem::path& data_dir, std::int64_t now_ms);

// Moves the files kept for the tenant into the store's folder, those whose name is not taken there, then
// removes kept-images. Answers the number moved. On a failure, files already moved stay moved and
// kept-images stays.
std::expected<std::size_t, images::ImageError> restore_kept_pictures(const std::filesystem::path& data_dir,
                                                                     const images::PictureStore& store,
                                                                     std::string_view tenant_key);

// The opened device's images folder; the device gate's errors, not_found for a device without a picture store.
std::expected<std::filesystem::path, errors::PosError> images_folder(till::Till& till);

// Item uuid -> path of its stored picture, for the wanted pictures that are on disk.
std::expected<std::map<std::string, std::string>, errors::PosError> item_images(till::Till& till);

// A picture failure as the till's error: a file of the picture folder that could not be read or written is the
// file failure naming the folder (io, or disk_full); every other failure is picture.
errors::PosError picture_error(images::ImageError error, const std::filesystem::path& folder);

// Removes the folder with everything in it; a missing folder is no failure.
std::expected<void, platform::IoError> remove_folder_if_present(const std::filesystem::path& folder);

}  // namespace image_ops
