/*
 * Seeds a till database file through one connection and checks what the shared reads return. In
 * the fixture, conn migrates the file first and handle is then opened on the same path, so most
 * tests write rows with conn and read them back through handle. The exchange sale and schema
 * version tests read on conn itself. Two further tests disturb the file underneath the handle, one
 * with a single failing disk read and one by deleting the file, and check which kind of error the
 * caller is given.
 */
#include "core/shared_reads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/second_reading.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace shared_reads_test {

namespace {

namespace fs = std::filesystem;
using database::Database;
using database::HubSource;
using database::HubTarget;
using Text = std::optional<std::string>;

// Two fingerprints that differ, so an expected target shows which device's record its fingerprint
// was taken from.
const std::string kHubPrint(64, 'a');
const std::string kTillPrint(64, 'b');

// Failures are thrown because gtest's ASSERT macros work only in functions returning void. With
// fill_pool false the reader pool stays empty and the first read has to open a reader itself.
Database open_handle(const fs::path& path, bool fill_pool) {
  database::Options options;
  options.reader_wait = std::chrono::milliseconds(20);
  auto opened = Database::open(path, testing_support::test_key(), 0, std::move(options));
  if (!opened) throw std::runtime_error(opened.error().message());
  if (fill_pool) {
    if (auto filled = opened->fill_reader_pool(); !filled) throw std::runtime_error(filled.error().message());
  }
  // The value sits inside the expected, so it must be moved out explicitly; a plain return of
  // *opened would ask for a copy.
  return std::move(*opened);
}

// A migrated till database, set up through its own connection and read through the handle.
class SharedReads : public ::testing::Test {
 protected:
  // Runs after the members are built, so conn has already migrated the file when the handle opens
  // it.
  void SetUp() override {
    handle.emplace(open_handle(path, true));
  }

  // A failed ASSERT here leaves only this helper, not the test that called it, so later steps of
  // the test still run.
  void exec(const std::string& sql) { ASSERT_TRUE(conn.execute_batch(sql).has_value()) << sql; }
  void enrol() { ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device()).has_value()); }

  // The order of these members matters: path is built from dir and conn from path. Destruction
  // runs the other way, so the handle and the connection are gone before the directory object.
  testing_support::TempDir dir;
  fs::path path = dir / "till.db";
  db::Connection conn = testing_support::open_migrated_test_db(path);
  // Optional so that SetUp can open it late and a test can replace it with a new one.
  std::optional<Database> handle;
};

