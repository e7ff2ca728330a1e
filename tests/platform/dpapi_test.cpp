/*
 * Exercises protect and unprotect, which seal bytes under a key kept in a file, one file for each
 * scope. protect makes the key file when there is none and reuses it afterwards, while unprotect
 * only reads it. IsolatedFolders decides where those files lie, so a second instance inside a test
 * switches to another key until it is destroyed. The tests use this to tell a wrong key from a
 * missing one.
 */
#include "platform/dpapi.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace dpapi = platform::dpapi;
namespace fs = std::filesystem;
using testing_support::IsolatedFolders;

const std::vector<std::uint8_t> kText{'{', '"', 'k', '"', ':', '1', '}'};

// A missing file and a failed read both give an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  auto r = platform::files::read_file(p);
  return r && *r ? **r : std::vector<std::uint8_t>{};
}

TEST(Dpapi, RoundTripsInEachScopeWithAPrivateKeyFileOutsideTheDeviceFolder) {
  IsolatedFolders folders;
  const struct {
    dpapi::Scope scope;
    fs::path key_file;
  } cases[] = {
      {dpapi::Scope::User, folders.root() / "config" / "vorlek" / "data-protection.key"},
      {dpapi::Scope::Machine, folders.root() / "program-data" / "vorlek" / "data-protection.key"},
  };
  for (const auto& c : cases) {
    auto blob = dpapi::protect(kText, c.scope);
    ASSERT_TRUE(blob.has_value()) << blob.error().message();
    // std::search answers the end iterator when the sequence is not found.
    EXPECT_EQ(std::search(blob->begin(), blob->end(), kText.begin(), kText.end()), blob->end())
        << "the text must not appear in the blob";
    auto plain = dpapi::unprotect(*blob, c.scope);
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(std::vector<std::uint8_t>(plain->begin(), plain->end()), kText);

    EXPECT_EQ(dpapi::key_file(c.scope), c.key_file);
    struct stat st {};
    ASSERT_EQ(::stat(c.key_file.c_str(), &st), 0);
    // The mask keeps the permission bits only: the owner may read and write, group and others
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
  }
}

TEST(Dpapi, ABlobDoesNotOpenInTheOtherScope) {
  IsolatedFolders folders;
  auto user = dpapi::protect(kText, dpapi::Scope::User);
  // Protecting in both scopes first makes both key files, so the failures below come from the
  // wrong key and not from an absent one.
  auto machine = dpapi::protect(kText, dpapi::Scope::Machine);
  ASSERT_TRUE(user && machine);
  EXPECT_FALSE(dpapi::unprotect(*user, dpapi::Scope::Machine).has_value());
  EXPECT_FALSE(dpapi::unprotect(*machine, dpapi::Scope::User).has_value());
}

TEST(Dpapi, KeyFileIsMadeOnceAndKept) {
  IsolatedFolders folders;
  auto first = dpapi::protect(kText, dpapi::Scope::User);
  ASSERT_TRUE(first.has_value());
  const auto key = read_all(dpapi::key_file(dpapi::Scope::User));
  auto second = dpapi::protect(kText, dpapi::Scope::User);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second) << "each blob has its own nonce";
  // A key replaced by the second call would leave the first blob unreadable for good.
  EXPECT_EQ(read_all(dpapi::key_file(dpapi::Scope::User)), key);
  EXPECT_TRUE(dpapi::unprotect(*first, dpapi::Scope::User).has_value());
}

TEST(Dpapi, BlobFromAnotherKeyFileDoesNotOpen) {
  IsolatedFolders here;
  auto blob = dpapi::protect(kText, dpapi::Scope::User);
  ASSERT_TRUE(blob.has_value());
  {
    IsolatedFolders elsewhere;
    // This call gives the other folder a key of its own. Without it the next line would fail for
    // lack of a key file and prove nothing about a differing key.
    ASSERT_TRUE(dpapi::protect(kText, dpapi::Scope::User).has_value());
    EXPECT_FALSE(dpapi::unprotect(*blob, dpapi::Scope::User).has_value());
  }
  // The inner folders are gone, so the first key file is in force again and the untouched blob
  // opens.
  EXPECT_TRUE(dpapi::unprotect(*blob, dpapi::Scope::User).has_value());
}

TEST(Dpapi, DamagedBlobsDoNotOpen) {
  IsolatedFolders folders;
  auto good = dpapi::protect(kText, dpapi::Scope::User);
  ASSERT_TRUE(good.has_value());
  const auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good->begin(), good->begin() + n); };
  auto flipped = *good;
  flipped[20] ^= 1;
  auto other_magic = *good;
  other_magic[0] = 'X';
  // In order: no bytes, only the first 16, all but the last byte, one bit changed at index 20, and
  // a different first byte.
  const std::vector<std::vector<std::uint8_t>> blobs{{}, cut(16), cut(good->size() - 1), flipped, other_magic};
  for (const auto& b : blobs) EXPECT_FALSE(dpapi::unprotect(b, dpapi::Scope::User).has_value()) << b.size();
}

TEST(Dpapi, UnprotectWithoutKeyFileFailsAndMakesNone) {
  IsolatedFolders here;
  auto blob = dpapi::protect(kText, dpapi::Scope::User);
  ASSERT_TRUE(blob.has_value());
  // From here on key_file points into the new folders, which hold no key. A key made by unprotect
  // could never open the blob, so none may appear.
  IsolatedFolders fresh;
  EXPECT_FALSE(dpapi::unprotect(*blob, dpapi::Scope::User).has_value());
  EXPECT_FALSE(fs::exists(dpapi::key_file(dpapi::Scope::User)));
}

TEST(Dpapi, ProcessesStartingTogetherAgreeOnOneKey) {
  IsolatedFolders folders;
  // Each thread writes its own element, so no lock is needed, and the joins come before the reads.
  // An element starts as an empty vector, not an error.
  std::vector<std::expected<std::vector<std::uint8_t>, dpapi::DpapiError>> blobs(8);
  std::vector<std::thread> threads;
  for (auto& b : blobs) threads.emplace_back([&b] { b = dpapi::protect(kText, dpapi::Scope::Machine); });
  for (auto& t : threads) t.join();
  for (const auto& b : blobs) {
    ASSERT_TRUE(b.has_value()) << b.error().message();
    // A thread that sealed with a key which then lost the race would leave a blob that fails here.
    EXPECT_TRUE(dpapi::unprotect(*b, dpapi::Scope::Machine).has_value());
  }
  const fs::path folder = dpapi::key_file(dpapi::Scope::Machine).parent_path();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no temporary key files are left";
}

TEST(Dpapi, ProtectFailureGivesTheErrorAndItsCode) {
  IsolatedFolders folders;
  // The configuration home is a plain file, so the key folder cannot be made.
  std::ofstream(folders.root() / "config") << "x";
  auto blob = dpapi::protect(kText, dpapi::Scope::User);
  ASSERT_FALSE(blob.has_value());
  // ENOTDIR is 20 on Linux, which the message shows as eight hex digits: 0x00000014.
  EXPECT_EQ(blob.error().code, static_cast<std::uint64_t>(ENOTDIR));
  EXPECT_TRUE(blob.error().message().ends_with("Not a directory (0x00000014)")) << blob.error().message();
}

}  // namespace
