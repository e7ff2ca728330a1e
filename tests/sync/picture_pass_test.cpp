/*
 * Runs whole picture passes against a fake HTTPS server and a temporary folder, and checks what a
 * pass downloads, shrinks, deletes, announces and puts off. A test lays out files and server
 * answers, sets the switches in FakeHooks and starts images::sync_images, mostly through pass().
 * The store lasts for the whole test, so files and retry times left by one pass shape the next.
 * One picture's failure leaves the pass successful, while a folder that cannot be listed ends it
 * with an error.
 */
#include "sync/picture_pass.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/support/fake_back_office.hpp"
#include "tests/support/picture_maker.hpp"
#include "tests/support/folder_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace picture_pass_test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using images::FolderChange;
using images::ImageError;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;

// Counted in milliseconds, so adding 900'000 moves it on by fifteen minutes.
constexpr std::int64_t TEN_O_CLOCK = 1'714'557'600'000;  // 2024-05-01 10:00 UTC

// The till core's side of a pass, with switches for the cases below.
struct FakeHooks : images::PictureHooks {
  std::atomic<bool> stopping = false;  // set from the test's thread while a pass runs
  // Unlike stopping, the members from here on are not atomic, so set them only while no pass runs
  // on another thread.
  bool changed = false;
  bool room = true;
  bool gate_open = true;
  int announcements = 0;
  std::function<void()> on_announce;

  bool is_stopping() override { return stopping; }
  bool device_changed() override { return changed; }
  bool has_room() override { return room; }
  // An empty optional means the gate was closed and change was not run. Otherwise the caller gets
  // what change returned, a number or an error.
  std::optional<std::expected<std::size_t, ImageError>> with_device_gate(const FolderChange& change) override {
    if (!gate_open) return std::nullopt;
    return change();
  }
  void announce_changes() override {
    ++announcements;
    if (on_announce) on_announce();
  }
};

using testing_support::LogCapture;

std::string gif_bytes(std::size_t size) {
  std::string bytes(size, '\x22');
  bytes.replace(0, 6, "GIF89a");
  return bytes;
}

using testing_support::names_in;
using testing_support::write_file;

std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t tiles_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& name : names_in(folder)) n += name.find(".tile-640.") != std::string::npos;
  return n;
}

class PicturePass : public ::testing::Test {
 protected:
  PicturePass() { fs::create_directories(store.folder); }

  // A GIF on the picture server; GIFs are stored as they come, so no decoding slows the tests down.
  std::string serve_gif(std::string_view name, std::size_t size = 40) {
    FakeResponse answer;
    answer.headers.emplace_back("Content-Type", "image/gif");
    answer.body = gif_bytes(size);
    office.on("GET", "/p/" + std::string(name), answer);
    return address(name);
  }
  std::string address(std::string_view name) const { return office.origin() + "/p/" + std::string(name); }
  // Files are named after the digest of the address, so pass it trimmed: blanks left on it would
  // give another name.
  fs::path file(std::string_view address, std::string_view suffix) const {
    return store.folder / (images::digest_hex(address) + std::string(suffix));
  }

  std::expected<void, ImageError> pass(const std::vector<std::string>& wanted, std::int64_t now = TEN_O_CLOCK) {
    return images::sync_images(store, client, wanted, now, hooks);
  }

  // Declaration order matters: trust needs office, store needs dir, and client is made after trust
  // has set the variable.
  FakeBackOffice office;
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  testing_support::TempDir dir;
  images::PictureStore store{dir / "images"};
  images::PictureClient client =
      images::http_client("VorlekTill/1.4.0 (linux)", images::PICTURE_BYTE_CAP, true,
                          https::Limits{1000ms, 1500ms, 1000ms, true})
          .value();
  FakeHooks hooks;
};

TEST_F(PicturePass, SameAddressAfterTrimmingIsDownloadedOnce) {
  const std::string chapati = serve_gif("chapati.gif");
  ASSERT_TRUE(pass({" " + chapati, chapati + "\t\n", chapati}));
  EXPECT_EQ(office.requests_to("/p/chapati.gif").size(), 1u);
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(chapati) + ".tile-640.gif"});
  EXPECT_EQ(hooks.announcements, 1);
}

// The file saved for the http address is not kept, although that address is in the list. The
// single request is the one for the https address.
TEST_F(PicturePass, HttpAddressIsNeverFetchedAndItsOldFileIsPruned) {
  const std::string chapati = serve_gif("chapati.gif");
  const std::string plain = "http://127.0.0.1:" + std::to_string(office.port()) + "/p/chapati.gif";
  write_file(file(plain, ".tile-640.gif"), gif_bytes(40));
  ASSERT_TRUE(pass({plain, chapati}));
  EXPECT_EQ(office.requests().size(), 1u);
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(chapati) + ".tile-640.gif"});
}

