#pragma once
// The picture worker: every 1800 s, or when woken after a sync pass, it reads which pictures the catalogue
// wants, brings back pictures kept from an earlier sign-in and runs the picture pass on the opened device's
// picture folder. PictureHost is what the pass may call on the till.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "sync/picture_pass.hpp"
#include "sync/picture_store.hpp"

namespace image_ops {

// New pictures are not downloaded while the volume holds less than this.
inline constexpr std::uint64_t kMinFreeBytesForPictures = 1'073'741'824;

// Made for each picture cycle with the store of the device the cycle started with.
class PictureHost : public images::PictureHooks {
 public:
  PictureHost(till::Till& till, std::shared_ptr<images::PictureStore> store)
      : till_(till), store_(std::move(store)) {}

  bool is_stopping() override;
  // True when the slot is poisoned or empty, or holds a device with another picture store.
  bool device_changed() override;
  // Asked once per cycle: false only when the free bytes are known and below 1 GiB.
  bool has_room() override;
  // Runs the change holding sale_lock shared; skipped when the lock cannot be had at once or the device
  // changed.
  std::optional<std::expected<std::size_t, images::ImageError>> with_device_gate(
      const images::FolderChange& change) override;
  // "images_changed", while the device is still the cycle's.
  void announce_changes() override;

 private:
  till::Till& till_;
  std::shared_ptr<images::PictureStore> store_;
  std::optional<bool> room_;
};

// One picture cycle. Fails with not_enrolled when no device is open.
std::expected<void, errors::PosError> picture_cycle(till::Till& till);

}  // namespace image_ops

namespace workers {

// Body of "vorlek-images": a cycle at once, then one after each wake-up or 1800 s, until the till stops.
void images_loop(std::shared_ptr<till::Till> till);

}  // namespace workers
