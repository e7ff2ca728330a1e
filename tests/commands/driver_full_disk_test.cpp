// A till started on an ext4 of its own filled to the last byte: the start answers that the disk is full, never
// with a signal or as damage; a start it refuses leaves a store stopped cleanly as it was, and once there is room
// again the same store opens with every sale.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/device_state.hpp"
#include "db/paths.hpp"
#include "db/sales.hpp"
#include "secrets/machine_bound_store.hpp"
#include "tests/commands/driver_run.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace driver_full_disk_test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kSales = 20;
constexpr const char* kDevice = "dev-1";

std::string sale_uuid(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "0192f0a0-0000-7000-8000-%012d", i);
  return text;
}

// The driver on `data` answering one "state" line, with the machine-bound secrets of the device folder.
testing_support::DriverRun start_till(const fs::path& data, const fs::path& work, std::vector<std::string> options) {
  options.insert(options.begin(), {"--secret-backend", "1"});
  return testing_support::run_driver_once(data, {R"({"id":1,"cmd":"state","args":{}})"}, work, options);
}

// The answer lines of a run, parsed.
std::vector<Json> lines_of(const testing_support::DriverRun& run) {
  std::vector<Json> lines;
  for (const auto& line : run.lines) lines.push_back(Json::parse(line, nullptr, false));
  return lines;
}

// The sales a store holds, by uuid, read with the test's own connection.
std::string sales_in(const fs::path& store) {
  auto conn = testing_support::open_test_db(store);
  return testing_support::first_row(conn, "SELECT count(*) || ':' || group_concat(uuid, ',') FROM "
                                          "(SELECT uuid FROM sales ORDER BY uuid)");
}

std::string all_sales() {
  std::string uuids;
  for (int i = 1; i <= kSales; ++i) uuids += (i > 1 ? "," : "") + sale_uuid(i);
  return std::to_string(kSales) + ":" + uuids;
}

// How the files beside the store stand when the till starts.
enum class Beside {
  nothing,     // stopped cleanly
  killed,      // the log with the last sales, as a till that was killed left it
  sparse_shm,  // as killed, beside an index file an earlier version's crashed start left
};

class DriverFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
    std::ofstream(machine / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    ASSERT_TRUE(paths::DataPaths::create_folders(device()).has_value());
    std::ofstream(data() / "current-device") << kDevice;
    secrets::DeviceSecrets saved;
    saved.database_key = testing_support::test_key();
    ASSERT_TRUE(file_store::MachineBoundFileStore(device() / "secrets.bin", kDevice).save(saved).has_value());
    make_store();
  }

  fs::path data() const { return disk.root() / "data"; }
  fs::path device() const { return data() / kDevice; }
  fs::path store() const { return device() / "till.db"; }

  // A device record and kSales sales, the last five of them still in the log, as a killed till left it
  // (kept in `killed`) and, after a clean stop, as a stopped one left it (kept in `stopped`).
  void make_store() {
    testing_support::place_migrated_db(store(), testing_support::test_key());
    {
      auto conn = testing_support::open_test_db(store());
      DeviceState record;
      record.device_uuid = kDevice;
      record.device_name = "Counter 1";
      record.role = "till";
      record.receipt_prefix = "NRB1-";
      record.schema_version = 16;
      ASSERT_TRUE(repo::device_state::insert(conn, record).has_value());
      testing_support::insert_shift(conn, testing_support::SHIFT_UUID);
      ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0;").has_value());
      for (int i = 1; i <= kSales; ++i) {
        if (i == kSales - 4) {
          ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").has_value());
        }
        const std::string receipt = "NRB1-" + std::to_string(i);
        ASSERT_TRUE(repo::sales::insert_sale(conn, testing_support::sample_sale(sale_uuid(i), receipt)).has_value());
      }
      for (const char* side : {"", "-wal"}) fs::copy_file(store().string() + side, killed / (std::string("till.db") + side));
    }
    fs::copy_file(store(), stopped / "till.db");
    ASSERT_FALSE(fs::exists(store().string() + "-wal"));
    ASSERT_GT(fs::file_size(killed / "till.db-wal"), 0u);
    ASSERT_EQ(sales_in(store()), all_sales());
  }

  // Puts the store's files in place as `beside` says, with nothing else beside it.
  void place(Beside beside) {
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(store().string() + side);
    const fs::path& from = beside == Beside::nothing ? stopped.path() : killed.path();
    for (const char* side : {"", "-wal", "-shm"}) {
      const fs::path kept = from / (std::string("till.db") + side);
      if (fs::exists(kept)) fs::copy_file(kept, store().string() + side);
    }
    if (beside == Beside::sparse_shm) testing_support::write_crashed_start_index(store().string() + "-shm");
  }

  // The bytes of the store and its log.
  std::string store_bytes() const {
    return testing_support::whole_file(store()) + testing_support::whole_file(store().string() + "-wal");
  }

  testing_support::SmallDisk disk;
  testing_support::TempDir work;
  testing_support::TempDir machine;
  testing_support::ScopedEnv machine_id{"VORLEK_MACHINE_ID_FILE", (machine / "machine-id").string()};
  testing_support::TempDir killed;
  testing_support::TempDir stopped;
};

