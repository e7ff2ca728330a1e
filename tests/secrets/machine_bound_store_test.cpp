#include "secrets/machine_bound_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "tests/secrets/sample_secrets.hpp"
#include "tests/support/temp_dir.hpp"

namespace machine_bound_store_test {

namespace {

namespace fs = std::filesystem;
using file_store::MachineBoundFileStore;
using testing_support::sample_secrets;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kMachineId = "0123456789abcdef0123456789abcdef";
const std::string kCannotDecrypt = "the stored secrets cannot be read on this machine";
const std::string kNotASecretsFile = "the stored secrets are damaged: not a secrets file";

Bytes read_bytes(const fs::path& p) {
  auto r = platform::files::read_file(p);
  return r && *r ? **r : Bytes{};
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::trunc) << text; }

class MachineBoundFileStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    write_text(id_file, std::string(kMachineId) + "\n");
    fs::create_directories(secrets_file.parent_path());
  }

  MachineBoundFileStore store(const std::string& device_name = "till-1") { return {secrets_file, device_name}; }

  void save_sample() { ASSERT_TRUE(store().save(sample_secrets()).has_value()); }

  std::string load_error(const std::string& device_name = "till-1") {
    auto loaded = store(device_name).load();
    return loaded ? "(loaded)" : loaded.error().message();
  }

  TempDir dir;
  const fs::path id_file = dir / "machine-id";
  ScopedEnv id_env{"VORLEK_MACHINE_ID_FILE", id_file.string()};
  const fs::path secrets_file = dir / "device" / "secrets.bin";
  const fs::path salt_file = dir / "device" / "secrets.salt";
};

TEST_F(MachineBoundFileStoreTest, SavedFileIsMagicNonceCiphertextAndTag) {
  EXPECT_EQ(store().kind(), "machine_bound_file");
  save_sample();
  const Bytes file = read_bytes(secrets_file);
  const std::size_t n = sample_secrets().to_json().size();
  ASSERT_EQ(file.size(), 32 + n);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "VKS1");
  EXPECT_EQ(read_bytes(salt_file).size(), 32u);
  const std::string token = "tok-current";
  EXPECT_EQ(std::search(file.begin(), file.end(), token.begin(), token.end()), file.end());
  EXPECT_FALSE(fs::exists(dir / "device" / "secrets.writing"));

  auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, sample_secrets());
}

TEST_F(MachineBoundFileStoreTest, EachSaveTakesANewNonceUnderTheSameSalt) {
  save_sample();
  const Bytes first = read_bytes(secrets_file), salt = read_bytes(salt_file);
  save_sample();
  const Bytes second = read_bytes(secrets_file);
  EXPECT_FALSE(std::equal(first.begin() + 4, first.begin() + 16, second.begin() + 4));
  EXPECT_EQ(read_bytes(salt_file), salt);
  write_bytes(secrets_file, first);
  auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, sample_secrets());
}

TEST_F(MachineBoundFileStoreTest, FilesWithoutTheLayoutAreDamaged) {
  save_sample();
  const Bytes good = read_bytes(secrets_file);
  Bytes other_magic = good;
  other_magic[3] = '0';
  const std::vector<Bytes> files{{}, Bytes(good.begin(), good.begin() + 15), other_magic};
  for (const Bytes& f : files) {
    write_bytes(secrets_file, f);
    EXPECT_EQ(load_error(), kNotASecretsFile) << f.size();
  }
}

TEST_F(MachineBoundFileStoreTest, FilesFromElsewhereOrChangedCannotBeDecrypted) {
  const struct {
    const char* name;
    std::function<void(MachineBoundFileStoreTest&)> change;
    std::string device_name;
  } cases[] = {
      {"cut after the nonce", [](auto& t) { fs::resize_file(t.secrets_file, 16); }, "till-1"},
      {"cut inside the tag", [](auto& t) { fs::resize_file(t.secrets_file, fs::file_size(t.secrets_file) - 1); },
       "till-1"},
      {"changed byte",
       [](auto& t) {
         Bytes f = read_bytes(t.secrets_file);
         f[20] ^= 0x01;
         write_bytes(t.secrets_file, f);
       },
       "till-1"},
      {"another machine", [](auto& t) { write_text(t.id_file, "fedcba9876543210fedcba9876543210"); }, "till-1"},
      {"another device name", [](auto&) {}, "till-2"},
      {"salt missing", [](auto& t) { fs::remove(t.salt_file); }, "till-1"},
      {"another salt", [](auto& t) { write_bytes(t.salt_file, Bytes(32, 0x42)); }, "till-1"},
  };
  for (const auto& c : cases) {
    write_text(id_file, kMachineId);
    save_sample();
    c.change(*this);
    EXPECT_EQ(load_error(c.device_name), kCannotDecrypt) << c.name;
  }
}

