// A device taken out of the till to be replaced or removed that will not open again: the till answers why, as a
// start on that disk would, and is never taken for one that was not set up.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/backup.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/device_folder.hpp"
#include "till/device_removal.hpp"
#include "till/device_status.hpp"
#include "till/enrolment.hpp"
#include "till/open_device.hpp"
#include "till/restore.hpp"

namespace device_reopen_test {

namespace {

namespace fs = std::filesystem;
using Call = testing_support::FailingDisk::Call;
using testing_support::DeviceFolder;
using testing_support::first_row;

constexpr std::int64_t kTaken = 1'765'800'000'000;

void exec(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

std::string code_of(const errors::PosError& e) { return e.code(); }

template <class T>
std::string answer_of(const std::expected<T, errors::PosError>& answer) {
  return answer ? "answered" : answer.error().code();
}

// Setting the till up as another device answers `code`, and leaves no new device and this one as the current.
void expect_set_up_again(till::Till& till, const DeviceFolder& f, const std::string& code) {
  till::EnrolledDevice other;
  other.device_uuid = "dev-2";
  EXPECT_EQ(answer_of(till::install_enrolled_device(till, other)), code);
  EXPECT_FALSE(fs::exists(f.data_dir() / other.device_uuid));
  std::ifstream in(f.data_dir() / "current-device");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), f.name);
}

enum class Path { restore, removal };

std::expected<void, errors::PosError> take_out(till::Till& till, Path path) {
  if (path == Path::restore) {
    auto restored = maintenance::restore_latest_backup(till, testing_support::open_approval(till, "ap-1"));
    if (!restored) return std::unexpected(std::move(restored.error()));
    return {};
  }
  auto claim = till.claim_exclusive();
  if (!claim) return std::unexpected(std::move(claim.error()));
  return screen_ops::remove_current_device_data(till, std::move(*claim));
}

// The backup holds an outbox row left 'sending', so that opening it writes; the live store has two more rows,
// the last one still in the log, so that closing it reads the log.
TEST(DeviceReopen, ATillWhoseDeviceWillNotOpenAgainAnswersWhyUntilARestart) {
  const struct {
    const char* name;
    Path path;
    Call call;  // of the store's log that fails
    int error;
    const char* answer;  // of the restore or removal itself
    const char* kept;    // of the till afterwards
    const char* rows;    // the outbox once the device opens again
  } cases[] = {
      {"restore: the restored copy will not open", Path::restore, Call::write, ENOSPC, "disk_full",
       "disk_full", "m-1:pending"},
      {"restore: the close fails and so does its reopen", Path::restore, Call::read, EIO, "io", "io",
       "m-1:pending,m-2:pending,m-3:pending"},
      {"wipe or sign-out: the close fails and so does its reopen", Path::removal, Call::read, EIO, "io", "io",
       "m-1:pending,m-2:pending,m-3:pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    f.make_device();
    std::ofstream(f.data_dir() / "current-device") << f.name;
    {
      db::Connection conn = f.database();
      exec(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
                 "client_created_at, payload, created_at, status) "
                 "VALUES ('m-1', 1, 'sale.recorded', 's-1', 'staff-1', 0, '{}', 0, 'sending')");
      ASSERT_TRUE(backup::take_backup(f.dir() / "backups", conn, testing_support::test_key(),
                                      backup::BackupReason::Timed, kTaken));
      exec(conn, "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
                 "client_created_at, payload, created_at, status) "
                 "VALUES ('m-2', 2, 'sale.recorded', 's-2', 'staff-1', 0, '{}', 0, 'pending')");
    }
    auto till = f.make_till();
    ASSERT_TRUE(till::open_device(*till, f.name).has_value());
    {
      auto device = till->opened();
      ASSERT_TRUE(device.has_value());
      auto written = (*device)->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
        auto r = conn.execute_batch(
            "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
            "client_created_at, payload, created_at, status) "
            "VALUES ('m-3', 3, 'sale.recorded', 's-3', 'staff-1', 0, '{}', 0, 'pending')");
        if (!r) return std::unexpected(errors::PosError::from_db_error(std::move(r.error())));
        return {};
      });
      ASSERT_TRUE(written.has_value()) << written.error().message();
    }

    {
      testing_support::FailingDisk disk(f.dir() / "till.db-wal", c.call, c.error);
      auto taken = take_out(*till, c.path);
      ASSERT_FALSE(taken.has_value());
      EXPECT_EQ(code_of(taken.error()), c.answer) << taken.error().message();
    }

    // With the disk sound again the till still answers the failure, as one started on that disk does until
    // it is started again; nothing offers to set it up.
    for (const auto& answer : {till->opened().error(), till->opened_even_damaged().error(),
                               till->opened_ready().error(), till->claim_exclusive().error()})
      EXPECT_EQ(code_of(answer), c.kept) << answer.message();
    EXPECT_EQ(answer_of(till::state(*till)), c.kept);
    EXPECT_EQ(answer_of(till::begin_enrolment(*till, "https://127.0.0.1:1/api/v1")), c.kept);
    expect_set_up_again(*till, f, c.kept);

    // A restart opens the device with nothing lost.
    till.reset();
    auto restarted = f.make_till();
    ASSERT_TRUE(till::open_device(*restarted, f.name).has_value());
    auto device = restarted->opened_ready();
    ASSERT_TRUE(device.has_value()) << device.error().message();
    auto reader = (*device)->db.reader();
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(first_row(reader->connection(),
                        "SELECT group_concat(mutation_uuid || ':' || status) FROM "
                        "(SELECT * FROM outbox WHERE kind = 'sale.recorded' ORDER BY device_seq)"),
              c.rows);
  }
}

