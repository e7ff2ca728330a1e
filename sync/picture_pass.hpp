#pragma once
// The picture pass: brings a device's picture folder in line with the catalogue. It prunes what no picture
// needs, plans per wanted picture (nothing, shrink a full-size copy on disk, download), prepares pictures on up
// to max_threads threads and saves each result from its own thread, under the device gate.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sync/image_error.hpp"
#include "sync/picture_client.hpp"
#include "sync/picture_shrink.hpp"
#include "sync/picture_store.hpp"

namespace images {

// An active catalogue item's picture; the address is the item's image_url without surrounding spaces.
struct WantedPicture {
  std::string item_uuid;
  std::string address;

  bool operator==(const WantedPicture&) const = default;
};

// A pass downloads at most this many pictures; the rest waits for later passes.
inline constexpr std::size_t MAX_DOWNLOADS_PER_PASS = 200;

// A change of the picture folder run under the device gate, answering the number of files it changed.
using FolderChange = std::function<std::expected<std::size_t, ImageError>()>;

// The pass's view of the till core; the core makes one for each cycle.
class PictureHooks {
 public:
  virtual ~PictureHooks() = default;
  // The till is shutting down.
  virtual bool is_stopping() = 0;
  // No device is opened any more, or not the one whose store the cycle holds.
  virtual bool device_changed() = 0;
  // The disk has room for new downloads.
  virtual bool has_room() = 0;
  // Runs the change while holding the device gate for shared use; none when the gate was skipped.
  virtual std::optional<std::expected<std::size_t, ImageError>> with_device_gate(const FolderChange& change) = 0;
  // Emits "images_changed".
  virtual void announce_changes() = 0;
};

// Prepares one picture: downloads and shrinks it, or shrinks a full-size copy already in the folder. Setting
// `stop` ends a download at once.
std::expected<Picture, ImageError> fetch_picture(const PictureClient& client, const PictureSource& source,
                                                 const std::atomic<bool>* stop = nullptr);

// The wanted addresses in the order pictures are fetched: items on the quick keys first, in key order, then
// the others in catalogue order. `key_items` holds the item of each key (none for other keys), in page and
// position order; without a layout it is empty.
std::vector<std::string> order_wanted(std::span<const WantedPicture> wanted,
                                      std::span<const std::optional<std::string>> key_items);

// One pass over the wanted addresses at `now_ms`. Blocks until every picture thread it started has ended.
std::expected<void, ImageError> sync_images(PictureStore& store, const PictureClient& client,
                                            std::span<const std::string> wanted, std::int64_t now_ms,
                                            PictureHooks& hooks);

}  // namespace images