void expect_refused_for_a_full_disk(const testing_support::DriverRun& run) {
  ASSERT_EQ(run.signal, 0) << "ended by " << strsignal(run.signal) << "\n" << run.log;
  EXPECT_EQ(run.exit_code, 0) << run.log;
  const auto lines = lines_of(run);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  ASSERT_TRUE(lines[0].contains("error")) << lines[0];
  EXPECT_EQ(lines[0]["error"]["code"], "disk_full") << lines[0];
  EXPECT_EQ(lines[0]["error"]["detail"]["error"], "disk_full") << lines[0];
}

void expect_healthy(const testing_support::DriverRun& run) {
  ASSERT_EQ(run.signal, 0) << "ended by " << strsignal(run.signal) << "\n" << run.log;
  const auto lines = lines_of(run);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_EQ(lines[0]["ok"]["database"], "healthy") << lines[0];
}

TEST_F(DriverFullDisk, StartOnAFullDiskSaysSoAndTheStoreOpensWholeOnceThereIsRoom) {
  const struct {
    const char* name;
    Beside beside;
    std::uint64_t left;  // bytes the filler leaves free
    // The store is read without a file beside it to grow: a start fails only where it must write (the counter
    // marks), and one that finds room for them opens. A refused start leaves a store without a log byte for
    // byte as it was; one with a log may fold the log into it (the same sales, in other bytes).
    bool opens;
  } cases[] = {
      {"stopped cleanly", Beside::nothing, 0, false},
      {"killed", Beside::killed, 0, false},
      {"after a start that crashed", Beside::sparse_shm, 0, false},
      {"stopped cleanly, 9 KiB left", Beside::nothing, 9 * 1024, true},
  };
  const struct {
    const char* name;
    std::vector<std::string> options;
  } floors[] = {{"default floor", {}}, {"no floor", {"--min-free-disk-bytes", "0"}}};

  for (const auto& c : cases) {
    for (const auto& floor : floors) {
      SCOPED_TRACE(std::string(c.name) + ", " + floor.name);
      disk.unfill();
      place(c.beside);
      const std::string before = store_bytes();
      disk.fill(c.left);

      const auto run = start_till(data(), work.path(), floor.options);
      if (c.opens) {
        expect_healthy(run);
      } else {
        expect_refused_for_a_full_disk(run);
        if (c.beside == Beside::nothing) {
          EXPECT_TRUE(store_bytes() == before) << "the refused start changed the store";
        }
      }
    }
    SCOPED_TRACE(std::string(c.name) + ", with room again");
    disk.unfill();
    expect_healthy(start_till(data(), work.path(), {}));
    EXPECT_EQ(sales_in(store()), all_sales());
  }
}

}  // namespace

}  // namespace driver_full_disk_test