TEST_F(MachineBoundFileStoreTest, MachineIdIsTrimmedAndLowerCasedBeforeUse) {
  write_text(id_file, "  0123456789ABCDEF0123456789abcdef \r\n");
  save_sample();
  write_text(id_file, kMachineId);
  auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << loaded.error().message();
}

TEST_F(MachineBoundFileStoreTest, ReadMachineIdNormalisesOrSaysWhy) {
  const struct {
    std::optional<std::string> content;  // nothing: no file
    std::string result;                  // the id, or the error's message
  } cases[] = {
      {"ABCdef\n", "abcdef"},
      {"\xC2\xA0 id\t", "id"},
      {"a\xFF", "a\xEF\xBF\xBD"},
      {" \r\n\t", "the secret store is not available: empty machine id"},
      {"", "the secret store is not available: empty machine id"},
      {std::nullopt, "the secret store is not available: machine-id: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    fs::remove(id_file);
    if (c.content) write_text(id_file, *c.content);
    auto id = file_store::read_machine_id();
    EXPECT_EQ(id ? *id : id.error().message(), c.result);
  }
}

TEST_F(MachineBoundFileStoreTest, UnreadableMachineIdShowsOnSaveAndLoad) {
  save_sample();
  fs::remove(id_file);
  auto s = store();
  const std::string expected = "the secret store is not available: machine-id: No such file or directory (os error 2)";
  auto saved = s.save(sample_secrets());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), expected);
  auto loaded = s.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), expected);
}

// A machine id that is there but cannot be read (a folder in its place) is the disk's failure naming it, not
// a store that cannot be had, and still less secrets that do not open on this computer.
TEST_F(MachineBoundFileStoreTest, AMachineIdThatIsThereButUnreadableIsAFileSystemFailureNamingIt) {
  save_sample();
  fs::remove(id_file);
  fs::create_directories(id_file);
  const std::string expected = "file system: " + id_file.string() + ": Is a directory (os error 21)";
  auto id = file_store::read_machine_id();
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().is<file_store::secrets_error::Io>());
  EXPECT_EQ(id.error().message(), expected);
  auto loaded = store().load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), expected);
}

TEST_F(MachineBoundFileStoreTest, SaltOfTheWrongLengthIsDamaged) {
  save_sample();
  write_bytes(salt_file, Bytes(31, 1));
  const std::string expected = "the stored secrets are damaged: salt has the wrong length";
  EXPECT_EQ(load_error(), expected);
  auto saved = store().save(sample_secrets());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), expected);
}

TEST_F(MachineBoundFileStoreTest, NextSaveAfterALostSaltMakesANewOne) {
  save_sample();
  const Bytes old_salt = read_bytes(salt_file);
  fs::remove(salt_file);
  EXPECT_EQ(load_error(), kCannotDecrypt);
  save_sample();
  EXPECT_NE(read_bytes(salt_file), old_salt);
  auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
}

TEST_F(MachineBoundFileStoreTest, ClearRemovesFileAndSalt) {
  save_sample();
  ASSERT_TRUE(store().clear().has_value());
  EXPECT_FALSE(fs::exists(secrets_file));
  EXPECT_FALSE(fs::exists(salt_file));
  auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(store().clear().has_value());
}

TEST_F(MachineBoundFileStoreTest, KeyFileKeepsItsSaltUnderItsOwnName) {
  MachineBoundFileStore key_store(dir / "backup" / "key.bin", "till-1");
  ASSERT_TRUE(key_store.save(secrets::DeviceSecrets{}).has_value());
  EXPECT_EQ(read_bytes(dir / "backup" / "key.salt").size(), 32u);
}

// Pins the file format: existing files must keep opening.
TEST_F(MachineBoundFileStoreTest, FileKeyIsHkdfOfMachineIdSaltAndLabelledDeviceName) {
  file_store::Salt salt;
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  auto key = file_store::derive_file_key(store(), salt);
  ASSERT_TRUE(key.has_value());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : *key) hex += {kHex[b >> 4], kHex[b & 15]};
  EXPECT_EQ(hex, "4405dc60c43e1865e8278d2b92e6ca6a11d58ba852d1f5ab3a99355ae99e7b5d");
}

}  // namespace

}  // namespace machine_bound_store_test
