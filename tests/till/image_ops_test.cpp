/*
 * Checks the picture work around a till's catalogue: which item pictures are wanted, which key
 * names the tenant's pictures, how picture failures are reported, and what happens to pictures
 * kept across a sign-out. Kept pictures live in kept-images, in a folder per tenant key beside a
 * kept-at file with the time. Signing out fills that folder, pruning drops it once it is too old,
 * and a restore moves the matching tenant's files into the new device's store. The database tests
 * use the catalogue fixture; the folder tests work on real files in a temporary folder.
 */
#include "till/image_ops.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>

#include "db/device_state.hpp"
#include "records/time_util.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/folder_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace image_ops_test {

namespace {

namespace fs = std::filesystem;
using image_ops::WantedPicture;
using testing_support::ItemRow;

constexpr std::int64_t NOW = 1'714'577'400'000;
// 30 days × 86,400 seconds × 1,000, since times here are in milliseconds. The product is beyond a
// signed 32-bit integer.
constexpr std::int64_t THIRTY_DAYS = 2'592'000'000;

using testing_support::names_in;
using testing_support::write_file;

// A file that cannot be opened reads as an empty string, not as an error.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void set_last_write(const fs::path& path, std::int64_t ms) {
  const std::chrono::sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(ms)};
  // The file clock may count from another epoch than the system clock, so the time is converted
  // and not copied.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

// ---- reads ----

