#include "till/open_device.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "core/db_errors.hpp"
#include "db/backup.hpp"
#include "db/printers.hpp"
#include "db/print_jobs.hpp"
#include "sync/picture_store.hpp"
#include "tests/support/failing_crypto_memory.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/folder_files.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/print_ops_double.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/store_holder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/backup_copier.hpp"
#include "tests/till/device_folder.hpp"
#include "till/device_status.hpp"

namespace open_device_test {

namespace {

namespace fs = std::filesystem;
using testing_support::collect_events;
using testing_support::DeviceFolder;
using testing_support::first_row;

std::string code_of(const errors::PosError& e) { return e.code(); }

void exec(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_on_writer(till::OpenTill& device, std::string_view sql) {
  auto writer = device.db.lock_writer();
  EXPECT_TRUE(writer.has_value());
  if (!writer) return "error";
  return first_row(writer->connection(), sql);
}

class OpenDevice : public ::testing::Test {
 protected:
  DeviceFolder folder;
};

TEST_F(OpenDevice, OpensAMigratedDeviceWithItsFoldersPoolAndCounterMarks) {
  folder.make_device();
  auto till = folder.make_till();
  auto events = collect_events(*till);

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  auto device = till->opened_ready();
  ASSERT_TRUE(device.has_value()) << device.error().message();
  EXPECT_EQ((*device)->device_name, folder.name);
  EXPECT_EQ((*device)->device_dir, folder.dir());
  EXPECT_FALSE((*device)->damage);
  EXPECT_FALSE((*device)->migration_pending.load());
  EXPECT_EQ((*device)->secrets->kind(), "memory");
  ASSERT_TRUE((*device)->images);
  EXPECT_EQ((*device)->images->folder, folder.dir() / "images");
  for (const char* sub : {"backups", "logs", "print-spool"}) EXPECT_TRUE(fs::is_directory(folder.dir() / sub)) << sub;
  EXPECT_TRUE(fs::exists(folder.dir() / "counters.json"));
  auto read = (*device)->db.read([](db::Connection& c) -> std::expected<std::string, errors::PosError> {
    return first_row(c, "PRAGMA user_version");
  });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::to_string(migrations::migration_list().back().version));
  EXPECT_TRUE(events->empty());
}

// The counter marks of a commit cannot be saved (a slot the till may not write, a failing disk): the write stands,
// and the screens are told, with the failure naming the slot, as of every failure of the till's files.
TEST_F(OpenDevice, CounterMarksThatCannotBeSavedAreToldAndTheWriteStands) {
  folder.make_device();
  auto till = folder.make_till();
  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  auto device = till->opened_ready();
  ASSERT_TRUE(device.has_value()) << device.error().message();
  auto events = collect_events(*till);
  const fs::path slot = folder.dir() / "counters.slot1";  // the one written next after the open's two

  testing_support::FailingDisk disk(slot, testing_support::FailingDisk::Call::flush, EIO);
  auto written = (*device)->db.write([](db::Connection& c) -> std::expected<void, errors::PosError> {
    auto r = c.execute_batch("INSERT INTO receipt_counter (id, next_value) VALUES (1, 43) "
                             "ON CONFLICT (id) DO UPDATE SET next_value = next_value + 1");
    if (!r) return std::unexpected(errors::from_db(std::move(r.error())));
    return {};
  });

  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_GE(disk.failed(), 1);
  ASSERT_EQ(events->size(), 1u);
  const auto* told = events->front().get<events::kinds::CounterMarksNotSaved>();
  ASSERT_NE(told, nullptr) << events->front().to_text();
  EXPECT_EQ(told->code, "io");
  EXPECT_EQ(told->detail["error"], "io");
  EXPECT_TRUE(told->message.starts_with("file system: " + slot.string())) << told->message;
  EXPECT_EQ(read_on_writer(**device, "SELECT next_value FROM receipt_counter"), "43");
}

TEST_F(OpenDevice, FolderWithoutSecretsMustBeSetUpAgainAndKeepsNoDevice) {
  for (std::uint8_t backend : {0, 2}) {
    SCOPED_TRACE(backend);
    DeviceFolder empty;
    auto till = empty.make_till();
    auto config = till->config;
    config.secret_backend = backend;
    till::Till core(config);

    auto opened = till::open_device(core, empty.name);

    ASSERT_FALSE(opened.has_value());
    const auto* must = opened.error().get<errors::kinds::MustSetUpAgain>();
    ASSERT_NE(must, nullptr) << opened.error().message();
    EXPECT_EQ(must->detail, "no saved secrets for this till");
    EXPECT_EQ(code_of(core.opened().error()), "not_enrolled");
  }
}

TEST_F(OpenDevice, MemoryStoreIsOneStorePerDeviceForTheWholeProcess) {
  folder.make_device();
  auto first = till::open_secret_store(2, false, folder.dir(), folder.name);
  auto again = till::open_secret_store(2, false, folder.dir(), folder.name);
  auto other = till::open_secret_store(2, false, folder.dir(), "another");
  EXPECT_EQ(again->kind(), "memory");
  ASSERT_TRUE(again->load().has_value());
  ASSERT_TRUE(again->load()->has_value());
  EXPECT_EQ((*again->load())->database_key, testing_support::test_key());
  EXPECT_FALSE(other->load()->has_value());

  // Two cores of one process open the device with the same stored secrets.
  auto till_a = folder.make_till();
  auto till_b = folder.make_till();
  ASSERT_TRUE(till::open_device(*till_a, folder.name).has_value());
  ASSERT_TRUE(till::open_device(*till_b, folder.name).has_value());
}

TEST_F(OpenDevice, SecretBackendOneIsTheMachineBoundFile) {
  auto store = till::open_secret_store(1, false, folder.dir(), folder.name);
  EXPECT_EQ(store->kind(), "machine_bound_file");
}

// What a crash leaves behind: an outbox row being sent, two print jobs being printed (one of them for a
// printer deleted since), a bill being paid and a kitchen-screen send claim.
void leave_crash_traces(db::Connection& conn) {
  exec(conn,
       "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
       "payload, created_at, status) VALUES ('m-1', 1, 'sale.complete', 'sale-1', 'staff-1', 1, '{}', 1, 'sending')");
  PrinterConfig printer;
  printer.id = "p-receipt";
  printer.name = "Front";
  printer.transport = "network";
  printer.address = "10.0.0.5:9100";
  printer.characters_per_line = 48;
  printer.code_page = "cp437";
  printer.role = "receipt";
  ASSERT_TRUE(repo::printers::save(conn, printer).has_value());
  const std::vector<std::uint8_t> receipt{1, 2, 3};
  const std::vector<std::uint8_t> label{9, 8, 7};
  ASSERT_TRUE(repo::print_jobs::enqueue(conn, "job-receipt", "receipt", "sale-1", "p-receipt", receipt, 10).has_value());
  ASSERT_TRUE(repo::print_jobs::enqueue(conn, "job-label", "label", std::nullopt, "p-gone", label, 20).has_value());
  ASSERT_TRUE(repo::print_jobs::mark_printing(conn, "job-receipt", 30).has_value());
  ASSERT_TRUE(repo::print_jobs::mark_printing(conn, "job-label", 30).has_value());
  exec(conn,
       "INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid, "
       "opened_by_staff_uuid, opened_at, tab_version, status, paying_since) "
       "VALUES ('sale-2', 'R-2', 2, 'dine_in', 'staff-1', 'staff-1', 1, 1, 'open', 1234)");
  exec(conn,
       "INSERT INTO ticket_screen_states (ticket_uuid, output, state, claim, claimed_at, updated_at) "
       "VALUES ('ticket-1', 'screen', 'waiting', 'claim-1', 5, 5)");
}

TEST_F(OpenDevice, CrashRecoveryRequeuesSendingRerendersReceiptsAndReleasesClaimsAndHolds) {
  folder.save_secrets();
  {
    db::Connection conn = folder.database();
    DeviceFolder::migrate(conn, folder.dir() / "backups");
    leave_crash_traces(conn);
  }
  auto printing = std::make_shared<testing_support::PrintOpsDouble>();
  printing->rerender_answer = [](db::Connection&, const repo::print_jobs::PrintJob& job) -> std::expected<bool, errors::PosError> {
    return job.kind == "receipt";
  };
  auto till = folder.make_till(nullptr, printing);

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  auto device = till->opened_ready();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(read_on_writer(**device, "SELECT status, attempts FROM outbox WHERE mutation_uuid = 'm-1'"), "pending|1");
  // Both jobs went to the printing layer, oldest first, each with its printer as far as it still exists.
  const auto asked = printing->rerenders();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].job.uuid, "job-receipt");
  ASSERT_TRUE(asked[0].printer.has_value());
  EXPECT_EQ(asked[0].printer->id, "p-receipt");
  EXPECT_EQ(asked[1].job.uuid, "job-label");
  EXPECT_FALSE(asked[1].printer.has_value());
  // The receipt is the printing layer's; the label is queued again unchanged.
  EXPECT_EQ(read_on_writer(**device, "SELECT status FROM print_jobs WHERE uuid = 'job-receipt'"), "printing");
  EXPECT_EQ(read_on_writer(**device, "SELECT status, kind, hex(payload), printer_id FROM print_jobs WHERE uuid = 'job-label'"),
            "queued|label|090807|p-gone");
  EXPECT_EQ(read_on_writer(**device, "SELECT paying_since FROM tabs WHERE sale_uuid = 'sale-2'"), "NULL");
  EXPECT_EQ(read_on_writer(**device, "SELECT claim, claimed_at FROM ticket_screen_states"), "NULL|NULL");
}

