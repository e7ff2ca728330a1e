/*
 * Checks the background loop that keeps the catalogue's pictures on disk, the single cycle it
 * repeats, the host through which a cycle reaches its device, and the lookups that give screens
 * their picture files. The fixture opens its catalogue database a second time as the till's
 * device, so rows a test inserts through conn are what the till reads. Tests that run the loop do
 * so on a second thread and wait for its effects on files, events or the log; the others call the
 * cycle or host directly.
 */
#include "till/image_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/database.hpp"
#include "db/device_state.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"
#include "sync/picture_store.hpp"
#include "till/image_ops.hpp"
#include "till/start.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace image_worker_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream is closed at the end of the statement, so the file is complete when the
// call returns.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

using testing_support::eventually;

// A till whose opened device is the catalogue database of the fixture, with a picture store in "images".
class PictureWorker : public testing_support::CatalogueDb {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, which therefore has to be called by name.
    CatalogueDb::SetUp();
    till = testing_support::test_till(dir / "data");
    store = std::make_shared<images::PictureStore>(dir / "images");
    fs::create_directories(store->folder);
    till->events.subscribe([this](events::TillEvent event) {
      // Events can arrive on the loop's thread while the test reads the list, so both sides take
      // the lock.
      std::lock_guard lock(events_mutex);
      seen.emplace_back(event.kind());
    });
  }
  void TearDown() override {
    // The loop must be told to end before it is joined, or the join would wait on. Some tests have
    // already joined it, hence the joinable check; a thread still joinable when destroyed would
    // end the whole program.
    workers::shutdown(*till);
    if (loop.joinable()) loop.join();
  }

  void enrol() {
    auto r = repo::device_state::insert(conn, testing_support::till_device());
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Opens the file behind conn as a device but adds no device record; that is what enrol does. A
  // null store gives a device without pictures, and a second call replaces the installed device.
  // If the database does not open, the test is marked failed and null returned.
  std::shared_ptr<till::OpenTill> install_device(std::shared_ptr<images::PictureStore> pictures) {
    auto opened = database::Database::open(dir / "catalogue.db", testing_support::test_key(), 0);
    EXPECT_TRUE(opened.has_value());
    if (!opened) return nullptr;
    EXPECT_TRUE(opened->fill_reader_pool().has_value());
    auto device = std::make_shared<till::OpenTill>(dir.path(), std::move(*opened), "till-1", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), std::move(pictures),
                                                   false);
    EXPECT_TRUE(till->install_device(device).has_value());
    return device;
  }

  int images_changed() {
    std::lock_guard lock(events_mutex);
    return static_cast<int>(std::count(seen.begin(), seen.end(), "images_changed"));
  }

  void start_loop() {
    // The thread holds its own shared pointer, so the till lives as long as the loop runs.
    loop = std::thread([t = till] { workers::images_loop(t); });
  }

  std::shared_ptr<till::Till> till;
  std::shared_ptr<images::PictureStore> store;
  std::thread loop;
  std::mutex events_mutex;  // guards seen
  std::vector<std::string> seen;
};

