#include "secrets/file_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dpapi.hpp"
#include "platform/files.hpp"
#include "tests/secrets/sample_secrets.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace dpapi = platform::dpapi;
using file_store::SecretsError;
using testing_support::IsolatedFolders;
using testing_support::sample_secrets;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::string kCannotDecrypt = "the stored secrets cannot be read on this machine";

std::optional<std::string> read_text(const fs::path& p) {
  auto r = platform::files::read_file(p);
  if (!r || !*r) return std::nullopt;
  return std::string((*r)->begin(), (*r)->end());
}

void write_bytes(const fs::path& p, std::string_view b) { std::ofstream(p, std::ios::binary | std::ios::trunc) << b; }

std::string load_error(secrets::SecretStore& store) {
  auto loaded = store.load();
  return loaded ? "(loaded)" : loaded.error().message();
}

// A device folder with its machine id, and no Secret Service to reach.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(device);
    std::ofstream(id_file) << "0123456789abcdef0123456789abcdef\n";
  }

  IsolatedFolders folders;
  const fs::path id_file = folders.root() / "machine-id";
  ScopedEnv id_env{"VORLEK_MACHINE_ID_FILE", id_file.string()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlek-test-bus"};
  ScopedEnv display{"DISPLAY", ""};
  const fs::path device = folders.root() / "devices" / "till-1";
  const fs::path secrets_file = device / "secrets.bin";
  const fs::path backend_file = device / "secrets.backend";
};