TEST_F(OpenDevice, WithoutAPrintingLayerEveryJobLeftPrintingIsRequeuedUnchanged) {
  folder.save_secrets();
  {
    db::Connection conn = folder.database();
    DeviceFolder::migrate(conn, folder.dir() / "backups");
    leave_crash_traces(conn);
  }
  auto till = folder.make_till();

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  auto device = till->opened_ready();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(read_on_writer(**device, "SELECT group_concat(uuid || '=' || status || '/' || hex(payload), ' ') "
                                     "FROM (SELECT * FROM print_jobs ORDER BY created_at)"),
            "job-receipt=queued/010203 job-label=queued/090807");
}

// A failure that shows nothing unsound of the store fails the open: a restore would not mend it.
TEST_F(OpenDevice, PrintingLayerFailureFailsTheOpenAndCallsNothingDamaged) {
  folder.save_secrets();
  {
    db::Connection conn = folder.database();
    DeviceFolder::migrate(conn, folder.dir() / "backups");
    leave_crash_traces(conn);
  }
  auto printing = std::make_shared<testing_support::PrintOpsDouble>();  // no answer: the re-render fails
  auto till = folder.make_till(nullptr, printing);
  auto events = collect_events(*till);

  auto opened = till::open_device(*till, folder.name);

  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().message().find("rerender_receipt_job"), std::string::npos) << opened.error().message();
  EXPECT_EQ(code_of(till->opened_even_damaged().error()), "not_enrolled");
  EXPECT_TRUE(events->empty());
}

TEST_F(OpenDevice, MigrationWaitingForAnOpenShiftLeavesPaymentHoldsButRecoversTheRest) {
  folder.save_secrets();
  {
    db::Connection conn = folder.database();
    DeviceFolder::migrate(conn, folder.dir() / "backups");
    leave_crash_traces(conn);
    exec(conn, "INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
               "was_blind) VALUES ('shift-1', 1, 'staff-1', 1, 0, 'drawer', 0)");
    // Recorded as a version whose next migration may not run during a shift.
    exec(conn, "PRAGMA user_version = 5");
  }
  auto till = folder.make_till();

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  auto device = till->opened();
  ASSERT_TRUE(device.has_value());
  EXPECT_TRUE((*device)->migration_pending.load());
  EXPECT_FALSE((*device)->damage);
  EXPECT_EQ(code_of(till->opened_ready().error()), "migration_pending");
  EXPECT_EQ(read_on_writer(**device, "SELECT status FROM outbox WHERE mutation_uuid = 'm-1'"), "pending");
  EXPECT_EQ(read_on_writer(**device, "SELECT status FROM print_jobs WHERE uuid = 'job-label'"), "queued");
  EXPECT_EQ(read_on_writer(**device, "SELECT claim FROM ticket_screen_states"), "NULL");
  EXPECT_EQ(read_on_writer(**device, "SELECT paying_since FROM tabs WHERE sale_uuid = 'sale-2'"), "1234");
}

