/*
 * Checks the creation of a device's data folders and the detection of removable drives, using real
 * files in temporary folders. The drive tests build a small imitation of the sysfs block device
 * tree and point the code at it through an environment variable. The entry is named after the
 * device number of the real temporary folder, so a lookup that starts from a path in that folder
 * arrives at the fake disk. The fake tree must be built before the drive is asked about.
 */
#include "db/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace paths_test {

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

void write_text(const fs::path& p, const std::string& text) {
  // An ofstream does not create missing folders, so the parents have to exist first.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // directory_iterator gives entries in no specified order, so they are sorted to make comparisons
  // stable.
  std::ranges::sort(out);
  return out;
}

TEST(DataFolders, CreatingTwiceSucceedsAndLeavesTheSameFolders) {
  TempDir dir;
  const fs::path device = dir / "data" / "devices" / "till-1";  // parents are missing too
  // The second pass meets the folders made by the first and must succeed without changing the set.
  for (int i = 0; i < 2; ++i) {
    auto made = paths::DataPaths::create_folders(device);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(entries(device), (std::vector<std::string>{"backups", "logs", "print-spool"}));
  }
}

TEST(DataFolders, AFileInTheWayStopsTheSequence) {
  // The leftovers show the order of creation: backups, logs, print-spool. A file named "logs" lets
  // backups be made first, then stops the run before print-spool.
  const struct {
    const char* in_the_way;
    std::vector<std::string> left;  // in the device folder afterwards
  } cases[] = {
      {"logs", {"backups", "logs"}},
      {"backups", {"backups"}},
      {"print-spool", {"backups", "logs", "print-spool"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_the_way);
    TempDir dir;
    const fs::path device = dir / "device";
    write_text(device / c.in_the_way, "not a folder");
    auto made = paths::DataPaths::create_folders(device);
    ASSERT_FALSE(made.has_value());
    EXPECT_FALSE(made.error().message().empty());
    EXPECT_EQ(entries(device), c.left);
    // The blocking file must still be there, neither deleted nor replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(device / c.in_the_way));
  }
}

TEST(DataFolders, AFileAtTheDeviceFolderFails) {
  TempDir dir;
  write_text(dir / "device", "not a folder");
  EXPECT_FALSE(paths::DataPaths::create_folders(dir / "device").has_value());
}

// A fake /sys/dev/block entry for the device that holds the test's temporary folder.
class RemovableDrive : public ::testing::Test {
 protected:
  // disk_flag: the disk's "removable" content, or nullptr for no entry at all.
  void fake_sysfs(const char* disk_flag, bool as_partition) {
    // One test calls this several times on the same fixture, so the previous tree goes first. A
    // leftover link would make the case without an entry find a disk, and creating the same link
    // again would throw.
    fs::remove_all(sysfs.path() / "dev");
    fs::remove_all(sysfs.path() / "devices");
    if (disk_flag == nullptr) return;
    struct stat st{};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    const fs::path disk = sysfs.path() / "devices" / "pci0000:00" / "block" / "sdz";
    write_text(disk / "removable", std::string(disk_flag) + "\n");
    fs::path target = disk;
    if (as_partition) {
      // The partition's folder sits inside the disk's and has no "removable" file of its own, so
      // the answer has to come from the parent folder.
      target = disk / "sdz1";
      write_text(target / "partition", "1\n");
    }
    fs::create_directories(sysfs.path() / "dev" / "block");
    // Entries are named major:minor, so a device with major 8 and minor 1 is looked up as "8:1".
    const std::string id = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A relative link resolves from the folder that holds it, so the target is computed from
    // dev/block and starts with "../../devices".
    fs::create_directory_symlink(fs::relative(target, sysfs.path() / "dev" / "block"),
                                 sysfs.path() / "dev" / "block" / id);
  }

  TempDir dir;
  TempDir sysfs;
  // Declared after sysfs because its initialiser reads that folder's path, and members are
  // initialised in order of declaration.
  ScopedEnv root{"VORLEK_SYSFS_ROOT", sysfs.path().string()};
};

TEST_F(RemovableDrive, AnswersFromTheDisksRemovableFlag) {
  const struct {
    const char* name;
    const char* disk_flag;
    bool as_partition;
    bool removable;
  } cases[] = {
      {"removable disk", "1", false, true},
      {"fixed disk", "0", false, false},
      {"partition of a removable disk", "1", true, true},
      {"partition of a fixed disk", "0", true, false},
      {"no block device entry", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_sysfs(c.disk_flag, c.as_partition);
    // The device folder need not exist yet: its nearest existing parent decides.
    auto answer = removable::is_removable_drive(dir / "data" / "till-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(*answer, c.removable);
  }
}

TEST_F(RemovableDrive, RelativePathIsJudgedFromTheCurrentFolder) {
  fake_sysfs("1", false);
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process. The destructor puts it back even when an
  // ASSERT leaves the test early, so later tests are not affected.
  struct Restore {
    fs::path to;
    ~Restore() { fs::current_path(to); }
  } restore{previous};

  fs::current_path(dir.path());
  auto here = removable::is_removable_drive("data/till-1");
  ASSERT_TRUE(here.has_value());
  EXPECT_TRUE(*here);

  fs::current_path("/proc");  // a file system without a block device
  auto elsewhere = removable::is_removable_drive("data/till-1");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(*elsewhere);
}

TEST_F(RemovableDrive, EmptyPathIsInvalidInput) {
  auto answer = removable::is_removable_drive("");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "cannot make an empty path absolute");
  EXPECT_EQ(answer.error().code, std::errc::invalid_argument);
}

}  // namespace

}  // namespace paths_test