class PictureReads : public testing_support::CatalogueDb {
 protected:
  // The tenant is a parameter because the device record is the last place a tenant key is looked
  // for; the other fields stay the same in each case.
  void enrol(std::string tenant_uuid) {
    DeviceState s = testing_support::till_device();
    s.device_uuid = "0192f0a0-0000-7000-8000-000000000001";
    s.branch_uuid = "0192f0a0-0000-7000-8000-0000000000b1";
    s.tenant_uuid = std::move(tenant_uuid);
    s.tenant_name = "Corner Shop";
    auto r = repo::device_state::insert(conn, s);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // The text is stored as given, without a JSON check, so a test can also store settings that do
  // not parse.
  void set_tenant_settings(std::string_view value) {
    auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 1)",
                          value);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(PictureReads, WantedPicturesAreActiveItemsWithAnAddressInCatalogueOrder) {
  // Added out of order on purpose. The expected order is by sort_order, then name, then uuid: Tea
  // has 1, the two Beans tie on 2 and on name so i0 precedes i2, and Chapati follows. The address
  // of i2 loses its outer spaces; the inactive item and those with a blank, empty or absent
  // address drop out.
  add_item({.uuid = "i3", .name = "Chapati", .sort_order = 2, .image_url = "https://p.example/c.jpg"});
  add_item({.uuid = "i2", .name = "Beans", .sort_order = 2, .image_url = "  https://p.example/b.png  "});
  add_item({.uuid = "i1", .name = "Tea", .sort_order = 1, .image_url = "https://p.example/t.png"});
  add_item({.uuid = "i0", .name = "Beans", .sort_order = 2, .image_url = "https://p.example/b0.png"});
  add_item({.uuid = "i4", .name = "Old", .is_active = false, .image_url = "https://p.example/o.png"});
  add_item({.uuid = "i5", .name = "Blank", .image_url = "   "});
  add_item({.uuid = "i6", .name = "Empty", .image_url = ""});
  add_item({.uuid = "i7", .name = "None"});

  auto wanted = image_ops::wanted_images(conn);
  ASSERT_TRUE(wanted.has_value()) << wanted.error().message();
  const std::vector<WantedPicture> expected = {
      {"i1", "https://p.example/t.png"},
      {"i0", "https://p.example/b0.png"},
      {"i2", "https://p.example/b.png"},
      {"i3", "https://p.example/c.jpg"},
  };
  EXPECT_EQ(*wanted, expected);
}

TEST_F(PictureReads, WantedPicturesFailOnAStoredValueThatIsNotText) {
  add_item({.uuid = "i1", .image_url = "https://p.example/t.png"});
  // A blob with the same two bytes as the text "i1". Only its storage type differs, and the read
  // must fail on that and not skip the item.
  exec("UPDATE catalogue_items SET uuid = X'6931'");
  auto wanted = image_ops::wanted_images(conn);
  ASSERT_FALSE(wanted.has_value());
  EXPECT_NE(wanted.error().message().find("invalid column type"), std::string::npos) << wanted.error().message();
}

TEST_F(PictureReads, TenantKeyComesFromTheSettingsElseTheDeviceRecord) {
  // The sources are tried in order: tenant_uuid, tenant_id, then the device record. A blank, null,
  // boolean or array value passes the turn on, so {"tenant_uuid": true, "tenant_id": [1]} ends at
  // "dev". A number or text that is found but unusable ends the search: 4.5 and "a/b" give no key
  // although "dev" is available. Whole numbers get the prefix "tenant-", so -3 becomes
  // "tenant--3".
  const struct {
    const char* name;
    std::optional<std::string> settings;
    std::string device_tenant;
    std::optional<std::string> key;
  } cases[] = {
      {"device record trimmed", std::nullopt, "  c1-abc \n", "c1-abc"},
      {"blank text falls to a numeric id", R"({"tenant_uuid": "  ", "tenant_id": 42})", "dev", "tenant-42"},
      {"settings text first", R"({"tenant_uuid": " t-1 ", "tenant_id": 42})", "dev", "t-1"},
      {"null falls to the id", R"({"tenant_uuid": null, "tenant_id": "T9"})", "dev", "T9"},
      {"other kinds fall through", R"({"tenant_uuid": true, "tenant_id": [1]})", "dev", "dev"},
      {"numeric uuid", R"({"tenant_uuid": 7})", "dev", "tenant-7"},
      {"negative id", R"({"tenant_id": -3})", "dev", "tenant--3"},
      {"fraction is no key", R"({"tenant_id": 4.5})", "dev", std::nullopt},
      {"settings not an object", "[1, 2]", "dev", "dev"},
      {"settings not JSON", "{tenant", "dev", "dev"},
      {"slash is no key", R"({"tenant_uuid": "a/b"})", "dev", std::nullopt},
      {"space is no key", R"({"tenant_uuid": "a b"})", "dev", std::nullopt},
      {"dots are no key", std::nullopt, "..", std::nullopt},
      {"non-ASCII is no key", std::nullopt, "caf\u00e9", std::nullopt},
      {"nothing anywhere", R"({})", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sources are emptied, so that no case sees the settings or device record of the one
    // before.
    exec("DELETE FROM settings");
    exec("DELETE FROM device_state");
    if (c.settings) set_tenant_settings(*c.settings);
    enrol(c.device_tenant);
    auto key = image_ops::tenant_for_images(conn);
    // Having no usable key is a successful answer with an empty optional; an error is left for a
    // failed read.
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(*key, c.key);
  }
}

TEST_F(PictureReads, TenantKeyNeedsADeviceRecord) {
  // The settings alone would give the key t-1, but without a device record the call fails with
  // not_found.
  set_tenant_settings(R"({"tenant_uuid": "t-1"})");
  auto key = image_ops::tenant_for_images(conn);
  ASSERT_FALSE(key.has_value());
  EXPECT_TRUE(key.error().is<errors::kinds::Database>());
  EXPECT_EQ(key.error().code(), "not_found");
}

// Only a file of the picture folder that could not be read or written is a file failure, naming the folder.
TEST(PictureError, IsAFileFailureOnlyForTheFoldersFiles) {
  namespace e = images::image_error;
  // Builds the error from an errno as a failed file call would. The expected texts carry the Linux
  // numbers, 5 for EIO and 30 for EROFS.
  const auto failed = [](int err) { return images::io_error(platform::IoError::from_errno(err)); };
  const struct {
    const char* name;
    images::ImageError error;
    const char* code;
    std::string message;
  } cases[] = {
      {"a file the disk failed", failed(EIO), "io",
       "file system: /data/dev-1/images: Input/output error (os error 5)"},
      {"a folder on a mount gone read-only", failed(EROFS), "io",
       "file system: /data/dev-1/images: Read-only file system (os error 30)"},
      {"no room for the file", failed(ENOSPC), "disk_full",
       "the disk takes no more: no space, inode or quota is left"},
      {"the folder's lock", {e::Save{"the picture folder lock is poisoned", {}}}, "picture",
       "pictures: the picture could not be saved: the picture folder lock is poisoned"},
      {"a download", {e::Download{"TLS set-up failed"}}, "picture",
       "pictures: the picture could not be downloaded: TLS set-up failed"},
      {"the server's answer", {e::Status{404}}, "picture", "pictures: the picture server answered 404"},
      {"the folder's budget", {e::FolderFull{1000}}, "picture", "pictures: the picture folder is full at 1000 bytes"},
      {"a saved file that is no picture", {e::Read{"the saved file is not a picture"}}, "picture",
       "pictures: the picture could not be read: the saved file is not a picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is passed in because the picture error does not know it. It appears only in the
    // "io" messages: a full disk has a code of its own, and everything else is a "picture" failure
    // without a path.
    const auto error = image_ops::picture_error(c.error, "/data/dev-1/images");
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
  }
}

// ---- kept pictures ----

class KeptPictures : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  // The paths below are built from one another, so their order must stay. Pictures are signed out
  // from device-1 and restored to device-2, as a new sign-in gets another device folder.
  fs::path data = dir.path();
  fs::path kept = data / "kept-images";
  fs::path images = data / "device-1" / "images";
  // Building the store does not create its folder; a test relies on that to show that a restore
  // with nothing to move leaves none behind.
  images::PictureStore store{data / "device-2" / "images"};

  // Each file holds its own name as content, so a moved file can be told from one already at the
  // target.
  void make_images(std::initializer_list<const char*> names) {
    fs::create_directories(images);
    for (const char* name : names) write_file(images / name, name);
  }
  // Does not write kept-at; a test that needs a time adds it.
  void make_kept(std::string_view tenant, std::initializer_list<const char*> names) {
    fs::create_directories(kept / tenant);
    for (const char* name : names) write_file(kept / tenant / name, name);
  }
};

TEST_F(KeptPictures, SignOutMovesTheImagesFolderUnderTheTenantKey) {
  make_images({"a.tile-640.jpg", "b.png"});
  make_kept("older-business", {"x.jpg"});

  image_ops::keep_pictures(data, images, "t-1", NOW);
  EXPECT_FALSE(fs::exists(images));
  // The folder of older-business is gone: a sign-out replaces whatever was kept before, so at most
  // one tenant's pictures remain.
  EXPECT_EQ(names_in(kept), (std::set<std::string>{"kept-at", "t-1"}));
  EXPECT_EQ(read(kept / "kept-at"), "1714577400000");
  EXPECT_EQ(names_in(kept / "t-1"), (std::set<std::string>{"a.tile-640.jpg", "b.png"}));
}

TEST_F(KeptPictures, SignOutWithoutKeyOrImagesKeepsNothingButDropsOlderPictures) {
  const struct {
    const char* name;
    bool has_images;
    std::optional<std::string> key;
  } cases[] = {
      {"no tenant key", true, std::nullopt},
      {"no images folder", false, "t-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the images the previous case left behind, or the case without an images folder would
    // have one.
    fs::remove_all(data / "device-1");
    if (c.has_images) make_images({"a.jpg"});
    make_kept("older-business", {"x.jpg"});
    write_file(kept / "kept-at", "17");

    image_ops::keep_pictures(data, images, c.key, NOW);
    EXPECT_FALSE(fs::exists(kept));
    // Without a key the images stay where they are; only the older kept pictures go.
    EXPECT_EQ(fs::exists(images / "a.jpg"), c.has_images);
  }
}

TEST_F(KeptPictures, ForgettingRemovesKeptPicturesAndToleratesNone) {
  // Nothing has been kept yet, so this call must cope with a missing folder.
  image_ops::forget_kept_pictures(data);
  make_kept("t-1", {"a.jpg"});
  image_ops::forget_kept_pictures(data);
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(KeptPictures, PruningDropsPicturesOlderThanThirtyDays) {
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  const std::int64_t wall = time_util::now_ms();
  const struct {
    const char* name;
    std::optional<std::string> kept_at;  // none: no file
    // Counts only when kept-at is missing or holds no usable number. In several numeric cases it
    // points to the opposite answer: in "one millisecond more" it lies far after now and would
    // keep the pictures, yet they must go.
    std::int64_t last_write;
    // The limit itself still stays: kept at 17, the pictures survive at 2,592,000,017 and go at
    // 2,592,000,018. A time in the future counts as not old. For the smallest 64-bit number, now
    // minus kept-at would overflow; the age is held at the largest value, so the pictures go.
    std::int64_t now;
    bool stays;
  } cases[] = {
      {"thirty days exactly", " 17\n", wall, 17 + THIRTY_DAYS, true},
      {"one millisecond more", " 17\n", wall, 18 + THIRTY_DAYS, false},
      {"leading plus", "+17", wall, 17 + THIRTY_DAYS, true},
      {"leading plus, older", "+17", wall, 18 + THIRTY_DAYS, false},
      {"kept in the future", std::to_string(NOW + 1'000'000), 0, NOW, true},
      {"letters use a recent last write", "17x", wall - 1000, wall, true},
      {"letters use an old last write", "17x", wall - THIRTY_DAYS - 1000, wall, false},
      {"no file uses the last write", std::nullopt, wall - 1000, wall, true},
      {"sign without digits", "-", wall - 1000, wall, true},
      {"too large a number uses the last write", "99999999999999999999", wall - 1000, wall, true},
      {"last write before 1970", std::nullopt, -5000, wall, false},
      {"age held at the largest number", std::to_string(MIN), wall, NOW, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_kept("t-1", {"a.jpg"});
    if (c.kept_at) write_file(kept / "kept-at", *c.kept_at);
    // Must come after the files are written, because adding an entry to a folder updates the
    // folder's own last write time.
    set_last_write(kept, c.last_write);

    image_ops::prune_kept_pictures(data, c.now);
    EXPECT_EQ(fs::exists(kept / "t-1" / "a.jpg"), c.stays);
    // Removes kept-at as well, or the cases without that file would read the previous one.
    fs::remove_all(kept);
  }
  // With no kept folder, pruning does nothing and does not create one.
  image_ops::prune_kept_pictures(data, NOW);
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(KeptPictures, RestoreMovesTheTenantsFilesThatAreNotThereYet) {
  make_kept("t-1", {"a.tile-640.jpg", "b.png", "c.jpg"});
  write_file(kept / "kept-at", "17");
  fs::create_directories(kept / "t-1" / "sub");
  // The link leads to a regular file, so a check that follows links would take it for a picture.
  fs::create_symlink(kept / "t-1" / "b.png", kept / "t-1" / "link.png");
  fs::create_directories(store.folder);
  // The store already has a c.jpg with other content; the kept copy must not overwrite it.
  write_file(store.folder / "c.jpg", "newer");

  auto restored = image_ops::restore_kept_pictures(data, store, "t-1");
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  // Only a.tile-640.jpg and b.png count. c.jpg is there already, and the subfolder and the link
  // are not moved.
  EXPECT_EQ(*restored, 2u);
  EXPECT_EQ(names_in(store.folder), (std::set<std::string>{"a.tile-640.jpg", "b.png", "c.jpg"}));
  EXPECT_EQ(read(store.folder / "b.png"), "b.png");
  EXPECT_EQ(read(store.folder / "c.jpg"), "newer");
  // The whole kept folder goes after a successful restore, including the entries that were passed
  // over.
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(KeptPictures, RestoreForAnotherBusinessOnlyDropsTheKeptPictures) {
  make_kept("business-a", {"a.jpg"});
  write_file(kept / "kept-at", "17");
  auto restored = image_ops::restore_kept_pictures(data, store, "business-b");
  ASSERT_TRUE(restored.has_value());
  // Another tenant's pictures are not handed over: nothing is moved, the store's folder is not
  // even created, and the kept files are deleted.
  EXPECT_EQ(*restored, 0u);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(store.folder));

  auto nothing_kept = image_ops::restore_kept_pictures(data, store, "business-b");
  ASSERT_TRUE(nothing_kept.has_value());
  EXPECT_EQ(*nothing_kept, 0u);
}

TEST_F(KeptPictures, FailedRestoreLeavesTheKeptPictures) {
  make_kept("t-1", {"a.jpg"});
  // A file where the device folder belongs: the images folder cannot be created.
  write_file(data / "device-2", "not a folder");
  auto restored = image_ops::restore_kept_pictures(data, store, "t-1");
  ASSERT_FALSE(restored.has_value());
  EXPECT_TRUE(restored.error().message().starts_with("the picture could not be saved: "));
  // The kept folder is dropped only after a restore that worked, so the pictures are still there
  // for another try.
  EXPECT_TRUE(fs::exists(kept / "t-1" / "a.jpg"));
}

TEST_F(KeptPictures, RemovingAFolderThatIsNotThereSucceeds) {
  EXPECT_TRUE(image_ops::remove_folder_if_present(data / "missing").has_value());
  make_kept("t-1", {"a.jpg"});
  EXPECT_TRUE(image_ops::remove_folder_if_present(kept).has_value());
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace

}  // namespace image_ops_test