// Fills the file past its schema pages, then overwrites the middle of one of its pages: by default one of the last.
void corrupt_a_later_page(const fs::path& file, std::optional<std::uint64_t> page = std::nullopt) {
  {
    db::Connection conn = testing_support::open_test_db(file);
    exec(conn, "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 200) INSERT INTO filler SELECT randomblob(1000) FROM n;");
  }
  const auto size = fs::file_size(file);
  ASSERT_GT(size, 8u * 4096u);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(page.value_or(size / 4096 - 3) * 4096 + 500));
  const std::string garbage(300, '\x5a');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST_F(OpenDevice, CorruptedLaterPageOpensDamagedOnTheFileAndTellsTheScreens) {
  folder.make_device();
  corrupt_a_later_page(folder.dir() / "till.db");
  auto till = folder.make_till();
  auto events = collect_events(*till);

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  auto device = till->opened();
  ASSERT_TRUE(device.has_value()) << "a damaged file is still there for ordinary reads";
  ASSERT_TRUE((*device)->damage.has_value());
  EXPECT_FALSE((*device)->on_standby);
  EXPECT_EQ(code_of(till->opened_ready().error()), "database_damaged");
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].kind(), "database_damaged");
  EXPECT_EQ((*events)[0].serialize()["detail"], *(*device)->damage);
  auto status = till::state(*till);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->database, "damaged");
  EXPECT_EQ(status->damaged_detail, (*device)->damage);
}

// What holds a name, as lstat sees it: a file with its bytes, a folder, a pipe, or a link with its target.
std::string held_by(const fs::path& name) {
  const fs::file_status status = fs::symlink_status(name);
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(name).string();
  if (fs::is_directory(status)) return "folder";
  if (fs::is_fifo(status)) return "pipe";
  if (fs::is_regular_file(status)) return "file " + file_bytes(name);
  return fs::exists(status) ? "other" : "nothing";
}

// Overwrites 300 bytes inside the page (1-based) of a file.
void spoil_page(const fs::path& file, std::uintmax_t page) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>((page - 1) * 4096 + 500));
  const std::string garbage(300, '\x5a');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// A folder whose secrets are kept and that holds no store it can open (none, a file shorter than a page or cut
// short, a first page that does not verify, or a name that holds no file: a repair of the file system, a failed
// copy or a hand leave such things): the core runs on the empty stand-by, for a restore, and whatever holds the
// store's names is kept as it was found, with nothing made beside it and nothing outside the folder touched.
TEST_F(OpenDevice, AFolderWithoutAStoreOpensOnTheStandbyThatOnlyMaintenanceMayUse) {
  testing_support::TempDir outside;
  const fs::path elsewhere = outside / "elsewhere.db";
  testing_support::place_migrated_db(elsewhere, testing_support::test_key());
  const std::string elsewhere_bytes = file_bytes(elsewhere);
  using Make = std::function<void(const fs::path& store)>;
  const auto bytes = [](std::string text) {
    return [text](const fs::path& store) { testing_support::write_file(store, text); };
  };
  const auto sound_then = [](std::function<void(const fs::path&)> hurt) {
    return [hurt](const fs::path& store) {
      testing_support::place_migrated_db(store, testing_support::test_key());
      hurt(store);
    };
  };
  const auto cut_to = [&](std::function<std::uintmax_t(const fs::path&)> size) {
    return sound_then([size](const fs::path& store) { fs::resize_file(store, size(store)); });
  };
  const struct {
    const char* name;
    Make make;
    const char* found;  // in the damage's text
  } cases[] = {
      {"missing", [](const fs::path&) {}, "is missing"},
      {"0 bytes", bytes(""), "holds 0 bytes, less than a page"},
      {"100 bytes", bytes(std::string(100, '\x5a')), "holds 100 bytes, less than a page"},
      {"a folder", [](const fs::path& store) { fs::create_directory(store); }, "is a folder, not a file"},
      {"a named pipe", [](const fs::path& store) { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); },
       "is a named pipe, not a file"},
      {"a dangling link", [&](const fs::path& store) { fs::create_symlink(outside / "gone.db", store); },
       "is a symbolic link, not a file"},
      {"a link to a sound store outside", [&](const fs::path& store) { fs::create_symlink(elsewhere, store); },
       "is a symbolic link, not a file"},
      {"a log that links outside",
       sound_then([&](const fs::path& store) { fs::create_symlink(elsewhere, store.string() + "-wal"); }),
       "till.db-wal is a symbolic link, not a file"},
      {"cut mid-page", cut_to([](const fs::path&) { return 4097; }), nullptr},
      {"cut to one page", cut_to([](const fs::path&) { return 4096; }), nullptr},
      {"cut to half", cut_to([](const fs::path& store) { return fs::file_size(store) / 2; }), nullptr},
      {"page 1 spoilt", sound_then([](const fs::path& store) { spoil_page(store, 1); }), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    f.save_secrets();
    fs::create_directories(f.dir());
    c.make(f.dir() / "till.db");
    const auto store_files = [&] {
      std::map<std::string, std::string> held;
      for (const std::string& name : testing_support::names_in(f.dir()))
        if (name.starts_with("till.db")) held[name] = held_by(f.dir() / name);
      return held;
    };
    const auto before = store_files();
    auto till = f.make_till();
    auto events = collect_events(*till);

    ASSERT_TRUE(till::open_device(*till, f.name).has_value());

    // Ordinary operations and the ready gate are told the database is damaged, not "no such table".
    for (const auto& gate : {till->opened(), till->opened_ready()}) {
      ASSERT_FALSE(gate.has_value()) << "opened on a store made in the file's place";
      EXPECT_EQ(code_of(gate.error()), "database_damaged");
    }
    auto device = till->opened_even_damaged();
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE((*device)->on_standby);
    ASSERT_TRUE((*device)->damage.has_value());
    if (c.found) {
      EXPECT_NE((*device)->damage->find(c.found), std::string::npos) << *(*device)->damage;
    }
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].kind(), "database_damaged");
    auto status = till::state(*till);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->database, "damaged");
    // No database is made in its place, nor anything beside it.
    EXPECT_TRUE(store_files() == before);
    EXPECT_TRUE(file_bytes(elsewhere) == elsewhere_bytes);
    device->reset();

    // Restore, wipe and sign-out can still take it out.
    auto claim = till->claim_exclusive();
    ASSERT_TRUE(claim.has_value());
    auto closed = till::close_claimed(std::move(*claim), *till);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
    EXPECT_EQ(closed->device_dir, f.dir());
    EXPECT_EQ(code_of(till->opened_even_damaged().error()), "not_enrolled");
  }
}

