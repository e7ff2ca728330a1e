/*
 * Exercises the lookup of the user's download and document folders in user-dirs.dirs. Each case
 * writes that file into an isolated configuration folder, points HOME into the same test root and
 * compares both answers with the expected paths. A folder is answered only if the file names it in
 * a valid form and it exists; otherwise the answer is nullopt.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace folders_test {

namespace fs = std::filesystem;
using testing_support::IsolatedFolders;
using testing_support::ScopedEnv;

struct UserDirsCase {
  std::string name;
  std::string lines;  // "<home>" and "<root>" stand for the two test folders
  std::optional<std::string> downloads;  // relative to the test root
  std::optional<std::string> documents;
};

class UserFolders : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserFolders, FoldersNamedInUserDirs) {
  IsolatedFolders folders;
  const fs::path root = folders.root();
  ScopedEnv home("HOME", (root / "home").string());
  // Only these folders exist, so a case naming $HOME/Gone tests a missing one.
  for (const char* made : {"home/Downloads", "home/Documents", "elsewhere/Papers"}) fs::create_directories(root / made);
  fs::create_directories(root / "config");

  std::string lines = GetParam().lines;
  // The 6 is the length of "<root>". $HOME stays in the text, for the code under test to resolve.
  for (std::size_t at; (at = lines.find("<root>")) != std::string::npos;) lines.replace(at, 6, root.string());
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(root / "config" / "user-dirs.dirs") << lines;

  const auto expect = [&](const std::optional<std::string>& relative) -> std::optional<fs::path> {
    if (!relative) return std::nullopt;
    return root / *relative;
  };
  EXPECT_EQ(platform::folders::downloads(), expect(GetParam().downloads));
  EXPECT_EQ(platform::folders::documents(), expect(GetParam().documents));
}

// A folder equal to the home itself counts as switched off, with or without a final slash. The
// name of each case becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolders,
    ::testing::Values(
        UserDirsCase{"HomeRelativeAndAbsolute",
                     "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                     "XDG_DOCUMENTS_DIR=\"<root>/elsewhere/Papers\"\n",
                     "home/Downloads", "elsewhere/Papers"},
        UserDirsCase{"NotNamed", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt, std::nullopt},
        UserDirsCase{"NamedButMissing", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n", std::nullopt, std::nullopt},
        UserDirsCase{"SwitchedOffWithHome", "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME\"\n",
                     std::nullopt, std::nullopt},
        UserDirsCase{"RelativeOrUnquotedIgnored",
                     "XDG_DOWNLOAD_DIR=\"Downloads\"\nXDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt,
                     std::nullopt},
        UserDirsCase{"TheLastLineCounts", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
                     "home/Downloads", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(UserFoldersFile, NoFileMeansNoFolders) {
  IsolatedFolders folders;
  // No usual name such as Downloads is guessed when the file is absent.
  EXPECT_EQ(platform::folders::downloads(), std::nullopt);
  EXPECT_EQ(platform::folders::documents(), std::nullopt);
}

}  // namespace folders_test