TEST(SecretsError, MessagesNameTheFailure) {
  const struct {
    SecretsError error;
    std::string message;
  } cases[] = {
      {SecretsError::unavailable("poisoned"), "the secret store is not available: poisoned"},
      {SecretsError::cannot_decrypt(), "the stored secrets cannot be read on this machine"},
      {SecretsError::corrupt("not a secrets file"), "the stored secrets are damaged: not a secrets file"},
      {SecretsError::io(platform::IoError::from_errno(EACCES), "/data/dev-1/secrets.bin"),
       "file system: /data/dev-1/secrets.bin: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST_F(FileStoreTest, BackendFileChoosesTheStore) {
  enum class Trace { None, UserKey, MachineKey, Salt };
  const struct {
    std::optional<std::string> backend;  // nothing: no secrets.backend
    bool machine_scope;
    std::string_view kind;
    std::string recorded;  // secrets.backend after a save; empty: not saved
    Trace trace;
  } cases[] = {
      {"  keyring\r\n", false, "windows_credential_manager", "", Trace::None},
      {"\tkeyring\xC2\xA0\n", true, "windows_credential_manager", "", Trace::None},
      {"Keyring", false, "dpapi_file", "user_file", Trace::UserKey},
      {"dpapi_file", false, "dpapi_file", "user_file", Trace::UserKey},
      {"\xFF\xFEkeyring", false, "dpapi_file", "user_file", Trace::UserKey},
      {std::nullopt, false, "dpapi_file", "user_file", Trace::UserKey},
      {std::nullopt, true, "dpapi_file", "machine_file", Trace::MachineKey},
      {"Keyring", true, "dpapi_file", "machine_file", Trace::MachineKey},
      {"user_file", true, "dpapi_file", "user_file", Trace::UserKey},
      {"machine_file", false, "machine_bound_file", "machine_file", Trace::Salt},
      {"machine_file\n", true, "dpapi_file", "machine_file", Trace::MachineKey},
  };
  int n = 0;
  for (const auto& c : cases) {
    IsolatedFolders isolated;  // fresh key files for each case
    const fs::path folder = device.parent_path() / ("case-" + std::to_string(n++));
    fs::create_directories(folder);
    if (c.backend) write_bytes(folder / "secrets.backend", *c.backend);
    const std::string label = c.backend.value_or("(none)") + (c.machine_scope ? " on the hub" : " on a till");

    auto store = file_store::open_secret_store(folder, "till-1", c.machine_scope);
    EXPECT_EQ(store->kind(), c.kind) << label;
    if (c.recorded.empty()) continue;

    ASSERT_TRUE(store->save(sample_secrets()).has_value()) << label;
    EXPECT_EQ(read_text(folder / "secrets.backend"), c.recorded) << label;
    EXPECT_EQ(fs::exists(dpapi::key_file(dpapi::Scope::User)), c.trace == Trace::UserKey) << label;
    EXPECT_EQ(fs::exists(dpapi::key_file(dpapi::Scope::Machine)), c.trace == Trace::MachineKey) << label;
    EXPECT_EQ(fs::exists(folder / "secrets.salt"), c.trace == Trace::Salt) << label;
    auto loaded = file_store::open_secret_store(folder, "till-1", c.machine_scope)->load();
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << label;
    EXPECT_EQ(**loaded, sample_secrets()) << label;
  }
}

TEST_F(FileStoreTest, FreshTillFolderRecordsUserFileOnItsFirstSave) {
  auto store = file_store::open_secret_store(device, "till-1", false);
  auto empty = store->load();
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  EXPECT_FALSE(fs::exists(backend_file));
  ASSERT_TRUE(store->save(sample_secrets()).has_value());
  EXPECT_EQ(read_text(backend_file), "user_file");
  EXPECT_FALSE(fs::exists(device / "secrets.writing"));
  EXPECT_FALSE(fs::exists(device / "secrets.backend.writing"));
}

TEST_F(FileStoreTest, SecretsFileDeletedByHandIsReportedAsPossiblyLocked) {
  auto store = file_store::open_secret_store(device, "till-1", false);
  ASSERT_TRUE(store->save(sample_secrets()).has_value());
  fs::remove(secrets_file);
  EXPECT_EQ(load_error(*store),
            "the secret store is not available: the user_file store holds this till's secrets but returned nothing; "
            "it may be locked");
  ASSERT_TRUE(store->clear().has_value());
  EXPECT_FALSE(fs::exists(backend_file));
  auto loaded = store->load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(FileStoreTest, FailedSaveLeavesNoBackendRecordAndGivesTheErrorWithItsCode) {
  // The configuration home is a plain file, so no user key can be made.
  write_bytes(folders.root() / "config", "x");
  auto store = file_store::open_secret_store(device, "till-1", false);
  auto saved = store->save(sample_secrets());
  ASSERT_FALSE(saved.has_value());
  ASSERT_TRUE(saved.error().is<file_store::secrets_error::Unavailable>());
  EXPECT_TRUE(saved.error().message().ends_with("Not a directory (0x00000014)")) << saved.error().message();
  EXPECT_FALSE(fs::exists(backend_file));
  EXPECT_FALSE(fs::exists(secrets_file));
}

TEST_F(FileStoreTest, DpapiFileSavedUnderAnotherKeyCannotBeDecrypted) {
  file_store::DpapiFileStore store(secrets_file, false);
  {
    IsolatedFolders other_user;
    ASSERT_TRUE(store.save(sample_secrets()).has_value());
  }
  EXPECT_EQ(load_error(store), kCannotDecrypt);
}

TEST_F(FileStoreTest, DamagedDpapiFilesCannotBeDecrypted) {
  file_store::DpapiFileStore store(secrets_file, true);
  ASSERT_TRUE(store.save(sample_secrets()).has_value());
  const std::string good = *read_text(secrets_file);
  for (const std::string& damaged : {std::string(), good.substr(0, 20), good.substr(0, good.size() - 1),
                                     std::string("plain text, not a blob at all")}) {
    write_bytes(secrets_file, damaged);
    EXPECT_EQ(load_error(store), kCannotDecrypt) << damaged.size();
  }
}

TEST_F(FileStoreTest, DpapiBlobOfTextThatIsNotARecordIsDamaged) {
  const std::string text = R"({"access_token":null})";
  auto blob = dpapi::protect(Bytes(text.begin(), text.end()), dpapi::Scope::User);
  ASSERT_TRUE(blob.has_value());
  write_bytes(secrets_file, std::string(blob->begin(), blob->end()));
  file_store::DpapiFileStore store(secrets_file, false);
  EXPECT_EQ(load_error(store), "the stored secrets are damaged: missing field `database_key` at line 1 column 21");
}

TEST_F(FileStoreTest, DpapiFileThatCannotBeReadIsAFileSystemError) {
  fs::create_directories(secrets_file);
  file_store::DpapiFileStore store(secrets_file, false);
  EXPECT_EQ(load_error(store), "file system: " + secrets_file.string() + ": Is a directory (os error 21)");
}

// Only secrets proven absent or proven not to open on this computer may ask for a new setup: a file of theirs
// that is there but cannot be read (a folder in its place reads as EISDIR) is a file-system failure naming it.
TEST_F(FileStoreTest, AFileOfTheSecretsThatCannotBeReadIsNamedAndNeverTakenForSecretsThatDoNotOpen) {
  const fs::path user_key = dpapi::key_file(dpapi::Scope::User);
  const struct {
    const char* name;
    const char* backend;  // recorded before the save
    fs::path spoilt;      // replaced by a folder after the save, or removed when `remove`
    bool remove;
    std::string error;  // of load; empty: the failure names `spoilt`
  } cases[] = {
      {"secrets.backend unreadable", "machine_file", backend_file, false, ""},
      {"the user's key file unreadable", "user_file", user_key, false, ""},
      {"the user's key file gone", "user_file", user_key, true, kCannotDecrypt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(device);
    fs::remove_all(user_key);
    fs::create_directories(device);
    write_bytes(backend_file, c.backend);
    auto store = file_store::open_secret_store(device, "till-1", false);
    ASSERT_TRUE(store->save(sample_secrets()).has_value());
    fs::remove(c.spoilt);
    if (!c.remove) fs::create_directories(c.spoilt);

    auto reopened = file_store::open_secret_store(device, "till-1", false);
    auto loaded = reopened->load();
    ASSERT_FALSE(loaded.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(loaded.error().message(), c.error);
      continue;
    }
    EXPECT_TRUE(loaded.error().is<file_store::secrets_error::Io>()) << loaded.error().message();
    EXPECT_EQ(loaded.error().message(), "file system: " + c.spoilt.string() + ": Is a directory (os error 21)");
  }
  // A choice of store that cannot be read keeps every operation from the secrets kept elsewhere.
  fs::remove_all(backend_file);
  fs::create_directories(backend_file);
  auto store = file_store::open_secret_store(device, "till-1", false);
  auto saved = store->save(sample_secrets());
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<file_store::secrets_error::Io>()) << saved.error().message();
  EXPECT_FALSE(store->clear().has_value());
  EXPECT_TRUE(fs::exists(secrets_file));
}

TEST_F(FileStoreTest, DpapiSaveReplacesTheFileWholeAndPrivately) {
  file_store::DpapiFileStore store(device / "new" / "secrets.bin", false);
  EXPECT_EQ(store.kind(), "dpapi_file");
  ASSERT_TRUE(store.save(secrets::DeviceSecrets{}).has_value());
  ASSERT_TRUE(store.save(sample_secrets()).has_value());
  EXPECT_EQ(**store.load(), sample_secrets());
  EXPECT_FALSE(fs::exists(device / "new" / "secrets.writing"));
  struct stat st {};
  ASSERT_EQ(::stat((device / "new" / "secrets.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(store.clear().has_value());
  EXPECT_FALSE(store.load()->has_value());
  EXPECT_TRUE(store.clear().has_value());
}

TEST(WriteAtomically, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
  TempDir dir;
  const fs::path target = dir / "a" / "b" / "secrets.salt";
  ASSERT_TRUE(file_store::write_atomically(target, Bytes{1, 2, 3}).has_value());
  EXPECT_EQ(read_text(target), std::string("\x01\x02\x03"));
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "secrets.writing"));
}

TEST(WriteAtomically, FailedRenameKeepsTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "secrets.bin";
  fs::create_directories(target / "occupied");
  auto written = file_store::write_atomically(target, Bytes{1});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is<file_store::secrets_error::Io>());
  EXPECT_TRUE(fs::exists(dir / "secrets.writing"));
}

}  // namespace