// A restore record that is none of this folder's (garbage, a folder, a link to a record's text outside) holds no
// store: it is set aside, and the open goes on as with no record. A sound store sells; a missing one stands by for a
// restore. The text outside is left as it was.
TEST_F(OpenDevice, ARestoreRecordNoneOfTheFoldersHoldsNoStore) {
  testing_support::TempDir outside;
  const std::string text = "till.db.damaged-20240610-061320\ntill.db.restoring-20240610-061320\n";
  testing_support::write_file(outside / "record", text);
  const struct {
    const char* name;
    std::function<void(const fs::path& record)> place;
    bool store_there;
  } cases[] = {
      {"garbage beside a sound store", [](const fs::path& r) { testing_support::write_file(r, "../x\n\n\n"); }, true},
      {"a folder beside a sound store", [](const fs::path& r) { fs::create_directory(r); }, true},
      {"a link outside beside a sound store", [&](const fs::path& r) { fs::create_symlink(outside / "record", r); },
       true},
      {"garbage and no store", [](const fs::path& r) { testing_support::write_file(r, std::string(200, '\x01')); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    if (c.store_there) {
      f.make_device();
    } else {
      f.save_secrets();
      fs::create_directories(f.dir());
    }
    c.place(f.dir() / "till.db.restore");
    auto till = f.make_till();

    auto opened = till::open_device(*till, f.name);

    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir() / "till.db.restore")));
    EXPECT_EQ(std::ranges::count_if(testing_support::names_in(f.dir()),
                                    [](const std::string& n) { return n.starts_with("till.db.restore.unread-"); }),
              1);
    EXPECT_TRUE(file_bytes(outside / "record") == text);
    if (!c.store_there) {
      EXPECT_EQ(code_of(till->opened_ready().error()), "database_damaged");
      continue;
    }
    auto device = till->opened_ready();
    ASSERT_TRUE(device.has_value()) << device.error().message();
    auto written = (*device)->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto r = conn.execute_batch("INSERT INTO local_settings (key, value, updated_at) VALUES ('sold', 'yes', 1)");
          !r)
        return std::unexpected(errors::from_db(std::move(r.error())));
      return {};
    });
    EXPECT_TRUE(written.has_value()) << written.error().message();
  }
}

