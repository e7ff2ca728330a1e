/*
 * Exercises the picture folder on a temporary disk folder, along with the record of addresses
 * whose download failed. Files are named after the digest of the trimmed address plus a suffix,
 * and that shared stem is how pruning and saving recognise the copies of one picture. Saving
 * writes the new tile, removes older copies and keeps the folder within a byte budget. The store
 * has two locks that an exception can poison: the one for failures then goes quiet, while the one
 * for the folder makes saving fail.
 */
#include "sync/picture_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/folder_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace images {
// Fails a thread inside the failures lock, as a failed map update would.
struct PictureStoreTestAccess {
  // The exception destroys the guard while the stack unwinds, and this is what poisons the lock.
  // It leaves this function, so the caller has to catch it.
  static void fail_inside_failures_lock(PictureStore& store) {
    auto guard = store.failures_mutex_.lock();
    throw std::runtime_error("failed while holding the lock");
  }
};
}  // namespace images

namespace picture_store_test {

namespace {

namespace fs = std::filesystem;
using images::PictureStore;

constexpr std::string_view ADDRESS = "https://pictures.example/chapati.jpg";
// In milliseconds: the tests below expect fifteen minutes to be 900'000.
constexpr std::int64_t NOW = 1'714'577'400'000;

using testing_support::names_in;
using testing_support::write_file;

// A file of the given size that takes no room on the disk.
void write_sparse(const fs::path& path, std::uintmax_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string,
// the same as an empty file.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

images::Picture picture(std::size_t size, std::string extension = "jpg") {
  return {std::vector<std::uint8_t>(size, 0xab), std::move(extension)};
}

class PictureFolder : public ::testing::Test {
 protected:
  // Must stay above store, whose path is built from it; members are initialised in order of
  // declaration. The images folder is not created here, so tests that need it beforehand make it
  // themselves.
  testing_support::TempDir dir;
  PictureStore store{dir / "images"};
  std::string digest = images::digest_hex(ADDRESS);

  fs::path named(std::string_view suffix) const { return store.folder / (digest + std::string(suffix)); }
};

TEST(PictureDigest, IgnoresSurroundingWhiteSpaceAndIsLowerCaseHex) {
  // The published SHA-256 test vector for "abc", which pins the algorithm: another hash would
  // orphan the files already named by digest.
  EXPECT_EQ(images::digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Trimming goes beyond ASCII: the last sample is padded with a no-break space and an ideographic
  // space. White space inside the text still counts, as the next check shows.
  for (const char* padded : {" abc", "abc  ", "\tabc\n", "\r\nabc\t ", "\u00a0abc\u3000"})
    EXPECT_EQ(images::digest_hex(padded), images::digest_hex("abc")) << padded;
  EXPECT_NE(images::digest_hex("a bc"), images::digest_hex("abc"));
  for (const char* text : {"", "https://x/y.png", "\xff\xfe"}) {
    const std::string hex = images::digest_hex(text);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

TEST(PictureStoreSettings, NewStoreHasThePassDefaults) {
  PictureStore store("/data/devices/d1/images");
  EXPECT_EQ(store.folder, fs::path("/data/devices/d1/images"));
  EXPECT_EQ(store.progress_interval, std::chrono::seconds(1));
  // 200 * 1024 * 1024 bytes.
  EXPECT_EQ(store.folder_budget, 209'715'200u);
  EXPECT_EQ(store.max_threads, 4u);
  EXPECT_EQ(store.progress_batch, 20u);
  EXPECT_EQ(store.retry_time(ADDRESS), std::nullopt);
}

TEST(PictureFailures, AddressWaitsFifteenMinutesFromTheLatestFailure) {
  PictureStore store("/images");
  store.note_failure("a", NOW);
  store.note_failure("b", NOW);
  EXPECT_EQ(store.retry_time("a"), NOW + 900'000);
  // A later failure replaces the earlier one instead of adding to it: NOW + 60'000 + 900'000 = NOW
  // + 960'000.
  store.note_failure("a", NOW + 60'000);
  EXPECT_EQ(store.retry_time("a"), NOW + 960'000);

  store.forget_failure("a");
  EXPECT_EQ(store.retry_time("a"), std::nullopt);
  store.note_failure("c", NOW);
  // Keeps the intersection only: b is dropped because it is not listed, and c keeps the time it
  // had.
  store.keep_failures_of({"c", "d"});
  EXPECT_EQ(store.retry_time("b"), std::nullopt);
  EXPECT_EQ(store.retry_time("c"), NOW + 900'000);
}

TEST(PictureFailures, PoisonedLockRecordsAndFindsNothing) {
  PictureStore store("/images");
  store.note_failure("a", NOW);
  EXPECT_THROW(images::PictureStoreTestAccess::fail_inside_failures_lock(store), std::runtime_error);
  // The failure of a was recorded before the lock was poisoned, yet it is no longer found.
  // Recording b afterwards does nothing and does not throw, so callers go on as if no address had
  // failed.
  EXPECT_EQ(store.retry_time("a"), std::nullopt);
  store.note_failure("b", NOW);
  EXPECT_EQ(store.retry_time("b"), std::nullopt);
}

TEST_F(PictureFolder, PruneKeepsWantedPicturesAndFoldersOnly) {
  fs::create_directories(store.folder / "sub");
  write_file(store.folder / "sub" / "inside.jpg", "x");
  const std::string other = images::digest_hex("https://pictures.example/old.jpg");
  for (const std::string suffix : {".tile-640.jpg", ".jpg", ".tile.png"}) write_file(named(suffix), "x");
  write_file(named(".tile-640.jpg.part"), "half");
  write_file(store.folder / (other + ".tile-640.jpg"), "x");
  write_file(store.folder / "README", "x");
  fs::create_symlink(store.folder / "README", store.folder / "link.jpg");

  // The address is passed with padding, so its pictures survive only if it is trimmed before the
  // digest is taken.
  auto pruned = images::prune_folder(store, {"  " + std::string(ADDRESS) + "\n"});
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message();
  // The three are the unfinished .part file, the picture of the other address and README. The
  // .part file goes although it starts with the wanted digest. The link stays, even though its
  // target README is now gone.
  EXPECT_EQ(*pruned, 3u);
  const std::set<std::string> left = {digest + ".tile-640.jpg", digest + ".jpg", digest + ".tile.png", "sub",
                                      "link.jpg"};
  EXPECT_EQ(names_in(store.folder), left);
  EXPECT_TRUE(fs::exists(store.folder / "sub" / "inside.jpg"));

  // An empty list wants nothing, so the three remaining pictures go too, while the subfolder and
  // the link stay.
  auto emptied = images::prune_folder(store, {});
  ASSERT_TRUE(emptied.has_value());
  EXPECT_EQ(*emptied, 3u);
  EXPECT_EQ(names_in(store.folder), (std::set<std::string>{"sub", "link.jpg"}));
}

TEST_F(PictureFolder, PruneOfMissingFolderDeletesNothingAndOfAFileFails) {
  // A folder that does not exist yet counts as already pruned, whereas a plain file in its place
  // is a Save error.
  auto missing = images::prune_folder(store, {std::string(ADDRESS)});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, 0u);

  write_file(store.folder, "not a folder");
  auto failed = images::prune_folder(store, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<images::image_error::Save>());
}

TEST_F(PictureFolder, SizeCountsFilesDirectlyInTheFolder) {
  EXPECT_EQ(images::folder_size(store), 0u);
  fs::create_directories(store.folder / "sub");
  write_file(store.folder / "a.jpg", "12345");
  write_file(store.folder / "b", "123");
  write_file(store.folder / "sub" / "c.jpg", "1234567");
  fs::create_symlink(store.folder / "a.jpg", store.folder / "d.jpg");
  // 5 + 3 bytes: neither the 7 bytes in the subfolder nor the linked file, which would add 5 more,
  // are counted.
  EXPECT_EQ(images::folder_size(store), 8u);
}

TEST_F(PictureFolder, RemoveFilesCountsOnlyWhatWasThere) {
  fs::create_directories(store.folder);
  write_file(store.folder / "a.jpg", "x");
  write_file(store.folder / "b.jpg", "x");
  // A path that is already gone is skipped without an error, so the count may be lower than the
  // number of paths.
  auto removed = images::remove_files({store.folder / "a.jpg", store.folder / "gone.jpg", store.folder / "b.jpg"});
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(names_in(store.folder).empty());

  // A folder with something in it cannot be removed as a single file, which provokes a real error.
  fs::create_directories(store.folder / "full" / "x");
  auto failed = images::remove_files({store.folder / "full"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("the picture could not be saved: "));
}

TEST_F(PictureFolder, SaveWritesTheTileAndCreatesTheFolder) {
  ASSERT_TRUE(images::save_picture(store, ADDRESS, {{'j', 'p', 'g'}, "jpg"}).has_value());
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{digest + ".tile-640.jpg"});
  EXPECT_EQ(read(images::tile_path(store.folder, digest, "jpg")), "jpg");
}

TEST_F(PictureFolder, SaveReplacesEveryOlderCopy) {
  fs::create_directories(store.folder);
  // Older copies are found by the digest, whatever their suffix or format, so a picture that
  // changes from PNG to JPEG leaves no stale file behind.
  for (const std::string suffix : {".tile-640.png", ".tile-640.jpg", ".jpg", ".tile.webp", ".gif"})
    write_file(named(suffix), "old");
  write_file(store.folder / "other.tile-640.jpg", "keep");

  ASSERT_TRUE(images::save_picture(store, ADDRESS, picture(10)).has_value());
  EXPECT_EQ(names_in(store.folder), (std::set<std::string>{digest + ".tile-640.jpg", "other.tile-640.jpg"}));
  EXPECT_EQ(read(named(".tile-640.jpg")), std::string(10, '\xab'));
}

TEST_F(PictureFolder, SaveKeepsTheFolderWithinItsBudget) {
  // The budget is 209,715,200 bytes, and reaching it exactly is allowed. Older copies are taken
  // off before comparing: 209,715,000 + 300 - 300 + 200 just fits, and a picture of 201 bytes is
  // one too many.
  const struct {
    const char* name;
    std::uintmax_t filler;
    std::uintmax_t older_copy;  // digest.jpg, 0 for none
    std::size_t picture;
    bool saved;
  } cases[] = {
      {"over by 100 bytes", 209'715'100, 0, 200, false},
      {"exactly the budget", 209'715'100, 0, 100, true},
      {"older copy frees enough", 209'715'000, 300, 200, true},
      {"older copy frees too little", 209'715'000, 300, 201, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store.folder);
    fs::create_directories(store.folder);
    write_sparse(store.folder / "filler", c.filler);
    if (c.older_copy > 0) write_sparse(named(".jpg"), c.older_copy);

    auto saved = images::save_picture(store, ADDRESS, picture(c.picture));
    EXPECT_EQ(saved.has_value(), c.saved);
    EXPECT_EQ(fs::exists(named(".tile-640.jpg")), c.saved);
    // A refused save must leave the older copy in place, so nothing may be deleted before the
    // budget check has passed.
    EXPECT_EQ(fs::exists(named(".jpg")), c.older_copy > 0 && !c.saved);
    if (!saved) {
      EXPECT_EQ(saved.error().message(), "the picture folder is full at 209715200 bytes");
    }
  }
}

TEST_F(PictureFolder, FailedSaveLeavesNoPartialFile) {
  // A folder where the tile file belongs makes the rename fail after the write.
  fs::create_directories(named(".tile-640.jpg") / "x");
  auto saved = images::save_picture(store, ADDRESS, picture(10));
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<images::image_error::Save>());
  // The one name left is the blocking folder itself, so the file written before the rename was
  // cleaned up.
  EXPECT_EQ(names_in(store.folder), std::set<std::string>{digest + ".tile-640.jpg"});
}

TEST_F(PictureFolder, SaveFailsWhenTheDeviceFolderIsGone) {
  // Neither device nor images exists. Saving may create the images folder but not its parent, so a
  // late save cannot bring a removed device folder back.
  PictureStore orphan(dir / "device" / "images");
  auto saved = images::save_picture(orphan, ADDRESS, picture(10));
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<images::image_error::Save>());
  EXPECT_FALSE(fs::exists(dir / "device"));
}

TEST_F(PictureFolder, SaveRefusesWhilstTheFolderLockIsPoisoned) {
  EXPECT_THROW(
      {
        auto guard = store.folder_lock.lock();
        throw std::runtime_error("failed while saving");
      },
      std::runtime_error);
  auto saved = images::save_picture(store, ADDRESS, picture(10));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "the picture could not be saved: the picture folder lock is poisoned");
  // The lock is checked before the disk is touched, so not even the folder has been created.
  EXPECT_FALSE(fs::exists(store.folder));
}

}  // namespace

}  // namespace picture_store_test
