/*
 * Runs the background pass that brings the picture folder in line with the catalogue. Each cycle
 * reads what it needs while holding the device, lets go, prunes old kept pictures, restores those
 * of this business and then hands over to the sync. The sync works through PictureHost, which asks
 * again whether the device is still the same before the folder is changed or a change is
 * announced. The shared pointer to the picture store ties these steps together: it keeps the store
 * alive and identifies the device the cycle began with.
 */
#include "till/image_worker.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error_kinds.hpp"
#include "core/host.hpp"
#include "db/catalogue_quick_keys.hpp"
#include "db/device_state.hpp"
#include "records/time_util.hpp"
#include "sync/picture_client.hpp"
#include "till/image_ops.hpp"
#include "till/start.hpp"

namespace image_ops {

namespace {

namespace fs = std::filesystem;

// What a cycle reads from the device before it lets go of it.
struct CycleReads {
  std::vector<std::string> wanted;
  std::optional<std::string> tenant_key;
};

// Quick-key items are passed along so that order_wanted can take them into account; without a
// layout the list is empty. Any failed read ends the cycle before a picture is touched.
std::expected<CycleReads, errors::PosError> read_for_cycle(db::Connection& conn) {
  auto device = repo::device_state::require(conn);
  if (!device) return std::unexpected(errors::PosError::from_db_error(std::move(device.error())));
  auto layout = repo::catalogue::quick_key_layout(conn, std::nullopt, device->branch_uuid);
  if (!layout) return std::unexpected(errors::PosError::from_db_error(std::move(layout.error())));
  std::vector<std::optional<std::string>> key_items;
  if (*layout)
    for (const auto& key : (*layout)->keys) key_items.push_back(key.item_uuid);
  auto wanted = wanted_images(conn);
  if (!wanted) return std::unexpected(errors::PosError::from_db_error(std::move(wanted.error())));
  auto tenant_key = tenant_for_images(conn);
  if (!tenant_key) return std::unexpected(std::move(tenant_key.error()));
  return CycleReads{images::order_wanted(*wanted, key_items), std::move(*tenant_key)};
}

}  // namespace

bool PictureHost::is_stopping() { return till_.stopping.load(); }

bool PictureHost::device_changed() {
  auto lock = till_.device_lock.lock_shared();
  // Failing to get the lock counts as a change, so doubt stops the work instead of letting it go
  // on.
  if (!lock) return true;
  // Compares pointers, not folders: a device opened again with a new store counts as changed even
  // at the same path.
  return !till_.device || till_.device->images != store_;
}

bool PictureHost::has_room() {
  // Measured once per host, hence once per cycle, and then remembered.
  if (!room_) {
    const fs::path& folder = store_->folder;
    // The parent is asked because the images folder itself may not exist yet.
    const fs::path volume = folder.has_parent_path() ? folder.parent_path() : folder;
    const auto free = host::free_disk_bytes(volume);
    // Free space that cannot be measured counts as enough.
    room_ = !(free && *free < kMinFreeBytesForPictures);
  }
  return *room_;
}

std::optional<std::expected<std::size_t, images::ImageError>> PictureHost::with_device_gate(
    const images::FolderChange& change) {
  // Does not wait for the lock. The outer empty answer means that the change was not run, while an
  // error inside means that it ran and failed.
  auto shared = till_.sale_lock.try_lock_shared();
  if (!shared || !*shared) return std::nullopt;
  // Asked only once the lock is held, so a device replaced before that moment is noticed.
  if (device_changed()) return std::nullopt;
  return change();
}

void PictureHost::announce_changes() {
  if (!device_changed()) till_.events.emit(events::TillEvent(events::kinds::ImagesChanged{}));
}

std::expected<void, errors::PosError> picture_cycle(till::Till& till) {
  std::shared_ptr<images::PictureStore> store;
  std::expected<CycleReads, errors::PosError> reads;
  {
    // Held only for the reads, so that restore, wipe and sign-out can take the device while the pass runs.
    auto device = till.opened();
    if (!device) return std::unexpected(std::move(device.error()));
    store = (*device)->images;
    // Only a test's device comes without a picture store: nothing to keep in line.
    if (!store) return {};
    reads = (*device)->database().read(read_for_cycle);
  }
  if (!reads) return std::unexpected(std::move(reads.error()));
  auto client = images::http_client(till::user_agent(till.config), images::PICTURE_BYTE_CAP, true);
  if (!client) return std::unexpected(picture_error(std::move(client.error()), store->folder));

  // Comes before the restore, so that expired pictures are not brought back.
  prune_kept_pictures(till.config.data_dir, time_util::now_ms());

  PictureHost host(till, store);
  std::error_code ec;
  if (reads->tenant_key && fs::exists(till.config.data_dir / "kept-images", ec)) {
    const auto restored = host.with_device_gate(
        [&] { return restore_kept_pictures(till.config.data_dir, *store, *reads->tenant_key); });
    // An empty answer leaves the kept pictures for a later cycle. A failed restore is only logged
    // and the sync still runs, and moving no files announces nothing.
    if (restored && !*restored)
      SPDLOG_INFO("kept catalogue pictures were not brought back error={}", restored->error().message());
    else if (restored && **restored > 0)
      host.announce_changes();
  }

  auto synced = images::sync_images(*store, *client, reads->wanted, time_util::now_ms(), host);
  if (!synced) return std::unexpected(picture_error(std::move(synced.error()), store->folder));
  return {};
}

}  // namespace image_ops

namespace workers {

namespace {
constexpr std::chrono::milliseconds IMAGES_INTERVAL = std::chrono::seconds(1800);
}

// The first cycle runs at once, and the wait of up to 30 minutes comes after it. A failed cycle
// does not end the loop, and a till not yet enrolled is passed over without a log line.
void images_loop(std::shared_ptr<till::Till> till) {
  while (!till->stopping.load()) {
    auto cycle = image_ops::picture_cycle(*till);
    if (!cycle && !cycle.error().is<errors::kinds::NotEnrolled>())
      SPDLOG_INFO("catalogue pictures error={}", cycle.error().message());
    till->images_wake.wait_timeout(IMAGES_INTERVAL, till->stopping);
  }
}

}  // namespace workers
