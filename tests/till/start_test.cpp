#include "till/start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/dpapi.hpp"
#include "records/time_util.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/print_ops_double.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/device_folder.hpp"
#include "till/open_device.hpp"

namespace start_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The names of this process's threads that belong to the till core.
std::multiset<std::string> worker_threads() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("vorlek-")) names.insert(name);
  }
  return names;
}

// A joined thread stays listed in /proc until the kernel reaps it, a moment after the join returns.
bool no_worker_threads_left() {
  return testing_support::eventually([] { return worker_threads().empty(); });
}

using testing_support::eventually;

class Start : public ::testing::Test {
 protected:
  Start() {
    // The print layer's loop runs until the till stops, as the real one does.
    printing->print_loop_body = [](std::shared_ptr<till::Till> till) {
      while (!till->stopping) till->print_wake.wait_timeout(1s, till->stopping);
    };
    ops->kitchen_pass_answer = [](till::Till&) -> std::expected<bool, errors::PosError> {
      return std::unexpected(errors::PosError{errors::kinds::NotEnrolled{}});
    };
  }

  till::HostConfig config() const {
    till::HostConfig config;
    config.data_dir = folder.data_dir();
    config.file_logging = false;
    config.secret_backend = 2;
    return config;
  }

  testing_support::DeviceFolder folder;
  std::shared_ptr<testing_support::LaterOpsDouble> ops = std::make_shared<testing_support::LaterOpsDouble>();
  std::shared_ptr<testing_support::PrintOpsDouble> printing = std::make_shared<testing_support::PrintOpsDouble>();
};

TEST(TillText, UserAgentAndBranchCode) {
  till::HostConfig config;
  config.app_version = "0.4.0";
  config.platform = "linux";
  EXPECT_EQ(till::user_agent(config), "VorlekTill/0.4.0 (linux)");
  EXPECT_EQ(till::text_before_dash("NRB-01"), "NRB");
  EXPECT_EQ(till::text_before_dash("NRB"), "NRB");
  EXPECT_EQ(till::text_before_dash("-x"), "");
}

TEST_F(Start, WithoutCurrentDeviceTheTillIsNotSetUpAndFourWorkersRun) {
  auto started = workers::start(config(), ops, printing);
  ASSERT_TRUE(started.has_value()) << started.error().message();

  const auto opened = (*started)->opened();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "this till is not set up yet");
  const std::multiset<std::string> four = {"vorlek-images", "vorlek-kitchen", "vorlek-print", "vorlek-sync"};
  EXPECT_TRUE(eventually([&] { return worker_threads() == four; }));
  EXPECT_TRUE(eventually([&] { return ops->kitchen_passes() > 0; }));
  {
    auto lock = (*started)->workers.mutex.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ((*started)->workers.value.size(), 4u);
  }

  // Dropping the handle stops and joins them.
  auto till = started->shared();
  { workers::TillHandle handle = std::move(*started); }
  EXPECT_TRUE(till->stopping.load());
  EXPECT_TRUE(no_worker_threads_left());
  EXPECT_EQ(printing->print_loops(), 1);
}

// Only a missing "current-device" is a till never set up. One that is there but cannot be read (a folder in its
// place reads as EISDIR) or names no folder fails the start naming it: taken for no device, it would have the
// screens set up a new device beside this one and its unsent sales.
TEST_F(Start, ACurrentDeviceThatIsThereButNamesNoDeviceFailsTheStartNamingIt) {
  folder.make_device();
  const fs::path current = folder.data_dir() / "current-device";
  const struct {
    const char* name;
    std::optional<std::string> content;  // nothing: a folder in its place
    std::string detail;
  } cases[] = {
      {"empty", "", current.string() + ": names no device"},
      {"only white space", " \t\n", current.string() + ": names no device"},
      {"a folder", std::nullopt, current.string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(current);
    if (c.content)
      write(current, *c.content);
    else
      fs::create_directories(current / "dev-1");
    const auto started = workers::start(config(), ops, printing);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().code(), "io");
    EXPECT_EQ(started.error().serialize().at("detail"), c.detail);
    EXPECT_TRUE(no_worker_threads_left());
  }
  EXPECT_EQ(printing->print_loops(), 0);
}

// On an ext4 of its own shut down as for a failing disk, where every read fails with EIO: the file that names
// the device does not read as a till never set up; the start fails naming it.
TEST(StartOnAFailingDisk, TheFileNamingTheDeviceIsNotTakenForATillNeverSetUp) {
  testing_support::SmallDisk disk;
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
  testing_support::DeviceFolder folder(disk.root() / "data");
  folder.make_device();
  const fs::path current = folder.data_dir() / "current-device";
  write(current, folder.name);
  till::HostConfig config;
  config.data_dir = folder.data_dir();
  config.start_workers = false;
  config.file_logging = false;
  config.secret_backend = 2;
  disk.shut_down();

  const auto started = workers::start(config);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), "io") << started.error().message();
  EXPECT_EQ(started.error().serialize().at("detail"), current.string() + ": Input/output error (os error 5)");
}