TEST_F(PictureWorker, FirstCycleRunsAtStartAndShutdownEndsTheLongWait) {
  enrol();
  install_device(store);
  // No catalogue item has a picture, so the first pass must remove this file without being woken.
  write(store->folder / "no-longer-wanted.png", "old picture");

  start_loop();
  // A catalogue without pictures: the first pass prunes the folder and says so once.
  EXPECT_TRUE(eventually([&] { return !fs::exists(store->folder / "no-longer-wanted.png"); }));
  EXPECT_TRUE(eventually([&] { return images_changed() == 1; }));

  const auto before = std::chrono::steady_clock::now();
  workers::shutdown(*till);
  loop.join();
  // Had shutdown not interrupted the wait between cycles, the join would last as long as that
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(PictureWorker, AMissingDeviceIsNotLoggedButOtherFailuresAre) {
  // Capturing starts before the loop, so that lines of its first cycle are seen too.
  testing_support::LogLines log;
  start_loop();
  // A fixed pause, because the test wants a line that never comes, and absence cannot be waited
  // for. It gives the loop time for a cycle without a device.
  std::this_thread::sleep_for(200ms);
  // A device without its device record fails the next cycle, which is logged.
  install_device(store);
  // Wakes the loop from its wait, so the next cycle meets the new device at once.
  till->images_wake.notify();
  EXPECT_TRUE(eventually([&] { return log.text().find("catalogue pictures") != std::string::npos; }));
  workers::shutdown(*till);
  // Once the loop has ended, no line can be added between the checks below.
  loop.join();

  const std::string text = log.text();
  EXPECT_EQ(text.find("not set up"), std::string::npos) << text;
  EXPECT_NE(text.find("catalogue pictures error="), std::string::npos) << text;
  // The first and last occurrence are at the same place, so the failure was logged exactly once.
  EXPECT_EQ(text.find("catalogue pictures"), text.rfind("catalogue pictures")) << text;
}

TEST_F(PictureWorker, CycleWithoutADeviceAnswersNotSetUp) {
  // Called directly, the cycle does report the missing device; it is the loop that keeps this
  // answer out of the log.
  const auto cycle = image_ops::picture_cycle(*till);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error().message(), "this till is not set up yet");
}

TEST_F(PictureWorker, KeptPicturesOfTheTenantComeBackBeforeThePass) {
  enrol();
  add_item({.uuid = "i1", .name = "Tea", .image_url = "https://p.example/tea.png"});
  install_device(store);
  // Stored pictures are named by the digest of their address, so the test can place the file the
  // pass will look for.
  const std::string tile = images::digest_hex("https://p.example/tea.png") + ".tile-640.jpg";
  const fs::path kept = dir / "data" / "kept-images";
  fs::create_directories(kept / "tenant-1");
  write(kept / "tenant-1" / tile, "kept tile");
  // One second old, well within the thirty days after which kept pictures are dropped.
  write(kept / "kept-at", std::to_string(time_util::now_ms() - 1000));

  ASSERT_TRUE(image_ops::picture_cycle(*till).has_value());
  // Brought back, so the pass found the picture on disk and downloaded nothing.
  EXPECT_TRUE(fs::exists(store->folder / tile));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(images_changed(), 1);
}

TEST_F(PictureWorker, HostSeesTheDeviceItStartedWith) {
  // The host is given a store and compares it with that of the device installed at the time of
  // each call. With no device installed, that counts as changed.
  image_ops::PictureHost host(*till, store);
  EXPECT_TRUE(host.device_changed()) << "no device";
  install_device(store);
  EXPECT_FALSE(host.device_changed());
  host.announce_changes();
  EXPECT_EQ(images_changed(), 1);

  // Another device, even one with an equal folder, is not the cycle's.
  install_device(std::make_shared<images::PictureStore>(store->folder));
  // The new store has the same path but is another object, so what counts is identity, not the
  // folder.
  EXPECT_TRUE(host.device_changed());
  host.announce_changes();
  // Still 1 from the earlier announcement: once the device has changed, the host announces
  // nothing.
  EXPECT_EQ(images_changed(), 1);
  bool ran = false;
  EXPECT_FALSE(host.with_device_gate([&] {
    ran = true;
    return std::expected<std::size_t, images::ImageError>(1);
  }));
  // The gate gave no result and did not call the function, so a cycle cannot change the folder of
  // a device that has been replaced.
  EXPECT_FALSE(ran);
}

