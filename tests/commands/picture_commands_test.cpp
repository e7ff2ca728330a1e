// The item pictures command: the kept picture files of active items, and the images folder entered among
// the folders the window's picture scheme serves.
#include "commands/picture_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/picture_folders.hpp"
#include "sync/picture_store.hpp"
#include "till/image_ops.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/temp_dir.hpp"

namespace picture_commands_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ItemImages : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. If the lookup fails, the folder stays empty and the test is already marked as failed.
  ItemImages() {
    auto found = image_ops::images_folder(rig.till());
    EXPECT_TRUE(found.has_value());
    if (found) folder = *found;
  }

  void add_item(const std::string& uuid, const std::string& address, bool active = true) {
    rig.exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, image_url, tracks_stock, "
             "is_active, is_custom, sort_order, age_restricted, is_deposit, deposit_quantity, package_items, "
             "updated_seq, counts_as_visit, search_text) VALUES ('" + uuid + "', 'Item " + uuid +
             "', 'product', 100, 'fixed', '" + address + "', 0, " + (active ? "1" : "0") +
             ", 0, 0, 0, 0, 1, '[]', 1, 0, '')");
  }
  // The file the picture worker keeps for the address.
  fs::path keep_picture(const std::string& address) {
    // The folder is created here and not by the fixture, so a test that keeps no picture can still
    // see the till without an images folder.
    fs::create_directories(folder);
    // The file name comes from the digest of the address exactly as given, so callers pass the
    // trimmed form even when the item's own address has spaces around it.
    const fs::path file = images::tile_path(folder, images::digest_hex(address), "png");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary) << "png bytes";
    return file;
  }
  std::vector<fs::path> entered() const { return rig.plugin->picture_folders().list(); }

  testing_support::CommandRig rig;
  fs::path folder;
};

TEST_F(ItemImages, AMissingImagesFolderAnswersAnEmptyObjectAndIsStillEntered) {
  add_item("soda", "https://cdn.example/soda.png");
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(rig.call("item_images"), "ok {}");
  // A folder that does not exist yet has no real path to resolve, so it is entered once, as
  // written.
  EXPECT_EQ(entered(), std::vector<fs::path>{folder});
}

// The items left out cover different reasons: a kept file whose item is inactive, an active item
// without a file, and an address that is blank once trimmed.
TEST_F(ItemImages, OnlyActiveItemsWithAKeptFileAreAnsweredInKeyOrder) {
  const fs::path bread = keep_picture("https://cdn.example/bread.png");
  const fs::path apples = keep_picture("https://cdn.example/apples.png");
  keep_picture("https://cdn.example/old.png");
  add_item("b-bread", "https://cdn.example/bread.png");
  add_item("a-apples", " https://cdn.example/apples.png ");  // the address is trimmed before its digest
  add_item("c-coffee", "https://cdn.example/coffee.png");    // not downloaded yet
  add_item("d-old", "https://cdn.example/old.png", false);
  add_item("e-blank", "   ");

  // Json sorts object keys, so apples come first although bread was added first.
  const std::string expected =
      "ok " + Json::object({{"a-apples", apples.string()}, {"b-bread", bread.string()}}).dump();
  EXPECT_EQ(rig.call("item_images"), expected);
  const std::vector<fs::path> once = entered();
  // Looked up one by one because the written and the real path may be the same, in which case the
  // list holds a single entry.
  EXPECT_NE(std::ranges::find(once, folder), once.end());
  EXPECT_NE(std::ranges::find(once, fs::canonical(folder)), once.end());

  // A second call answers the same and enters nothing more.
  EXPECT_EQ(rig.call("item_images"), expected);
  EXPECT_EQ(entered(), once);
}

TEST(ItemImagesWithoutDevice, AnswersNotEnrolledAndEntersNoFolder) {
  testing_support::CommandRigOptions options;
  options.enrolled = false;
  testing_support::CommandRig rig(options);
  EXPECT_EQ(rig.error("item_images")["code"], "not_enrolled");
  // The refusal must come before the folder is entered, so a till without enrolment opens no
  // folder to the picture scheme.
  EXPECT_TRUE(rig.plugin->picture_folders().list().empty());
}

// Allowing the link enters two paths, the link and the folder it leads to. Repeating it, or
// allowing the real folder afterwards, adds nothing.
TEST(PictureFolderList, EntersAFolderAsWrittenAndAsItsRealPathOnce) {
  testing_support::TempDir dir;
  const fs::path real = dir.path() / "images";
  const fs::path link = dir.path() / "pictures";
  fs::create_directories(real);
  fs::create_directory_symlink(real, link);

  commands::PictureFolders folders;
  EXPECT_TRUE(folders.allow(link).has_value());
  EXPECT_TRUE(folders.allow(link).has_value());
  EXPECT_TRUE(folders.allow(real).has_value());
  std::vector<fs::path> expected{fs::canonical(real), link};
  // The list comes back sorted, so the expected paths are sorted too and do not depend on the
  // order in which they were entered.
  std::ranges::sort(expected);
  EXPECT_EQ(folders.list(), expected);

  // A relative path is refused with a message and leaves the earlier entries as they were.
  const auto relative = folders.allow("images");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "the picture folder images is not an absolute path");
  EXPECT_EQ(folders.list(), expected);
}

}  // namespace
}  // namespace picture_commands_test