// A store whose salt (the start of its first page, from which the key that signs every page is made) is hurt reads
// as one the key does not open. The key is tried on the device's backups before it is refused: where it opens one,
// the store is damaged and a restore is offered; where it opens none, the till is to be set up again as before.
TEST_F(OpenDevice, AKeyThatOpensTheDevicesBackupsIsNotRefused) {
  const auto overwrite = [](std::size_t count, bool random) {
    return [count, random](const fs::path& store) {
      std::string bytes(count, '\0');
      std::mt19937 noise(7);
      if (random) std::ranges::generate(bytes, [&] { return static_cast<char>(noise()); });
      std::fstream out(store, std::ios::in | std::ios::out | std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(count));
    };
  };
  const auto flip_bit_5 = [](const fs::path& store) {
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(5);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(5);
    file.put(byte);
  };
  const auto nothing = [](const fs::path&) {};
  const struct {
    const char* name;
    std::function<void(const fs::path& store)> hurt;
    bool with_backup;
    std::uint8_t key_seed;  // of the saved secrets; the store and its backups are made under seed 7
    const char* answer;     // "damaged", or the open's error code
  } cases[] = {
      {"one bit flipped at byte 5", flip_bit_5, true, 7, "damaged"},
      {"the first 16 bytes zeroed", overwrite(16, false), true, 7, "damaged"},
      {"the first 100 bytes zeroed", overwrite(100, false), true, 7, "damaged"},
      {"4096 zero bytes", overwrite(4096, false), true, 7, "damaged"},
      {"4096 random bytes", overwrite(4096, true), true, 7, "damaged"},
      {"8192 random bytes", overwrite(8192, true), true, 7, "damaged"},
      {"a hurt salt and no backup", flip_bit_5, false, 7, "must_set_up_again"},
      {"another key on a sound store beside sound backups", nothing, true, 8, "must_set_up_again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    f.save_secrets(c.key_seed);
    fs::create_directories(f.dir());
    const fs::path store = f.dir() / "till.db";
    testing_support::place_migrated_db(store, testing_support::test_key());
    if (c.with_backup) {
      auto conn = db::open_connection(store, testing_support::test_key(), db::Access::write);
      ASSERT_TRUE(conn.has_value()) << conn.error().message();
      ASSERT_TRUE(backup::take_backup(f.dir() / "backups", *conn, testing_support::test_key(),
                                      backup::BackupReason::ShiftClose, 1'718'000'000'000)
                      .has_value());
    }
    c.hurt(store);
    auto till = f.make_till();

    auto opened = till::open_device(*till, f.name);

    if (std::string_view(c.answer) != "damaged") {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(code_of(opened.error()), c.answer) << opened.error().message();
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    auto device = till->opened_even_damaged();
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE((*device)->on_standby);
    ASSERT_TRUE((*device)->damage.has_value());
    EXPECT_NE((*device)->damage->find("it opens the backup"), std::string::npos) << *(*device)->damage;
  }
}

// A system call of the engine that fails at each step of the open (the store's file and its log, the check,
// the recovery's first write, the readers) fails the open with what is wrong: nothing is called damaged, and
// once the call succeeds again the store opens whole.
TEST_F(OpenDevice, EveryFailedCallOfTheEngineFailsTheOpenAndIsNoDamage) {
  using Call = testing_support::FailingDisk::Call;
  enum class From { start, last_page, second_open };
  const struct {
    const char* name;
    const char* file;  // beside "till.db"
    Call call;
    int error;
    From from;  // the last page: the file opens and only the check reads it; the second open: the first reader's
    const char* code;
  } cases[] = {
      {"the store cannot be read", "", Call::read, EIO, From::start, "io"},
      {"the store may not be opened", "", Call::open, EACCES, From::start, "access_denied"},
      {"the store: an open the system does not permit", "", Call::open, EPERM, From::start, "access_denied"},
      {"the store: too many open files", "", Call::open, EMFILE, From::start, "database_error"},
      {"the store: too many open files in the system", "", Call::open, ENFILE, From::start, "database_error"},
      {"the store: no memory for its file", "", Call::open, ENOMEM, From::start, "database_error"},
      {"its log cannot be made without an inode", "-wal", Call::open, ENOSPC, From::start, "disk_full"},
      {"its log cannot be made on a failing disk", "-wal", Call::open, EIO, From::start, "io"},
      {"its log: too many open files", "-wal", Call::open, EMFILE, From::start, "database_error"},
      {"the check meets an unreadable page", "", Call::read, EIO, From::last_page, "io"},
      {"no room for the recovery's log", "-wal", Call::write, ENOSPC, From::start, "disk_full"},
      {"the recovery's log cannot be written", "-wal", Call::write, EIO, From::start, "io"},
      {"the recovery's log cannot be flushed", "-wal", Call::flush, EIO, From::start, "may_have_been_kept"},
      {"a reader: too many open files", "", Call::open, EMFILE, From::second_open, "database_error"},
      {"a reader may not open the store", "", Call::open, EACCES, From::second_open, "access_denied"},
      {"a reader's open fails on the disk", "", Call::open, EIO, From::second_open, "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    f.save_secrets();
    const fs::path store = f.dir() / "till.db";
    {
      db::Connection conn = f.database();
      DeviceFolder::migrate(conn, f.dir() / "backups");
      leave_crash_traces(conn);  // the recovery has a row to write
      // No free pages, so that the file's last page is the filler's, which only the check reads.
      exec(conn, "VACUUM; CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                 "FROM n WHERE i < 50) INSERT INTO filler SELECT randomblob(1000) FROM n;");
    }
    off_t from = 0;
    if (c.from == From::last_page) from = static_cast<off_t>(fs::file_size(store)) - 4096;
    if (c.from == From::second_open) from = 1;
    auto till = f.make_till();
    auto events = collect_events(*till);

    {
      testing_support::FailingDisk disk(store.string() + c.file, c.call, c.error, from);
      auto opened = till::open_device(*till, f.name);
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(code_of(opened.error()), c.code) << opened.error().message();
      if (const auto* io = opened.error().get<errors::kinds::Io>()) {
        EXPECT_TRUE(io->detail.starts_with(store.string())) << "[" << io->detail << "]";
        EXPECT_NE(io->detail.find(std::strerror(c.error)), std::string::npos) << io->detail;
      }
      if (const auto* denied = opened.error().get<errors::kinds::AccessDenied>()) {
        EXPECT_EQ(denied->path, store.string());
        EXPECT_EQ(denied->os_error, std::strerror(c.error));
      }
    }
    EXPECT_EQ(code_of(till->opened_even_damaged().error()), "not_enrolled");
    EXPECT_TRUE(events->empty());

    ASSERT_TRUE(till::open_device(*till, f.name).has_value());
    auto device = till->opened_ready();
    ASSERT_TRUE(device.has_value()) << device.error().message();
    EXPECT_EQ(read_on_writer(**device, "SELECT status FROM outbox WHERE mutation_uuid = 'm-1'"), "pending");
    EXPECT_EQ(read_on_writer(**device, "SELECT count(*) FROM filler"), "50");
  }
}

// A read of the store that fails, that answers no bytes and no error (a file another program cut short, a
// misbehaving network file system) or that runs out of memory, at each step of the open, once or from then on.
// The engine takes a page read as no bytes for a malformed one, and a first page or a salt so read for a refused
// key; a second reading does not find them so. Nothing is called damaged nor the key refused: the open fails with
// the disk's failure naming the store, or the engine's for memory (the backup's failure for the copy the
// migrations take first), and once the call succeeds again the store opens with every row, those in its log too.
TEST_F(OpenDevice, NoFailedOrEmptyReadAtAnyStepOfTheOpenIsDamageOrARefusedKey) {
  using testing_support::FailingDisk;
  enum class Step { log, key_proof, salt, check, migrations, readers };
  const struct {
    const char* name;
    Step step;
  } steps[] = {
      {"the recovery of the log a kill left", Step::log},
      {"the key's proof", Step::key_proof},
      {"the salt the key is used with", Step::salt},
      {"the check", Step::check},
      {"the copy the migrations take first", Step::migrations},
      {"a reader's open", Step::readers},
  };
  const struct {
    const char* name;
    int error;
  } faults[] = {{"EIO", EIO}, {"no bytes", FailingDisk::kNoBytes}, {"ENOMEM", ENOMEM}};
  // Every case starts from this store: migrated, with filler rows folded into the file, whose last page only the
  // check reads.
  DeviceFolder source;
  source.make_device();
  {
    db::Connection conn = source.database();
    exec(conn, "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 50) INSERT INTO filler SELECT randomblob(1000) FROM n; VACUUM;");
  }
  for (const auto& s : steps) {
    for (const auto& fault : faults) {
      for (const auto times : {FailingDisk::Times::once, FailingDisk::Times::from_then_on}) {
        SCOPED_TRACE(std::string(s.name) + ", " + fault.name +
                     (times == FailingDisk::Times::once ? ", once" : ", from then on"));
        DeviceFolder f;
        f.save_secrets();
        const fs::path store = f.dir() / "till.db";
        const fs::path copies = f.dir() / "backups" / "pre-migration";
        fs::create_directories(copies);
        fs::copy_file(source.dir() / "till.db", store);
        fs::path failing = store;
        off_t from = 0;
        int let_through = 0;  // the header the engine reads as it opens the file; then the first page
        switch (s.step) {
          case Step::log: {
            // Committed, and left in the log as a kill leaves it.
            db::Connection conn = f.database();
            exec(conn, "INSERT INTO local_settings (key, value, updated_at) VALUES ('kept', 'yes', 1)");
            sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            failing = store.string() + "-wal";
            break;
          }
          case Step::key_proof:
            let_through = 1;
            break;
          case Step::salt:
            let_through = 2;
            break;
          case Step::check:
            from = static_cast<off_t>(fs::file_size(store)) - 4096;
            break;
          case Step::migrations: {
            db::Connection conn = f.database();
            exec(conn, "PRAGMA user_version = " + std::to_string(migrations::migration_list().back().version - 1));
            // Its pages past the first, which the copying writes and its check reads.
            failing = copies;
            from = 4096;
            break;
          }
          case Step::readers:
            let_through = 1;
            break;
        }
        auto till = f.make_till();
        auto events = collect_events(*till);

        std::optional<errors::PosError> failure;
        {
          FailingDisk disk(failing, FailingDisk::Call::read, fault.error, from, times);
          disk.let_through(let_through);
          if (s.step == Step::readers) disk.only_through_open(2);
          auto opened = till::open_device(*till, f.name);
          EXPECT_GT(disk.failed(), 0) << "the step was not reached";
          ASSERT_FALSE(opened.has_value());
          failure = std::move(opened.error());
        }
        const std::string message = failure->message();
        if (s.step == Step::migrations) {
          EXPECT_EQ(failure->code(), "backup_failed") << message;
          EXPECT_TRUE(message.starts_with("database: backup failed: could not verify " + copies.string() + "/"))
              << message;
          EXPECT_EQ(message.find("key was rejected"), std::string::npos) << message;
        } else if (fault.error == ENOMEM) {
          EXPECT_EQ(failure->code(), "database_error") << message;
        } else {
          const auto* io = failure->get<errors::kinds::Io>();
          ASSERT_NE(io, nullptr) << failure->code() << ": " << message;
          EXPECT_TRUE(io->detail.starts_with(store.string())) << io->detail;
        }
        EXPECT_EQ(code_of(till->opened_even_damaged().error()), "not_enrolled");
        EXPECT_TRUE(events->empty());

        ASSERT_TRUE(till::open_device(*till, f.name).has_value());
        auto device = till->opened_ready();
        ASSERT_TRUE(device.has_value()) << device.error().message();
        EXPECT_EQ(read_on_writer(**device, "SELECT count(*) FROM filler"), "50");
        if (s.step == Step::log) {
          EXPECT_EQ(read_on_writer(**device, "SELECT value FROM local_settings WHERE key = 'kept'"), "yes");
        }
      }
    }
  }
}

// What an open of the device in a process of its own answers: "opened", "damaged: <what was found>", or the
// failure's code and message. `before` runs in that process first.
std::string open_answer(const DeviceFolder& f, const std::function<void()>& before = {}) {
  return testing_support::answer_in_child([&] {
    auto till = f.make_till();
    auto events = collect_events(*till);
    if (before) before();
    auto opened = till::open_device(*till, f.name);
    if (!opened) return opened.error().code() + ": " + opened.error().message();
    auto device = till->opened_even_damaged();
    if (!device) return "no device: " + device.error().code();
    if ((*device)->damage) return "damaged: " + *(*device)->damage;
    return events->empty() ? std::string("opened") : "opened with the event " + std::string((*events)[0].kind());
  });
}

// Runs as the unprivileged user nobody, to whom root's files deny what their modes deny.
void as_nobody() {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
}

// A device on an ext4 of the test's own, with a row of its own in the store.
class OpenDeviceOnADisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
    f.make_device();
    db::Connection conn = f.database();
    exec(conn, "INSERT INTO local_settings (key, value, updated_at) VALUES ('kept', 'yes', 1)");
  }

  // The store, read whole once the cause is gone.
  void expect_whole() {
    ASSERT_EQ(open_answer(f), "opened");
    db::Connection conn = f.database();
    EXPECT_EQ(first_row(conn, "SELECT value FROM local_settings WHERE key = 'kept'"), "yes");
  }

  testing_support::SmallDisk disk;
  DeviceFolder f{disk.root() / "data"};
  const fs::path store = f.dir() / "till.db";
};

// Every failure that shows nothing unsound of the store, each real, at the step of the open it reaches: the
// open fails with what is wrong and where, nothing is called damaged, and once the cause is gone the same store
// opens whole.
TEST_F(OpenDeviceOnADisk, EveryFailureThatLeavesTheStoreSoundFailsTheOpenWithItsAnswer) {
  std::optional<testing_support::StoreHolder> holder;
  const fs::path counters = f.dir() / "counters.json";
  const fs::path log = store.string() + "-wal";
  // The log a kill leaves beside the store, owned by `owner` with the mode `perms`, in a folder and beside a store
  // the till's user nobody may write.
  const auto left_log = [&](uid_t owner, fs::perms perms) {
    {
      db::Connection conn = f.database();
      exec(conn, "INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES ('after', 'the kill', 2)");
      fs::copy_file(log, f.dir() / "left-wal");
    }
    fs::rename(f.dir() / "left-wal", log);
    ASSERT_EQ(::chown(log.c_str(), owner, owner), 0);
    fs::permissions(log, perms);
    fs::permissions(disk.root().parent_path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(store, fs::perms::all);
    fs::permissions(f.dir(), fs::perms::all);
  };
  const auto folder_as_made = [&] {
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    fs::permissions(f.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  };
  const struct {
    const char* name;
    std::function<void()> spoil, mend, before;
    std::string answer;  // the start of the open's answer
  } cases[] = {
      {"the store's open: another program holds it", [&] { holder.emplace("hold", store); },
       [&] { holder.reset(); }, {}, "database_busy: the database is still in use"},
      {"the store's open: no inode for its log", [&] { disk.use_up_inodes(); }, [&] { disk.unfill(); },
       {}, "disk_full: "},
      {"the store's open: a read-only mount", [&] { disk.remount(true); }, [&] { disk.remount(false); }, {},
       "io: file system: " + store.string() + ": sqlite: unable to open database file for writing (Read-only file "
       "system)"},
      {"the store's open: the disk shut down", [&] { disk.shut_down(); }, [&] { disk.mount_again(); }, {},
       "io: file system: " + store.string() + ": "},
      {"the store's open: the store may not be written",
       [&] { fs::permissions(disk.root().parent_path(), fs::perms::owner_all | fs::perms::others_exec); }, [] {},
       as_nobody, "access_denied: the till's user nobody may not use " + store.string() + " (it belongs to root)"},
      {"the store's open: its folder may not be written",
       [&] {
         fs::permissions(disk.root().parent_path(), fs::perms::owner_all | fs::perms::others_exec);
         fs::permissions(store, fs::perms::all);
         fs::permissions(f.dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       [&] { fs::permissions(f.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec); },
       as_nobody, "access_denied: the till's user nobody may not use " + f.dir().string() + " (it belongs to root)"},
      {"the store's open: a log left by a kill belongs to root",
       [&] { left_log(0, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read); }, folder_as_made,
       as_nobody, "access_denied: the till's user nobody may not use " + log.string() + " (it belongs to root)"},
      {"the store's open: a log left by a kill may only be read", [&] { left_log(65534, fs::perms::owner_read); },
       folder_as_made, as_nobody,
       "access_denied: the till's user nobody may not use " + log.string() + " (it belongs to nobody)"},
      {"the counters: a full disk", [&] { disk.fill(); }, [&] { disk.unfill(); }, {}, "disk_full: "},
      {"the counters: a folder in their file's place",
       [&] {
         fs::remove(counters);
         fs::create_directory(counters);
       },
       [&] { fs::remove(counters); }, {}, "io: file system: " + counters.string() + ": Is a directory"},
      {"the counters: a folder in a slot's place",
       [&] {
         fs::remove(f.dir() / "counters.slot2");
         fs::create_directory(f.dir() / "counters.slot2");
       },
       [&] { fs::remove(f.dir() / "counters.slot2"); }, {},
       "io: file system: " + (f.dir() / "counters.slot2").string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const std::string answer = open_answer(f, c.before);
    c.mend();
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    expect_whole();
  }
}

// Too little memory for the engine, met wherever the open gets to with it: never damage; the open fails with
// the engine's error or opens.
TEST_F(OpenDevice, TooLittleMemoryIsNeverDamage) {
  folder.make_device();
  std::set<std::string> answers;
  for (sqlite3_int64 bytes : {32 << 10, 128 << 10, 512 << 10, 1 << 20, 2 << 20, 4 << 20, 16 << 20}) {
    SCOPED_TRACE(bytes);
    const std::string answer = open_answer(folder, [bytes] { sqlite3_hard_heap_limit64(bytes); });
    answers.insert(answer.substr(0, answer.find(':')));
    EXPECT_TRUE(answer == "opened" || answer.starts_with("database_error: ")) << answer;
  }
  EXPECT_TRUE(answers.contains("database_error")) << "no limit was met";
  EXPECT_EQ(open_answer(folder), "opened");
}

// Memory that runs out while SQLCipher decrypts or hashes a page, at points spread over the whole open, once or
// from then on. SQLCipher answers such a page as one that does not verify, so the engine calls it malformed and a
// first page so read a refused key; the second reading's page check tells the two apart. Never damage nor a
// refused key: the open fails with the engine's error (or the disk's, where the second reading found every page
// sound), or opens.
TEST_F(OpenDevice, MemoryThatRunsOutWhilePagesAreDecryptedIsNeverDamageNorARefusedKey) {
  using testing_support::FailingCryptoMemory;
  ASSERT_TRUE(FailingCryptoMemory::installed()) << "OpenSSL allocated before the test's allocator went in";
  folder.make_device();
  const auto open_failing = [&](long nth, FailingCryptoMemory::Times times) {
    return testing_support::answer_in_child([&] {
      auto till = folder.make_till();
      const long before = FailingCryptoMemory::allocations();
      if (nth > 0) FailingCryptoMemory::fail(nth, times);
      auto opened = till::open_device(*till, folder.name);
      std::string answer = "opened";
      if (!opened) {
        answer = opened.error().code() + ": " + opened.error().message();
      } else if (auto device = till->opened_even_damaged(); device && (*device)->damage) {
        answer = "damaged: " + *(*device)->damage;
      }
      const long made = FailingCryptoMemory::allocations() - before;
      return std::to_string(nth > 0 ? FailingCryptoMemory::failed() : made) + "|" + answer;
    });
  };
  const std::string whole = open_failing(0, FailingCryptoMemory::Times::once);
  ASSERT_TRUE(whole.ends_with("|opened")) << whole;
  const long allocations = std::stol(whole);
  ASSERT_GT(allocations, 16);
  std::set<std::string> codes;
  for (const auto times : {FailingCryptoMemory::Times::once, FailingCryptoMemory::Times::from_then_on}) {
    for (long i = 0; i < 16; ++i) {
      const long nth = 1 + allocations * i / 16;
      SCOPED_TRACE(std::to_string(nth) + (times == FailingCryptoMemory::Times::once ? " once" : " from then on"));
      const std::string result = open_failing(nth, times);
      const std::string answer = result.substr(result.find('|') + 1);
      EXPECT_GT(std::stol(result), 0) << "no allocation failed: " << answer;
      codes.insert(answer.substr(0, answer.find(':')));
      EXPECT_TRUE(answer == "opened" || answer.starts_with("database_error: ") ||
                  answer.starts_with("io: file system: " + (folder.dir() / "till.db").string()))
          << answer;
    }
  }
  EXPECT_TRUE(codes.contains("database_error")) << "memory never ran out where it mattered";
  EXPECT_EQ(open_answer(folder), "opened");
}

// Pages that were read and are unsound: the device opens damaged, for a restore.
TEST_F(OpenDevice, AStoreProvenUnsoundStillOpensDamaged) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path& store);
    const char* found;  // in the damage's text
  } cases[] = {
      {"a page overwritten", [](const fs::path& store) { corrupt_a_later_page(store); }, "btreeInitPage"},
      {"cut short of its pages",
       [](const fs::path& store) {
         corrupt_a_later_page(store);
         fs::resize_file(store, fs::file_size(store) / 2);
       },
       "malformed"},
      // The engine's proof of the key reads only the first page; the others open with the key.
      {"its first page overwritten", [](const fs::path& store) { corrupt_a_later_page(store, 0); }, "page 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    f.make_device();
    c.spoil(f.dir() / "till.db");

    const std::string answer = open_answer(f);

    EXPECT_TRUE(answer.starts_with("damaged: ")) << answer;
    EXPECT_NE(answer.find(c.found), std::string::npos) << answer;
  }
}

TEST_F(OpenDevice, FailedOpenReturnsItsErrorAndKeepsThePreviousDevice) {
  const struct {
    const char* name;
    void (*spoil)(DeviceFolder&);
    const char* code;
  } cases[] = {
      {"key rejected", [](DeviceFolder& f) { f.save_secrets(9); }, "must_set_up_again"},
      {"database newer than the app",
       [](DeviceFolder& f) {
         db::Connection conn = f.database();
         exec(conn, "PRAGMA user_version = 999");
       },
       "app_too_old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder f;
    f.make_device();
    auto till = f.make_till();
    ASSERT_TRUE(till::open_device(*till, f.name).has_value());
    auto before = till->opened();
    ASSERT_TRUE(before.has_value());
    c.spoil(f);

    auto again = till::open_device(*till, f.name);

    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(code_of(again.error()), c.code);
    auto after = till->opened();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->get(), before->get());
  }
}

// A device whose store is large enough that a copy of it writes pages to its file before it commits.
class BackupsAtOpen : public OpenDevice {
 protected:
  static constexpr std::int64_t kAt = 1718000000000;  // 2024-06-10 06:13:20 UTC

  void SetUp() override {
    folder.make_device();
    auto conn = db::open_connection(live, key, db::Access::write);
    ASSERT_TRUE(conn.has_value());
    exec(*conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                "INSERT INTO local_settings (key, value, updated_at) SELECT 'filler.' || i, 'x', 1 FROM n");
  }

  // The name, without ".db", of a backup taken `hours` after kAt.
  static std::string stamp(int hours) { return "till-" + backup::format_stamp(kAt + hours * 3'600'000LL); }

  // Copies the store straight into `to`, as earlier versions did, stopping at `point` (see backup_copier.cpp).
  testing_support::CopierRun vacuum_into(const fs::path& to, const std::string& point) const {
    return testing_support::run_backup_copier({"vacuum-into", live.string(), to.string(), point});
  }

  void take_backup(int hours) {
    auto conn = db::open_connection(live, key, db::Access::write);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(backup::take_backup(backups, *conn, key, backup::BackupReason::Timed, kAt + hours * 3'600'000LL));
  }

  const fs::path live = folder.dir() / "till.db";
  const fs::path backups = folder.dir() / "backups";
  const fs::path timed = backups / "timed";
  const std::array<std::uint8_t, 32> key = testing_support::test_key();
};

TEST_F(BackupsAtOpen, WhatUnfinishedBackupsLeftGoesAtOpenAndEveryGoodCopyStays) {
  for (int hours : {0, 1}) take_backup(hours);
  // A good copy beside an empty journal of the same name.
  std::ofstream(timed / (stamp(1) + ".db-journal")).flush();

  // Killed half-way: by an earlier version under the backup's own name, and by this one.
  const auto whole = testing_support::run_backup_copier({"vacuum-into", live.string(), (folder.dir() / "c.db").string(), "0"});
  ASSERT_EQ(whole.first, 'd');
  const std::string half = std::to_string(std::max(whole.progress_calls / 2, 1L));
  ASSERT_EQ(testing_support::run_backup_copier({"vacuum-into", live.string(), (timed / (stamp(2) + ".db")).string(), half}).first, 'k');
  ASSERT_GT(fs::file_size(timed / (stamp(2) + ".db")), 0u);
  ASSERT_TRUE(fs::exists(timed / (stamp(2) + ".db-journal")));
  ASSERT_EQ(testing_support::run_backup_copier(
                {"backup", live.string(), backups.string(), std::to_string(kAt + 3 * 3'600'000LL), half})
                .first,
            'k');
  std::ofstream(timed / (stamp(4) + ".db-journal")) << "journal of a copy deleted when it failed";
  std::ofstream(timed / (stamp(5) + ".db")).flush();  // killed before it wrote a page
  fs::create_directories(backups / "shift-close");
  std::ofstream(backups / "shift-close" / (stamp(6) + "-1.db-journal")) << "stray";
  const std::vector<std::string> foreign = {"notes.txt", "till-latest.db", "till-latest.copying",
                                            stamp(7) + ".db-wal"};
  for (const auto& name : foreign) std::ofstream(timed / name) << "not the till's";

  auto till = folder.make_till();
  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  std::set<std::string> kept(foreign.begin(), foreign.end());
  kept.insert({stamp(0) + ".db", stamp(1) + ".db", stamp(1) + ".db-journal"});
  EXPECT_EQ(testing_support::names_in(timed), kept);
  EXPECT_TRUE(fs::is_empty(backups / "shift-close"));
  auto newest = backup::latest_backup_time(backups, backup::BackupReason::Timed);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(*newest, std::optional<std::int64_t>(kAt + 3'600'000));
}

// Another program that holds the store may be writing a backup of it: an open that finds the store held leaves
// its backups folder as it is, and the open once the store is free clears what a killed copy left.
TEST_F(BackupsAtOpen, AnOpenThatFindsTheStoreHeldLeavesItsBackupsAlone) {
  take_backup(0);
  const auto whole = testing_support::run_backup_copier({"vacuum-into", live.string(), (folder.dir() / "c.db").string(), "0"});
  ASSERT_EQ(whole.first, 'd');
  const std::string half = std::to_string(std::max(whole.progress_calls / 2, 1L));
  ASSERT_EQ(testing_support::run_backup_copier(
                {"backup", live.string(), backups.string(), std::to_string(kAt + 3'600'000LL), half})
                .first,
            'k');
  const std::set<std::string> copying = testing_support::names_in(timed);
  ASSERT_GT(copying.size(), 1u) << "the copy in progress left nothing";

  auto till = folder.make_till();
  {
    testing_support::StoreHolder holder("hold", live);
    ASSERT_EQ(holder.answer(), "h");
    auto held = till::open_device(*till, folder.name);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(code_of(held.error()), "database_busy");
    EXPECT_EQ(testing_support::names_in(timed), copying);
  }

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  EXPECT_EQ(testing_support::names_in(timed), (std::set<std::string>{stamp(0) + ".db"}));
}

TEST_F(BackupsAtOpen, ACopyIsJudgedByItsFileAloneWhateverJournalLiesBesideIt) {
  testing_support::TempDir scratch;
  const auto whole = vacuum_into(scratch / "c.db", "0");
  ASSERT_EQ(whole.first, 'd');
  // A sound copy with a stray journal: the hot one of a copy killed half-way elsewhere.
  take_backup(0);
  ASSERT_EQ(vacuum_into(scratch / "half.db", std::to_string(std::max(whole.progress_calls / 2, 1L))).first, 'k');
  fs::copy_file(scratch / "half.db-journal", timed / (stamp(0) + ".db-journal"));
  // Killed under the backup's own name: once the copy was whole but its journal not yet deleted, and before the
  // last page of its commit.
  ASSERT_EQ(vacuum_into(timed / (stamp(1) + ".db"), "commit").first, 'k');
  ASSERT_EQ(vacuum_into(timed / (stamp(2) + ".db"), "write-" + std::to_string(whole.copy_writes)).first, 'k');
  for (int hours : {0, 1, 2}) ASSERT_TRUE(fs::exists(timed / (stamp(hours) + ".db-journal"))) << hours;
  const std::string sound = file_bytes(timed / (stamp(0) + ".db"));
  const std::string killed_whole = file_bytes(timed / (stamp(1) + ".db"));

  auto till = folder.make_till();
  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());

  EXPECT_EQ(testing_support::names_in(timed), (std::set<std::string>{stamp(0) + ".db", stamp(1) + ".db"}));
  EXPECT_TRUE(file_bytes(timed / (stamp(0) + ".db")) == sound);
  EXPECT_TRUE(file_bytes(timed / (stamp(1) + ".db")) == killed_whole);
  // What the restore does with each copy: open it read-only and check it.
  for (int hours : {0, 1}) {
    auto copy = db::open_connection(timed / (stamp(hours) + ".db"), key, db::Access::copy);
    ASSERT_TRUE(copy.has_value()) << hours << ": " << copy.error().message();
    auto checked = db::run_check_pragma(*copy, "PRAGMA integrity_check");
    EXPECT_TRUE(checked && checked->sound) << hours;
  }
  auto restored = backup::restore_backup(scratch / "till.db", backups, key, kAt + 3 * 3'600'000LL);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->backup.path, timed / (stamp(1) + ".db"));
  auto conn = db::open_connection(scratch / "till.db", key, db::Access::read);
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(first_row(*conn, "SELECT count(*) FROM local_settings WHERE key LIKE 'filler.%'"), "3000");
}

TEST_F(OpenDevice, FolderOnRemovableMediaIsRefused) {
  folder.make_device();
  testing_support::TempDir sysfs;
  struct stat st{};
  ASSERT_EQ(::stat(folder.dir().c_str(), &st), 0);
  const fs::path disk = sysfs.path() / "devices" / "sdz";
  fs::create_directories(disk);
  std::ofstream(disk / "removable") << "1\n";
  fs::create_directories(sysfs.path() / "dev" / "block");
  fs::create_directory_symlink(disk, sysfs.path() / "dev" / "block" /
                                         (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))));
  testing_support::ScopedEnv root{"VORLEK_SYSFS_ROOT", sysfs.path().string()};
  auto till = folder.make_till();

  auto opened = till::open_device(*till, folder.name);

  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(code_of(opened.error()), "removable_media");
}

}  // namespace

}  // namespace open_device_test
