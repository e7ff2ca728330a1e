/*
 * Makes diagnostics bundles from tills in various states, opens the resulting zip and checks its
 * entries. The fixture tests share one till: they plant log files or rows, ask for a bundle in a
 * chosen folder and read the archive back, with summary.json and environment.json as its last two
 * entries. Other tests take the destination away, put links or stale files under the name the
 * bundle will use, or damage the database beforehand. They pin down which troubles make the bundle
 * fail and which are merely described inside it.
 */
#include "till/diagnostics.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "db/backup.hpp"
#include "db/printers.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/device_folder.hpp"
#include "tests/till/maintenance_fixture.hpp"
#include "till/open_device.hpp"

namespace diagnostics_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One archive entry, with its contents already unpacked.
struct Entry {
  std::string name;
  std::string bytes;
};

// The archive's entries in their stored order.
std::vector<Entry> read_zip(const fs::path& path) {
  // The checks in this function are EXPECT, because ASSERT needs a function that returns nothing.
  // A file that cannot be opened therefore gives an empty list, and callers check the size before
  // they index.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << "zip error " << error;
  std::vector<Entry> entries;
  if (archive == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // stat.size is the unpacked size, so the string is given its full length first and the read
    // fills it in place. The name is copied here because it belongs to the archive and goes when
    // that is closed.
    Entry entry{stat.name, std::string(static_cast<std::size_t>(stat.size), '\0')};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      // zip_fread gives -1 on an error and fewer bytes on a short read, so comparing with the full
      // size catches both.
      EXPECT_EQ(zip_fread(file, entry.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

void write_file(const fs::path& path, const std::string& bytes, std::chrono::hours age) {
  // The stream is a temporary and closes at the end of this statement. The age has to be set after
  // that, since a later write would bring the file's time back to now.
  std::ofstream(path, std::ios::binary) << bytes;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

class DiagnosticsBundle : public testing_support::MaintenanceTest {
 protected:
  fs::path logs() { return dir.path() / "dev" / "logs"; }

  // Checks the returned path before reading it: the file must lie directly in the destination and
  // carry a stamp of eight and six digits. On failure the list is empty, so a test must check the
  // size before using an entry.
  std::vector<Entry> bundle(const fs::path& destination) {
    auto path = maintenance::diagnostics_bundle(*till, destination);
    EXPECT_TRUE(path.has_value()) << path.error().message();
    if (!path) return {};
    EXPECT_EQ(path->parent_path(), destination);
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex(R"(vorlek-till-diagnostics-\d{8}-\d{6}\.zip)")))
        << *path;
    return read_zip(*path);
  }

  // A missing name is recorded as a failure and answered with a null value, so the caller carries
  // on instead of stopping here.
  static json entry_json(const std::vector<Entry>& entries, const std::string& name) {
    for (const auto& e : entries)
      if (e.name == name) return json::parse(e.bytes);
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
};

// The files sit on both sides of the seven-day limit, at six and eight days. The file in a
// subfolder and the link are both fresh, so their age cannot be what keeps them out. Two logs and
// the two JSON entries make four.
TEST_F(DiagnosticsBundle, HoldsTheLastSevenDaysOfRegularLogFilesThenSummaryAndEnvironment) {
  fs::create_directories(logs() / "older");
  write_file(logs() / "till-today.log", "today\n", std::chrono::hours(0));
  write_file(logs() / "till-six-days.log", "six days\n", std::chrono::hours(6 * 24));
  write_file(logs() / "till-eight-days.log", "eight days\n", std::chrono::hours(8 * 24));
  write_file(logs() / "older" / "till-in-folder.log", "inside\n", std::chrono::hours(0));
  fs::create_symlink(logs() / "till-today.log", logs() / "till-link.log");

  const auto entries = bundle(dir.path() / "out" / "nested" / "folder");
  ASSERT_EQ(entries.size(), 4u);
  // The order of the logs among themselves is not promised, so their names are compared as a set.
  // That both come before the JSON entries is checked by position.
  std::set<std::string> log_names{entries[0].name, entries[1].name};
  EXPECT_EQ(log_names, (std::set<std::string>{"logs/till-today.log", "logs/till-six-days.log"}));
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(entries[i].bytes, entries[i].name == "logs/till-today.log" ? "today\n" : "six days\n");
  EXPECT_EQ(entries[2].name, "summary.json");
  EXPECT_EQ(entries[3].name, "environment.json");
}

// Three outbox entries, one deferred entry and one printer give each list in the summary something
// to show. Deferred entries have a count of their own and do not appear in outbox_counts.
TEST_F(DiagnosticsBundle, SummaryDescribesTheDatabaseWithSortedKeys) {
  queue("m-1", "sale.recorded", "sale-1", "pending", std::nullopt, false, 1000);
  queue("m-2", "customer.created", "cust-1", "rejected", "validation_failed", true);
  queue("m-3", "sale.voided", "sale-1", "rejected");
  defer("d-1", "tab.opened");
  PrinterConfig printer;
  printer.id = "p-1";
  printer.name = "Counter";
  printer.transport = "network";
  printer.address = "192.168.1.30:9100";
  printer.role = "receipt";
  write([&](db::Connection& conn) { return repo::printers::save(conn, printer); });

  const auto entries = bundle(dir.path() / "out");
  ASSERT_EQ(entries.size(), 2u);  // no logs folder
  const std::string& text = entries[0].bytes;
  // The raw text is checked because a parsed json object sorts its keys itself. This prefix pins
  // the indentation and the order as written, while the key list below pins which keys exist.
  EXPECT_EQ(text.rfind("{\n  \"deferred_count\": 1,\n  \"device_state\": {", 0), 0u) << text;
  const json summary = json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deferred_count", "device_state", "integrity_check", "oldest_unsynced",
                                            "outbox_counts", "printers", "recent_rejections", "schema_version"}));
  EXPECT_EQ(summary["device_state"]["device_uuid"], "till-1");
  EXPECT_EQ(summary["integrity_check"], json::parse(R"({"state":"healthy"})"));
  EXPECT_EQ(summary["oldest_unsynced"]["kind"], "sale.recorded");
  // The age depends on the clock at the time of the call, so only its sign can be checked.
  EXPECT_GT(summary["oldest_unsynced"]["age_ms"].get<std::int64_t>(), 0);
  EXPECT_EQ(summary["outbox_counts"], json::parse(R"([["pending",1],["rejected",2]])"));
  // The latest rejection comes first: m-3 was queued after m-2 and leads the list. It was queued
  // without an error code, which is written as null and not dropped.
  EXPECT_EQ(summary["recent_rejections"],
            json::parse(R"([{"error_code":null,"kind":"sale.voided"},)"
                        R"({"error_code":"validation_failed","kind":"customer.created"}])"));
  ASSERT_EQ(summary["printers"].size(), 1u);
  EXPECT_EQ(summary["printers"][0]["id"], "p-1");
  // Comparing with the length of the migration list holds as long as versions run from 1 without
  // gaps.
  EXPECT_EQ(summary["schema_version"].get<std::size_t>(), migrations::migration_list().size());
}

TEST_F(DiagnosticsBundle, EmptyTillGivesEmptyListsAndNulls) {
  // The bundle accepts a missing device record and writes null, where till::state answers
  // not_found for the same database. Lists stay empty arrays, so a reader need not handle null for
  // them.
  sql("DELETE FROM device_state");
  const json summary = entry_json(bundle(dir.path() / "out"), "summary.json");
  EXPECT_EQ(summary["deferred_count"], 0);
  EXPECT_TRUE(summary["device_state"].is_null());
  EXPECT_TRUE(summary["oldest_unsynced"].is_null());
  EXPECT_EQ(summary["outbox_counts"], json::array());
  EXPECT_EQ(summary["recent_rejections"], json::array());
  EXPECT_EQ(summary["printers"], json::array());
}

TEST_F(DiagnosticsBundle, EnvironmentNamesTheAppTheSecretStoreAndTheTime) {
  const auto entries = bundle(dir.path() / "out");
  ASSERT_EQ(entries.size(), 2u);
  // As with the summary, the raw prefix shows that the text is indented and starts with the first
  // key in sorted order.
  EXPECT_EQ(entries[1].bytes.rfind("{\n  \"app_version\": ", 0), 0u) << entries[1].bytes;
  const json env = json::parse(entries[1].bytes);
  std::vector<std::string> keys;
  for (const auto& item : env.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "available_memory_bytes", "free_disk_bytes",
                                            "generated_at", "kernel_version", "os_version", "secret_backend",
                                            "total_memory_bytes"}));
  EXPECT_EQ(env["app_version"], till->config.app_version);
  EXPECT_EQ(env["secret_backend"], "memory");
  EXPECT_GT(env["total_memory_bytes"].get<std::uint64_t>(), 0u);
  // Only the type is checked, because zero is a possible answer on a full disk. Total memory must
  // be above zero.
  EXPECT_TRUE(env["free_disk_bytes"].is_number_unsigned());
  // The time may have no fraction or one of three, six or nine digits. The offset is written as
  // +00:00, so a trailing Z would not match.
  EXPECT_TRUE(std::regex_match(env["generated_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << env["generated_at"];
}

// A bundle that wrote through the link would overwrite precious.txt. The call has to fail with an
// io error instead, and the target's contents are read back to prove that it was not touched.
TEST_F(DiagnosticsBundle, LinkUnderTheBundleNameIsNotFollowed) {
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const fs::path target = dir.path() / "precious.txt";
  std::ofstream(target) << "keep me";
  // Every name the next few seconds can give.
  const std::int64_t now = time_util::now_ms();
  // The name carries a stamp in whole seconds, so the test cannot know which one will be used.
  // Five links cover the current second and the next four, which is enough while the call starts
  // within that time.
  for (std::int64_t s = 0; s < 5; ++s)
    fs::create_symlink(target, out / ("vorlek-till-diagnostics-" + backup::format_stamp(now + s * 1000) + ".zip"));

  auto path = maintenance::diagnostics_bundle(*till, out);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().code(), "io");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(DiagnosticsBundle, DestinationThatCannotBeMadeIsAnIoErrorNamingIt) {
  // A plain file where a folder is needed makes creating the destination fail whatever permissions
  // the test runs with.
  std::ofstream(dir.path() / "plain-file") << "x";
  const fs::path destination = dir.path() / "plain-file" / "out";
  auto path = maintenance::diagnostics_bundle(*till, destination);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().code(), "io");
  // The message must start with the full destination, so that whoever chose the folder can see
  // which one is meant.
  EXPECT_TRUE(path.error().message().starts_with("file system: " + destination.string() + ": "))
      << path.error().message();
}

// On an ext4 of its own shut down as for a failing disk, where every write fails with EIO.
TEST_F(DiagnosticsBundle, ADestinationOnAFailingDiskIsTheDisksFailure) {
  testing_support::SmallDisk disk;
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
  // The folder is made while the disk still works; once it is shut down, even this step would
  // fail.
  fs::create_directories(disk.root() / "out");
  disk.shut_down();
  auto path = maintenance::diagnostics_bundle(*till, disk.root() / "out");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().code(), "io");
  // The path under the disk's root has to be in the message, which tells a failure of the
  // destination from one of the till's own disk.
  EXPECT_NE(path.error().message().find(disk.root().string()), std::string::npos) << path.error().message();
}