// A file whose name fits no picture is deleted just like a tile no longer wanted.
TEST_F(PicturePass, PassThatOnlyPrunedAnnouncesOnceAndLeavesFolders) {
  write_file(store.folder / "stray", "x");
  write_file(file(address("old.gif"), ".tile-640.gif"), gif_bytes(40));
  fs::create_directory(store.folder / "keep-me");
  ASSERT_TRUE(pass({}));
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{"keep-me"});
  EXPECT_EQ(hooks.announcements, 1);
  EXPECT_TRUE(office.requests().empty());

  ASSERT_TRUE(pass({}));
  EXPECT_EQ(hooks.announcements, 1);  // nothing left to prune, nothing to announce
}

// The limit counts downloads, not list entries: in the second pass the first 200 already have
// tiles and use up none of it, so the other 50 are fetched.
TEST_F(PicturePass, DownloadsAtMost200PicturesPerPassInListOrder) {
  std::vector<std::string> wanted;
  for (int i = 0; i < 250; ++i) wanted.push_back(serve_gif(std::to_string(i) + ".gif", 20));

  ASSERT_TRUE(pass(wanted));
  EXPECT_EQ(office.requests().size(), 200u);
  for (int i = 0; i < 250; ++i)
    EXPECT_EQ(fs::exists(file(wanted[i], ".tile-640.gif")), i < 200) << i;

  office.clear_requests();
  ASSERT_TRUE(pass(wanted));
  EXPECT_EQ(office.requests().size(), 50u);
  EXPECT_EQ(tiles_in(store.folder), 250u);
}

// A file named as a current tile is enough: its content here is no picture and its extension
// differs from the served one, yet it is kept and the .png copy goes.
TEST_F(PicturePass, OlderCopyBesideATileIsDeletedAndNothingDownloaded) {
  const std::string chapati = serve_gif("chapati.gif");
  write_file(file(chapati, ".png"), "older");
  write_file(file(chapati, ".tile-640.jpg"), "tile");
  ASSERT_TRUE(pass({chapati}));
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(chapati) + ".tile-640.jpg"});
  EXPECT_TRUE(office.requests().empty());
}

// A .tile file, unlike a full-size copy, is not used as the source of a new tile.
TEST_F(PicturePass, TileOfTheOldSizeIsDownloadedAgain) {
  const std::string chapati = serve_gif("chapati.gif");
  write_file(file(chapati, ".tile.gif"), gif_bytes(10));
  ASSERT_TRUE(pass({chapati}));
  EXPECT_EQ(office.requests().size(), 1u);
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(chapati) + ".tile-640.gif"});
}

// The server has no answer for this address, so the tile can only come from the saved PNG. Width
// 800 becomes 640, a factor of 0.8, so height 500 becomes 400, and the tile is written as JPEG.
TEST_F(PicturePass, FullSizeCopyIsShrunkWithoutADownload) {
  const std::string chapati = address("chapati.png");
  const auto png = testing_support::make_png(800, 500, testing_support::PngLayout::Rgb8, testing_support::noise());
  write_file(file(chapati, ".png"), std::string(png.begin(), png.end()));
  ASSERT_TRUE(pass({chapati}));
  EXPECT_TRUE(office.requests().empty());
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(chapati) + ".tile-640.jpg"});
  const auto tile = testing_support::read_back(read(file(chapati, ".tile-640.jpg")));
  ASSERT_TRUE(tile.has_value());
  EXPECT_EQ(tile->width, 640u);
  EXPECT_EQ(tile->height, 400u);
  EXPECT_EQ(hooks.announcements, 1);
}