TEST_F(SharedReads, StoreHubAddressIsTypedThenFoundThenTheServersWithTheHubFingerprint) {
  struct Case {
    const char* name;
    Text typed;
    Text discovered;
    Text hub_payload;  // the branch's store hub record; none without one
    std::optional<HubTarget> expected;
  };
  const std::string hub_with_address =
      R"({"runs_store_hub": true, "hub_address": "10.0.0.5:7443", "tls_fingerprint": ")" + kHubPrint + R"("})";
  // Supplies a fingerprint but no address. With nothing typed or discovered the result is then
  // empty, as a fingerprint alone makes no target.
  const std::string hub_without_address = R"({"runs_store_hub": true, "tls_fingerprint": ")" + kHubPrint + R"("})";
  const Case cases[] = {
      {"blank typed address is skipped", "   ", "hub.local:7443", hub_with_address,
       HubTarget{"hub.local:7443", kHubPrint, HubSource::Found}},
      {"typed address as stored", " 10.0.0.9 ", "hub.local:7443", hub_with_address,
       HubTarget{" 10.0.0.9 ", kHubPrint, HubSource::Typed}},
      {"server's address last", std::nullopt, " ", hub_with_address,
       HubTarget{"10.0.0.5:7443", kHubPrint, HubSource::Server}},
      {"hub record without an address", std::nullopt, std::nullopt, hub_without_address, std::nullopt},
      {"no hub: any device's fingerprint", std::nullopt, "hub.local", std::nullopt,
       HubTarget{"hub.local", kTillPrint, HubSource::Found}},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  enrol();
  // This row stays for all cases. Its fingerprint is expected only when no hub row exists;
  // otherwise the hub's own wins.
  exec("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, payload, updated_seq) VALUES "
       "('till-2', 'Bar till', 'T02', 'till', 'branch-1', '{\"tls_fingerprint\": \"" + kTillPrint + "\"}', 1)");
  for (const auto& c : cases) {
    // Removes the discovered address and hub row of the case before; the device record and till-2
    // stay.
    exec("DELETE FROM local_settings; DELETE FROM branch_devices WHERE uuid = 'hub'");
    ASSERT_TRUE(repo::device_state::set_hub(conn, c.typed, std::nullopt).has_value());
    // An absent address leaves no row at all, while the third case stores a blank one; both are
    // passed over.
    if (c.discovered) {
      ASSERT_TRUE(conn.execute("INSERT INTO local_settings (key, value, updated_at) "
                               "VALUES ('hub.discovered_address', ?1, 1)",
                               *c.discovered)
                      .has_value());
    }
    if (c.hub_payload) {
      ASSERT_TRUE(conn.execute("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, payload, updated_seq) "
                               "VALUES ('hub', 'Hub', 'H01', 'till', 'branch-1', ?1, 2)",
                               *c.hub_payload)
                      .has_value());
    }

    auto target = handle->store_hub();
    ASSERT_TRUE(target.has_value()) << c.name << ": " << target.error().message();
    // Having no hub is a success that holds an empty optional, so the last case passes the check
    // above and compares nullopt with nullopt.
    EXPECT_EQ(*target, c.expected) << c.name;
  }
}

// Without enrol() there is no device row, and store_hub reports that as an error.
// read_device_state answers the same situation with an empty optional.
TEST_F(SharedReads, StoreHubOfATillWithoutADeviceRecordFails) {
  auto target = handle->store_hub();
  ASSERT_FALSE(target.has_value());
  EXPECT_EQ(target.error().code(), "not_found");
  EXPECT_EQ(target.error().message(), "database: not found: device_state");
}

// The whole text is compared, which also fixes the order of the keys and that a missing
// fingerprint is written as null rather than left out.
TEST(HubTargetJson, WritesTheSourceAsItsText) {
  EXPECT_EQ(json::to_text(HubTarget{"10.0.0.5", std::nullopt, HubSource::Server}),
            R"({"address":"10.0.0.5","fingerprint":null,"source":"server"})");
  auto read = json::from_text<HubTarget>(R"({"address":"a","fingerprint":"f","source":"found"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (HubTarget{"a", "f", HubSource::Found}));
}

// The station names till-1 as its screen device in both halves. Only ticket_output changes, so
// being named by a station is not enough to be refused; the station must also send its tickets to
// the screen.
TEST_F(SharedReads, KitchenScreenTillIsRefusedAndAnOrdinaryTillPasses) {
  enrol();
  exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '{"capabilities": ["tables"]}', 1))");
  exec("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, updated_seq, "
       "ticket_output, screen_device_uuid) VALUES ('grill', 'Grill', 'usb', 80, 1, 1, 1, 'print', 'till-1')");
  EXPECT_TRUE(database::refuse_kitchen_screen(*handle).has_value());

  // Written after the handle has already answered once, so the second call must see the new row
  // and not repeat its first answer.
  exec("UPDATE kitchen_stations SET ticket_output = 'screen'");
  auto refused = database::refuse_kitchen_screen(*handle);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<errors::kinds::KitchenScreenTill>());
  EXPECT_EQ(refused.error().message(), "this till is a kitchen screen; it does not sell or open shifts");
}

TEST_F(SharedReads, SettingsAndSharedBillsAreReadThroughTheHandle) {
  enrol();
  exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '{"currency": "UGX"}', 1))");
  exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, shared_bills) "
       "VALUES ('branch-1', 'Main', 0, 1, 1, 0)");
  // The seen mark says 1 while the branch row says 0. The expected false shows that the branch row
  // decides.
  exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('restaurant.shared_bills_seen', '1', 1)");

  auto loaded = handle->settings();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->currency, "UGX");
  auto shared = database::read_shared_bills_enabled(*handle);
  ASSERT_TRUE(shared.has_value());
  EXPECT_FALSE(*shared);
}

TEST_F(SharedReads, DeviceStateForTheSyncEngine) {
  // Two layers: the expected tells whether the read worked, the optional whether the till has a
  // device row. No row is a success here.
  auto none = database::read_device_state(*handle);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  enrol();
  auto some = database::read_device_state(*handle);
  ASSERT_TRUE(some.has_value() && some->has_value());
  EXPECT_EQ((*some)->device_uuid, "till-1");
}