TEST_F(PictureWorker, FolderChangesAreSkippedOnlyWhileTheSaleLockIsHeldAlone) {
  install_device(store);
  image_ops::PictureHost host(*till, store);
  auto change = [] { return std::expected<std::size_t, images::ImageError>(3); };

  const auto free_run = host.with_device_gate(change);
  ASSERT_TRUE(free_run.has_value());
  // Two layers: the outer value says whether the gate let the change run, the inner one is the
  // change's own result.
  EXPECT_EQ(**free_run, 3u);

  const struct {
    const char* holder;
    bool exclusive;
    bool runs;
  } cases[] = {
      {"restore holds it alone", true, false},
      {"a sale holds it shared", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      // Takes the guard by value, so the lock is held until release is set. held turns true only
      // once the lock has been obtained, and the test waits for that before it asks the gate.
      auto hold = [&](auto guard) {
        held = guard.has_value();
        while (!release) std::this_thread::sleep_for(1ms);
      };
      if (c.exclusive)
        hold(till->sale_lock.lock());
      else
        hold(till->sale_lock.lock_shared());
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    EXPECT_EQ(host.with_device_gate(change).has_value(), c.runs);
    // Must precede the join, since the holder keeps looping until it sees this.
    release = true;
    holder.join();
  }
}

TEST_F(PictureWorker, ItemImagesMapsItemsWhosePictureIsStored) {
  // The outer spaces are trimmed before the digest is taken, so the file named after the bare
  // address below is found.
  add_item({.uuid = "i2", .name = "Beans", .image_url = "  https://p.example/beans.png "});
  add_item({.uuid = "i1", .name = "Tea", .image_url = "https://p.example/tea.png"});
  add_item({.uuid = "i3", .name = "Mandazi", .image_url = "https://p.example/mandazi.png"});
  const fs::path beans = store->folder / (images::digest_hex("https://p.example/beans.png") + ".tile-640.jpg");
  // Stored under a plain .png name and not as a tile; the lookup must find both forms. Mandazi has
  // no file and is left out of the map.
  const fs::path tea = store->folder / (images::digest_hex("https://p.example/tea.png") + ".png");
  write(beans, "b");
  write(tea, "t");

  const auto none = image_ops::item_images(*till);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "not_enrolled");
  EXPECT_FALSE(image_ops::images_folder(*till).has_value());

  install_device(store);
  const auto found = image_ops::item_images(*till);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  const std::map<std::string, std::string> expected = {{"i1", tea.string()}, {"i2", beans.string()}};
  EXPECT_EQ(*found, expected);
  EXPECT_EQ(image_ops::images_folder(*till), store->folder);
}

// No picture store is no file that failed: the screens must not take it for the disk's failure.
TEST_F(PictureWorker, ADeviceWithoutPicturesHasNoPictureFolder) {
  install_device(nullptr);
  EXPECT_EQ(image_ops::images_folder(*till).error().code(), "not_found");
  EXPECT_EQ(image_ops::item_images(*till).error().code(), "not_found");
}

TEST_F(PictureWorker, APictureFolderThatCannotBeListedIsAFileFailureNamingIt) {
  fs::remove_all(store->folder);
  // A regular file in the folder's place makes the listing fail, where an empty folder would
  // simply give no pictures.
  write(store->folder, "a file where the folder should be");
  install_device(store);
  const auto listed = image_ops::item_images(*till);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().code(), "io");
  EXPECT_TRUE(listed.error().message().starts_with("file system: " + store->folder.string() + ": "))
      << listed.error().message();
}

// On an ext4 of its own shut down as for a failing disk, where every change fails with EIO: the pass cannot
// remove a picture no item wants any more.
TEST_F(PictureWorker, APictureFolderOnAFailingDiskIsTheDisksFailure) {
  testing_support::SmallDisk disk;
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
  enrol();
  auto failing = std::make_shared<images::PictureStore>(disk.root() / "images");
  fs::create_directories(failing->folder);
  // No item has this address, so the pass will try to remove the file and meet the failing disk.
  write(failing->folder / (images::digest_hex("https://p.example/gone.png") + ".tile-640.jpg"), "gone");
  install_device(failing);
  // Shut down last, because the folder and the file above could no longer be written afterwards.
  disk.shut_down();
  const auto cycle = image_ops::picture_cycle(*till);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error().code(), "io");
  // The detail names the picture folder, not the single file whose removal failed; 5 is the Linux
  // number of EIO.
  EXPECT_EQ(cycle.error().serialize().at("detail"), failing->folder.string() + ": Input/output error (os error 5)");
}

}  // namespace

}  // namespace image_worker_test