// Deleting the bad copy counts as a change and is announced. No retry time is set, since a wait
// would hold back the download that the next pass has to make.
TEST_F(PicturePass, UnreadableSavedCopyIsDeletedAndDownloadedNextPass) {
  const std::string chapati = serve_gif("chapati.gif");
  write_file(file(chapati, ".jpg"), "this is not a picture");
  LogCapture log;
  ASSERT_TRUE(pass({chapati}));
  EXPECT_TRUE(names_in(store.folder).empty());
  EXPECT_EQ(store.retry_time(chapati), std::nullopt);
  EXPECT_EQ(hooks.announcements, 1);
  EXPECT_NE(log.text().find("a catalogue picture was not prepared; it is tried again later "
                            "error=the picture could not be read: the saved file is not a picture"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(office.requests().empty());

  ASSERT_TRUE(pass({chapati}));
  EXPECT_EQ(office.requests().size(), 1u);
  EXPECT_TRUE(fs::exists(file(chapati, ".tile-640.gif")));
}

// The picture is due again to the millisecond: 899'999 after the failure is too early, 900'000 is
// enough. The second failure counts from its own time, giving 900'000 + 900'000 = 1'800'000.
TEST_F(PicturePass, FailedPictureWaitsFifteenMinutes) {
  const std::string missing = address("missing.gif");  // the server answers 404
  ASSERT_TRUE(pass({missing}, TEN_O_CLOCK));
  EXPECT_EQ(store.retry_time(missing), TEN_O_CLOCK + 900'000);
  EXPECT_EQ(office.requests().size(), 1u);

  ASSERT_TRUE(pass({missing}, TEN_O_CLOCK + 899'999));
  EXPECT_EQ(office.requests().size(), 1u);

  ASSERT_TRUE(pass({missing}, TEN_O_CLOCK + 900'000));
  EXPECT_EQ(office.requests().size(), 2u);
  EXPECT_EQ(store.retry_time(missing), TEN_O_CLOCK + 1'800'000);

  ASSERT_TRUE(pass({}, TEN_O_CLOCK + 900'001));
  EXPECT_EQ(store.retry_time(missing), std::nullopt);  // no longer wanted, forgotten
}

// The GIF of 150 bytes exceeds the budget of 100 by itself. It comes first in the list, so the
// test also shows that its failure neither stops the pass nor uses up budget: the one of 50 bytes
// still fits.
TEST_F(PicturePass, PictureOverTheFolderBudgetIsLoggedAndOthersAreSaved) {
  const std::string big = serve_gif("big.gif", 150);
  const std::string small = serve_gif("small.gif", 50);
  store.folder_budget = 100;
  LogCapture log;
  ASSERT_TRUE(pass({big, small}));
  EXPECT_NE(log.text().find("a catalogue picture was not saved; it is tried again later "
                            "error=the picture folder is full at 100 bytes"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(store.retry_time(big), TEN_O_CLOCK + 900'000);
  EXPECT_EQ(store.retry_time(small), std::nullopt);
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(small) + ".tile-640.gif"});
}

// Twenty changes make a batch, so 45 pictures give announcements at 20 and 40 and a last one for
// the remaining five. The callback counts tiles on disk, so files must be in place before they are
// announced.
TEST_F(PicturePass, ChangesAreAnnouncedInBatchesAndOnceAtTheEnd) {
  store.progress_interval = 1h;  // only the batch size counts here
  std::vector<std::string> wanted;
  for (int i = 0; i < 45; ++i) wanted.push_back(serve_gif(std::to_string(i) + ".gif", 20));
  std::vector<std::size_t> saved_at_announcement;
  hooks.on_announce = [&] { saved_at_announcement.push_back(tiles_in(store.folder)); };
  ASSERT_TRUE(pass(wanted));
  EXPECT_EQ(saved_at_announcement, (std::vector<std::size_t>{20, 40, 45}));
}

// With no interval to wait for, each saved picture is announced at once. The count is 2 and not 3
// because nothing is left to announce when the pass ends.
TEST_F(PicturePass, ChangesAreAnnouncedOnceTheIntervalHasPassed) {
  store.progress_interval = 0ns;
  const std::string a = serve_gif("a.gif");
  const std::string b = serve_gif("b.gif");
  ASSERT_TRUE(pass({a, b}));
  EXPECT_EQ(hooks.announcements, 2);
}

// Lack of room stops downloads, but a saved GIF can still become a tile under its new name. The
// picture passed over has not failed, so it gets no retry time.
TEST_F(PicturePass, WithoutRoomOnDiskOnlySavedCopiesAreShrunk) {
  const std::string fresh = serve_gif("fresh.gif");
  const std::string kept = address("kept.gif");
  write_file(file(kept, ".gif"), gif_bytes(30));
  hooks.room = false;
  ASSERT_TRUE(pass({fresh, kept}));
  EXPECT_TRUE(office.requests().empty());
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{images::digest_hex(kept) + ".tile-640.gif"});
  EXPECT_EQ(store.retry_time(fresh), std::nullopt);
}

// Either signal is enough alone: the first turn sets only stopping, the second only changed. The
// pass still returns success.
TEST_F(PicturePass, StoppingTillOrChangedDeviceDoesNoJobs) {
  const std::string chapati = serve_gif("chapati.gif");
  for (const bool stopping : {true, false}) {
    hooks.stopping = stopping;
    hooks.changed = !stopping;
    ASSERT_TRUE(pass({chapati}));
    EXPECT_TRUE(office.requests().empty());
    EXPECT_TRUE(names_in(store.folder).empty());
  }
}

TEST_F(PicturePass, StopEndsAStalledDownloadWithinASecondAndKeepsNoFailure) {
  // Time limits far beyond the test, so only the stop can end the download.
  const images::PictureClient patient =
      images::http_client("VorlekTill/1.4.0 (linux)", images::PICTURE_BYTE_CAP, true,
                          https::Limits{1000ms, 30s, 30s, true})
          .value();
  for (const auto stall : {FakeResponse::Stall::Head, FakeResponse::Stall::Body}) {
    SCOPED_TRACE(stall == FakeResponse::Stall::Head ? "no head" : "half a body");
    FakeResponse answer;
    answer.headers.emplace_back("Content-Type", "image/gif");
    answer.body = gif_bytes(40'000);
    answer.stall = stall;
    office.on("GET", "/p/stalled.gif", answer);
    office.clear_requests();
    // The turn before left this set, which would end the next pass before it asked the server.
    hooks.stopping = false;
    const std::string stalled = address("stalled.gif");
    const std::vector<std::string> wanted{stalled};

    // std::launch::async forces a thread; a deferred call would not start before get(), and the
    // wait below would run out. If an assertion returns early, the future's destructor waits for
    // the pass, so the captured references stay valid.
    auto done = std::async(std::launch::async,
                           [&] { return images::sync_images(store, patient, wanted, TEN_O_CLOCK, hooks); });
    const auto asked_by = Clock::now() + 5s;
    while (office.requests_to("/p/stalled.gif").empty() && Clock::now() < asked_by) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(office.requests_to("/p/stalled.gif").empty());
    std::this_thread::sleep_for(300ms);  // the download is now waiting on the server
    const auto stopped_at = Clock::now();
    hooks.stopping = true;
    // Five seconds is far below the client's limits of 30, so a pass that ignored the stop is
    // reported as not ready.
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_LT(Clock::now() - stopped_at, 1s);
    EXPECT_TRUE(done.get().has_value());
    EXPECT_TRUE(names_in(store.folder).empty());
    EXPECT_EQ(store.retry_time(stalled), std::nullopt);
  }
}

// The picture is fetched before the gate is asked to let it be saved, hence the one request.
// Pruning goes through the gate as well, so the stray file stays.
TEST_F(PicturePass, SkippedGateChangesNothingAndKeepsNoFailure) {
  const std::string chapati = serve_gif("chapati.gif");
  write_file(store.folder / "stray", "x");
  hooks.gate_open = false;
  ASSERT_TRUE(pass({chapati}));
  EXPECT_EQ(office.requests().size(), 1u);
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{"stray"});
  EXPECT_EQ(store.retry_time(chapati), std::nullopt);
  EXPECT_EQ(hooks.announcements, 0);
}

// The fixture's folder is still empty, so fs::remove can delete it and a file can take its name.
TEST_F(PicturePass, UnreadablePictureFolderEndsThePass) {
  fs::remove(store.folder);
  write_file(store.folder, "a file where the folder should be");
  const auto done = pass({serve_gif("chapati.gif")});
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().message().starts_with("the picture could not be saved: ")) << done.error().message();
  EXPECT_TRUE(office.requests().empty());
}

// Blank and unknown keys are skipped and a repeated key counts once, so d and b lead, and a, c and
// e follow in their list order. Without keys the list order stands.
TEST(PictureOrder, QuickKeyItemsComeFirstInKeyOrder) {
  const std::vector<images::WantedPicture> wanted = {
      {"item-a", "https://p.example/a"}, {"item-b", "https://p.example/b"}, {"item-c", "https://p.example/c"},
      {"item-d", "https://p.example/d"}, {"item-e", "https://p.example/e"},
  };
  const struct {
    std::vector<std::optional<std::string>> keys;
    std::vector<std::string> order;
  } cases[] = {
      {{}, {"https://p.example/a", "https://p.example/b", "https://p.example/c", "https://p.example/d",
            "https://p.example/e"}},
      {{std::nullopt, "item-d", "item-b", "item-d", "item-x", std::nullopt},
       {"https://p.example/d", "https://p.example/b", "https://p.example/a", "https://p.example/c",
        "https://p.example/e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(images::order_wanted(wanted, c.keys), c.order);
}

}  // namespace

}  // namespace picture_pass_test