// A restore on an ext4 of its own filled to the last byte: the copy finds no room, and the device opens again
// only when the open needs none (a damaged one skips the recovery and the counter marks).
TEST(DeviceReopen, RestoreOnAFullDiskEndsWithTheDeviceOrTheDisksAnswer) {
  const struct {
    const char* name;
    bool damaged;
    const char* state;      // of the till after the restore
    const char* enrolment;  // an enrolment's answer then
  } cases[] = {
      {"damaged device", true, "answered", "already_enrolled"},
      {"sound device", false, "disk_full", "disk_full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SmallDisk disk;
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
    DeviceFolder f(disk.root() / "data");
    f.make_device();
    std::ofstream(f.data_dir() / "current-device") << f.name;
    const fs::path store = f.dir() / "till.db";
    {
      db::Connection conn = f.database();
      exec(conn, "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                 "FROM n WHERE i < 200) INSERT INTO filler SELECT randomblob(1000) FROM n;");
      ASSERT_TRUE(backup::take_backup(f.dir() / "backups", conn, testing_support::test_key(),
                                      backup::BackupReason::Timed, kTaken));
    }
    if (c.damaged) {
      std::fstream out(store, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(fs::file_size(store) - 3 * 4096 + 500));
      const std::string garbage(300, '\x5a');
      out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto till = f.make_till();
    ASSERT_TRUE(till::open_device(*till, f.name).has_value());
    ASSERT_EQ((*till->opened())->damage.has_value(), c.damaged);
    disk.fill();

    // The copy finds no room: the disk's answer, with the live store kept.
    auto restored = maintenance::restore_latest_backup(*till, testing_support::open_approval(*till, "ap-1"));
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(code_of(restored.error()), "disk_full") << restored.error().message();

    EXPECT_EQ(answer_of(till::state(*till)), c.state);
    expect_set_up_again(*till, f, c.enrolment);

    till.reset();
    disk.unfill();
    auto restarted = f.make_till();
    ASSERT_TRUE(till::open_device(*restarted, f.name).has_value());
    auto device = restarted->opened();
    ASSERT_TRUE(device.has_value()) << device.error().message();
    EXPECT_EQ((*device)->damage.has_value(), c.damaged) << "nothing was replaced";
    if (!c.damaged) {
      auto reader = (*device)->db.reader();
      ASSERT_TRUE(reader.has_value());
      EXPECT_EQ(first_row(reader->connection(), "SELECT count(*) FROM filler"), "200");
    }
  }
}

}  // namespace

}  // namespace device_reopen_test