// Secrets proven gone, or proven not to open on this computer, ask for a new setup; a file of theirs that is there
// but cannot be read (a folder in its place reads as EISDIR) fails the start naming it. Read as no secrets or
// as secrets of another computer, it would have the screens set up a new device beside this one.
TEST_F(Start, SecretsThatCannotBeReadAskForANewSetupOnlyWhenProvenGoneOrForeign) {
  testing_support::IsolatedFolders folders;
  const fs::path id_file = folders.root() / "machine-id";
  write(id_file, "0123456789abcdef0123456789abcdef\n");
  testing_support::ScopedEnv id_env("VORLEK_MACHINE_ID_FILE", id_file.string());
  const fs::path user_key = platform::dpapi::key_file(platform::dpapi::Scope::User);
  const fs::path backend = folder.dir() / "secrets.backend";
  const struct {
    const char* name;
    const char* recorded;  // the store "secrets.backend" names
    fs::path spoilt;       // a folder in its place, or removed when `gone`
    bool gone;
    const char* code;
  } cases[] = {
      {"the store's choice unreadable", "machine_file", backend, false, "io"},
      {"the user's key unreadable", "user_file", user_key, false, "io"},
      {"the user's key gone", "user_file", user_key, true, "must_set_up_again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.dir());
    fs::remove_all(user_key);
    fs::create_directories(folder.dir());
    write(backend, c.recorded);
    secrets::DeviceSecrets saved;
    saved.database_key = testing_support::test_key();
    ASSERT_TRUE(till::open_secret_store(0, false, folder.dir(), folder.name)->save(saved).has_value());
    testing_support::place_migrated_db(folder.dir() / "till.db", testing_support::test_key());
    write(folder.data_dir() / "current-device", folder.name);
    fs::remove(c.spoilt);
    if (!c.gone) fs::create_directories(c.spoilt);

    auto options = config();
    options.secret_backend = 0;
    const auto started = workers::start(options);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().code(), c.code) << started.error().message();
    if (!c.gone) {
      EXPECT_EQ(started.error().serialize().at("detail"), c.spoilt.string() + ": Is a directory (os error 21)");
    }
  }
}

TEST_F(Start, OpensTheDeviceNamedInCurrentDevice) {
  folder.make_device();
  write(folder.data_dir() / "current-device", "  " + folder.name + "\n");
  auto started = workers::start(config());
  ASSERT_TRUE(started.has_value()) << started.error().message();
  const auto opened = (*started)->opened_ready();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ((*opened)->device_dir, folder.dir());
}

TEST_F(Start, ADeviceFolderWithoutSecretsFailsTheStartWithoutWorkers) {
  fs::create_directories(folder.dir());
  write(folder.data_dir() / "current-device", folder.name);
  const auto started = workers::start(config(), ops, printing);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), "must_set_up_again");
  const auto* must = started.error().get<errors::kinds::MustSetUpAgain>();
  ASSERT_NE(must, nullptr);
  EXPECT_EQ(must->detail, "no saved secrets for this till");
  EXPECT_TRUE(no_worker_threads_left());
  EXPECT_EQ(printing->print_loops(), 0);
}

TEST_F(Start, WorkersStartOnlyWhenAskedAndOnlyForTheLayersPresent) {
  const struct {
    const char* name;
    bool start_workers;
    bool with_later_ops;
    bool with_print_ops;
    std::multiset<std::string> threads;
  } cases[] = {
      {"workers off", false, true, true, {}},
      {"no kitchen or printing layer", true, false, false, {"vorlek-images", "vorlek-sync"}},
      {"printing layer only", true, false, true, {"vorlek-images", "vorlek-print", "vorlek-sync"}},
      {"kitchen layer only", true, true, false, {"vorlek-images", "vorlek-kitchen", "vorlek-sync"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = config();
    options.start_workers = c.start_workers;
    auto started = workers::start(options, c.with_later_ops ? ops : nullptr, c.with_print_ops ? printing : nullptr);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_TRUE(eventually([&] { return worker_threads() == c.threads; }));
    auto lock = (*started)->workers.mutex.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ((*started)->workers.value.size(), c.threads.size());
  }
}

TEST_F(Start, ADataFolderThatCannotBeMadeFailsWithIo) {
  write(folder.data_dir() / "occupied", "a file");
  auto options = config();
  options.data_dir = folder.data_dir() / "occupied" / "till";
  const auto started = workers::start(options, ops);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), "io");
  EXPECT_TRUE(started.error().message().starts_with("file system: ")) << started.error().message();
}

TEST_F(Start, PicturesKeptLongAgoAreDroppedAtStart) {
  const struct {
    const char* name;
    std::int64_t age_ms;
    bool kept;
  } cases[] = {
      {"31 days", 31LL * 86'400'000, false},
      {"29 days", 29LL * 86'400'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kept = folder.data_dir() / "kept-images";
    fs::create_directories(kept / "tenant-1");
    write(kept / "kept-at", std::to_string(time_util::now_ms() - c.age_ms));
    auto options = config();
    options.start_workers = false;
    ASSERT_TRUE(workers::start(options).has_value());
    EXPECT_EQ(fs::exists(kept), c.kept);
  }
}

}  // namespace

}  // namespace start_test