// A page that reads once as no bytes makes the engine call it malformed; the reader is let go and the claim set
// against a second reading, which finds the store sound: the sync engine is told of the disk, not of damage.
TEST_F(SharedReads, ADeviceStateThatReadsAsNoBytesOnceIsTheDisksFailure) {
  enrol();
  exec("PRAGMA wal_checkpoint(TRUNCATE)");  // the row is read from the store's file
  // The new handle's connections have not read the row yet, so the next read must go to the disk.
  // It is opened before the failing disk is set up, so that opening does not use up the one
  // failure.
  handle.emplace(open_handle(path, true));
  {
    testing_support::FailingDisk disk(path, testing_support::FailingDisk::Call::read,
                                      testing_support::FailingDisk::kNoBytes, 0, testing_support::FailingDisk::Times::once);
    auto state = database::read_device_state(*handle);
    // Proves the fault was really hit; without it the checks below could not be tied to the disk.
    ASSERT_EQ(disk.failed(), 1);
    ASSERT_FALSE(state.has_value());
    EXPECT_FALSE(db::claims_of_file(state.error())) << state.error().message();
    EXPECT_EQ(state.error().message().find("malformed"), std::string::npos) << state.error().message();
  }
  // The disk failure is over, and the same handle must work again without being reopened.
  auto state = database::read_device_state(*handle);
  ASSERT_TRUE(state.has_value() && state->has_value());
}

// Does without the fixture because it needs an unfilled pool and a file it can delete.
TEST(SharedReadsReader, AReaderThatCannotOpenIsInvalidDataForTheSyncEngine) {
  testing_support::TempDir dir;
  const fs::path path = dir / "gone.db";
  testing_support::open_test_db(path);
  // Opened while the file still exists, since opening itself has to succeed. Removing the side
  // files below is no error if they are absent, as fs::remove then just returns false.
  Database handle = open_handle(path, false);
  // The pool is empty, so the read opens a reader of its own, on a file that is no longer there.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);

  auto state = database::read_device_state(handle);
  ASSERT_FALSE(state.has_value());
  ASSERT_TRUE(state.error().is<db::dberr::InvalidData>());
  // Searches for the path and SQLite's reason together, so any text around them may change freely.
  EXPECT_NE(state.error().message().find(path.string() + ": sqlite: unable to open database file"), std::string::npos)
      << state.error().message();
}

TEST_F(SharedReads, ExchangeSaleOfAReturn) {
  exec("INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
       "staff_uuid, reason, refund_cents, refund_method, exchange_sale_uuid, created_at) VALUES "
       "('r1', 's1', 'NRB-R1', 1, 1, 'sh', 'st', 'broken', 100, 'cash', 's9', 1),"
       "('r2', 's1', 'NRB-R2', 2, 2, 'sh', 'st', 'broken', 100, 'cash', NULL, 1)");
  struct Case {
    const char* uuid;
    Text expected;
  };
  // A NULL exchange_sale_uuid is a normal answer, an empty optional, for a return that had no
  // exchange.
  for (const Case& c : {Case{"r1", "s9"}, Case{"r2", std::nullopt}}) {
    auto sale = database::exchange_sale_of_return(conn, c.uuid);
    ASSERT_TRUE(sale.has_value()) << c.uuid;
    EXPECT_EQ(*sale, c.expected) << c.uuid;
  }
  // A return that does not exist is an error, so callers can tell it from a return without an
  // exchange sale.
  auto missing = database::exchange_sale_of_return(conn, "r3");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<db::dberr::Sqlite>());
}

TEST_F(SharedReads, SchemaVersionIsTheLastMigrationsNumber) {
  auto version = database::schema_version(conn);
  ASSERT_TRUE(version.has_value());
  // Compared with the migration list rather than a fixed number, so adding a migration needs no
  // change here.
  EXPECT_EQ(*version, migrations::migration_list().back().version);
}

}  // namespace

namespace {

// One outbox row for each of six statuses, plus one deferred mutation. Three of the outbox rows
// count as unsent, and the deferred one brings unsynced to 4.
TEST_F(SharedReads, UnsyncedCountsTakeDeferredThenUnsent) {
  const char* insert_outbox =
      "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
      "payload, created_at, status) VALUES ('m%d', %d, 'sale.recorded', 'e', 's', 1, '{}', 1, '%s')";
  const char* statuses[] = {"pending", "sending", "held", "rejected", "applied", "duplicate"};
  int n = 0;
  for (const char* status : statuses) {
    // snprintf cuts text that does not fit, and a cut statement would lose its closing bracket and
    // fail in exec. Enlarge the buffer if the insert grows.
    char sql[400];
    ++n;
    std::snprintf(sql, sizeof sql, insert_outbox, n, n, status);
    exec(sql);
  }
  exec("INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, client_created_at, "
       "payload, created_at) VALUES ('d1', 'tab.lines_reopened', 'e', 's', 1, '{}', 1)");

  auto counts = database::read_unsynced_counts(*handle);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (database::UnsyncedCounts{.unsynced = 4, .unsent = 3}));
}

}  // namespace

}  // namespace shared_reads_test