// The archive is built in memory: the zip writer's refusal is its own failure, never the disk's.
TEST(DiagnosticsArchive, TheZipWritersRefusalIsNotAFileFailure) {
  testing_support::TempDir dir;
  const fs::path file = dir.path() / "kept.zip";
  int error = 0;
  // A small valid archive is needed first, because a new file cannot be opened read-only. The
  // entry reaches the disk in zip_close, so its result is checked too.
  zip_t* made = zip_open(file.c_str(), ZIP_CREATE, &error);
  ASSERT_NE(made, nullptr) << "zip error " << error;
  ASSERT_TRUE(logging::zip_logs(made, "a.txt", "a").has_value());
  ASSERT_EQ(zip_close(made), 0);

  zip_t* read_only = zip_open(file.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(read_only, nullptr) << "zip error " << error;
  // Adding to an archive opened read-only is refused by libzip with no write attempted, so this
  // failure has nothing to do with the disk.
  const auto refused = logging::zip_logs(read_only, "b.txt", "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "archive");
  // The text is asked from the archive handle, which must therefore stay open until these checks
  // are done.
  EXPECT_EQ(refused.error().message(), "zip archive: " + std::string(zip_strerror(read_only)));
  EXPECT_EQ(maintenance::zip_error(read_only).code(), "archive");
  // Discarding frees the handle without trying to write anything back.
  zip_discard(read_only);
}

// The counterpart to the link test: a plain file under the bundle's name is replaced. The stale
// bytes are no zip archive, so reading the entries back would fail had they been left in place.
TEST_F(DiagnosticsBundle, BundleOfTheSameSecondReplacesTheFirst) {
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // Every name the next few seconds can give, holding stale bytes.
  const std::int64_t now = time_util::now_ms();
  for (std::int64_t s = 0; s < 5; ++s)
    std::ofstream(out / ("vorlek-till-diagnostics-" + backup::format_stamp(now + s * 1000) + ".zip")) << "stale";
  const auto entries = bundle(out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "summary.json");
}

// The two ways a database can be damaged: a file that opens but fails its check, and one that would not open
// at all (the device runs on the stand-by). Both still give a bundle.
TEST(DiagnosticsBundleDamage, DamagedDatabaseStillGivesABundleThatSaysSo) {
  const struct {
    const char* name;
    bool file_missing;  // else a later page is corrupted
    const char* detail_part;
  } cases[] = {
      {"page corrupted", false, ""},
      {"file missing", true, "is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::DeviceFolder folder;
    folder.make_device();
    if (c.file_missing) {
      fs::remove(folder.dir() / "till.db");
    } else {
      {
        // The scope closes the connection before the file is measured and overwritten from
        // outside.
        db::Connection conn = folder.database();
        // 200 rows of 1000 random bytes need about 49 pages of 4096 bytes or more. The end of the
        // file therefore belongs to this table, and the pages needed for opening lie well before
        // it.
        ASSERT_TRUE(conn.execute_batch("CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                       "SELECT i + 1 FROM n WHERE i < 200) INSERT INTO filler "
                                       "SELECT randomblob(1000) FROM n;"));
      }
      const auto size = fs::file_size(folder.dir() / "till.db");
      std::fstream out(folder.dir() / "till.db", std::ios::in | std::ios::out | std::ios::binary);
      // This is the third page from the end, 500 bytes in. The 300 bytes written cover offsets 500
      // to 799 of that page, so just one page is spoiled.
      out.seekp(static_cast<std::streamoff>(size - 3 * 4096 + 500));
      const std::string garbage(300, '\x5a');
      out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto till = folder.make_till();
    // Opening must succeed in both cases. Damage is a state of the open device, and the bundle is
    // made from such a device.
    ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

    auto path = maintenance::diagnostics_bundle(*till, folder.data_dir() / "out");
    ASSERT_TRUE(path.has_value()) << path.error().message();
    const auto entries = read_zip(*path);
    ASSERT_GE(entries.size(), 2u);
    // Log files may come first in unknown number, so the summary is found from the end: with two
    // entries it is index 0, with five it is index 3.
    const json summary = json::parse(entries[entries.size() - 2].bytes);
    EXPECT_EQ(summary["integrity_check"]["state"], "damaged");
    EXPECT_NE(summary["integrity_check"]["detail"].get<std::string>().find(c.detail_part), std::string::npos);
  }
}

// A read that answers no bytes once while the bundle checks the store: the engine's check finds the page it got
// unsound, but a second reading finds the store sound. The bundle answers the disk's failure naming the store
// instead of calling it damaged.
TEST(DiagnosticsBundleDamage, APageThatReadsAsNoBytesOnceIsTheDisksFailureNotDamage) {
  using testing_support::FailingDisk;
  testing_support::DeviceFolder folder;
  folder.make_device();
  const fs::path store = folder.dir() / "till.db";
  {
    db::Connection conn = folder.database();
    // The filler gives the file a last page that opening does not need, so the planted fault waits
    // for the bundle's check.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                   "SELECT i + 1 FROM n WHERE i < 200) INSERT INTO filler "
                                   "SELECT randomblob(1000) FROM n;"));
  }
  auto till = folder.make_till();
  // The device is opened before the fault is set, so opening sees a sound file.
  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  {
    // The filler's last page, which no reader has read since the open.
    FailingDisk disk(store, FailingDisk::Call::read, FailingDisk::kNoBytes,
                     static_cast<off_t>(fs::file_size(store)) - 4096, FailingDisk::Times::once);
    auto path = maintenance::diagnostics_bundle(*till, folder.data_dir() / "out");
    // Exactly one read was spoiled. Without this check the test could pass or fail for reasons
    // unrelated to the planted fault.
    EXPECT_EQ(disk.failed(), 1);
    ASSERT_FALSE(path.has_value());
    const auto* io = path.error().get<errors::kinds::Io>();
    ASSERT_NE(io, nullptr) << path.error().code() << ": " << path.error().message();
    EXPECT_TRUE(io->detail.starts_with(store.string())) << io->detail;
  }
  // The fault ended with its scope, and the same till is asked again. A healthy answer shows that
  // the failed attempt did not leave the device marked as damaged.
  auto path = maintenance::diagnostics_bundle(*till, folder.data_dir() / "out");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  const auto entries = read_zip(*path);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(json::parse(entries[entries.size() - 2].bytes)["integrity_check"], json::parse(R"({"state":"healthy"})"));
}

// The refusal has to come before the destination is created, so a till with no device leaves no
// empty folder behind.
TEST(DiagnosticsBundleGate, TillWithoutDeviceWritesNothing) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto path = maintenance::diagnostics_bundle(*till, dir.path() / "out");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().code(), "not_enrolled");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

}  // namespace

}  // namespace diagnostics_test
