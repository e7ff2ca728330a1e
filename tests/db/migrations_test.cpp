/*
 * Runs the schema migrations on throwaway till databases and checks version, backups, errors and
 * what becomes of rows stored before a step. TillDb wraps one database; its run_to hands
 * run_migrations the first entries of the list, so a test can stop at an old version, insert rows
 * as they looked then, and move on. The first tests cover the runner itself: fresh, current,
 * newer, blocked, failing and interrupted databases. The later ones take single steps with their
 * data, or compare the columns, indexes and constraints of the newest schema with written-out
 * lists.
 */
#include "db/migrations.hpp"

#include <gtest/gtest.h>
#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/failing_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using migrations::Migration;
using migrations::MigrationReport;
using testing_support::TempDir;

// Written out rather than taken from the list, so adding a migration fails tests until it is
// raised here. The 18 in MigrationList, the 19 in the newer-app test and the last case of the
// backup test have to move with it.
constexpr std::int64_t kNewest = 18;

// One till database in its own folder, with the backups folder beside it.
struct TillDb {
  // Comes first, as conn opens a file inside it and must be closed before the folder goes.
  TempDir dir;
  std::array<std::uint8_t, 32> key = testing_support::test_key();
  db::Connection conn = testing_support::open_test_db(dir / "till.db");

  fs::path backups() const { return dir / "backups"; }

  std::expected<MigrationReport, db::DbError> run(std::span<const Migration> list) {
    return migrations::run_migrations(conn, backups(), key, list);
  }
  std::expected<MigrationReport, db::DbError> run_to(std::int64_t version) {
    // A prefix of the list works as a version because entry i holds version i + 1, which
    // MigrationList checks. version must not exceed the size of the list: first() does not allow
    // more.
    return run(migrations::migration_list().first(static_cast<std::size_t>(version)));
  }
  // Brings the file to `version` as a build that knew only that many migrations left it.
  void migrate_to(std::int64_t version) {
    auto r = run_to(version);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Runs a batch, so one string may hold several statements, as some inserts below do.
  void exec(const std::string& sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  // The first column of the first row; nullopt for no row or NULL.
  std::optional<std::string> text(const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return std::nullopt;
    // step gives three answers: an error, false for no row, true for a row. A column may be read
    // after the last one alone; an error is reported, no row is a normal nullopt.
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << sql;
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    return stmt->text(0);
  }
  std::int64_t version() {
    auto v = migrations::user_version(conn);
    EXPECT_TRUE(v.has_value());
    return v.value_or(-1);
  }

  std::size_t pre_migration_backups() const {
    const fs::path folder = backups() / "pre-migration";
    // directory_iterator throws on a missing folder, and missing is the normal state until a run
    // makes the first backup.
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::ranges::count_if(fs::directory_iterator(folder), [](const auto& entry) {
      return entry.path().extension() == ".db";
    }));
  }
};

enum class Shift { None, Closed, Open };

// A NULL in closed_at is what makes a shift open. The shifts table has to exist, so for a shift to
// be added the till must be at version 1 or later.
void add_shift(TillDb& till, Shift shift) {
  if (shift == Shift::None) return;
  till.exec(fmt::format(
      "INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, closed_at,"
      " was_blind) VALUES ('shift-1', 1, 'staff-1', 1000, 0, 'drawer', {}, 0)",
      shift == Shift::Closed ? "2000" : "NULL"));
}

// None is a till without a device_state row, Downloading has the row with bootstrap_completed_at
// still NULL, Bootstrapped has that time as well.
enum class Enrolment { None, Downloading, Bootstrapped };

void enrol(TillDb& till, Enrolment enrolment) {
  if (enrolment == Enrolment::None) return;
  till.exec(fmt::format(
      "INSERT INTO device_state (id, device_uuid, device_code, device_name, branch_uuid, branch_code, tenant_uuid,"
      " tenant_name, api_base_url, role, receipt_prefix, enrolled_at, bootstrap_completed_at, schema_version,"
      " app_version) VALUES (1, 'dev-1', 'T1', 'Till 1', 'br-1', 'B1', 'tn-1', 'Shop', 'https://example.test',"
      " 'till', 'T1', 1000, {}, 1, '1.0.0')",
      enrolment == Enrolment::Bootstrapped ? "5000" : "NULL"));
}

// Turns an expected value into the type TillDb::text returns, so nullopt stands for a missing
// setting on both sides.
std::optional<std::string> as_text(std::optional<const char*> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

constexpr const char* kRefetchValue = "SELECT value FROM local_settings WHERE key = 'sync.refetch_entities'";
constexpr const char* kRefetchUpdatedAt = "SELECT updated_at FROM local_settings WHERE key = 'sync.refetch_entities'";

// Guards the numbering that run_to and user_version build on: entry 0 is version 1 with a name
// starting 0001_, entry 17 is version 18 with one starting 0018_.
TEST(MigrationList, NumbersEachMigrationAsItsNameAndEmbedsItsSql) {
  const auto list = migrations::migration_list();
  ASSERT_EQ(list.size(), 18u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(list[i].name.substr(0, 5), fmt::format("{:04}_", i + 1));
    EXPECT_FALSE(list[i].sql.empty());
  }
}

// A file at version 0 holds nothing to save, so the run makes no backup although it applies the
// whole list.
TEST(Migrations, NewDatabaseGetsAllEighteenWithoutBackup) {
  TillDb till;
  auto report = till.run(migrations::migration_list());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  std::vector<std::string> names;
  for (const Migration& m : migrations::migration_list()) names.emplace_back(m.name);
  EXPECT_EQ(report->applied, names);
  EXPECT_EQ(report->from, 0);
  EXPECT_EQ(report->to, kNewest);
  EXPECT_EQ(till.version(), kNewest);
  EXPECT_EQ(till.pre_migration_backups(), 0u);
}

TEST(Migrations, DatabaseAtNewestVersionIsLeftAlone) {
  TillDb till;
  till.migrate_to(kNewest);
  auto report = till.run(migrations::migration_list());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->applied.empty());
  EXPECT_EQ(report->from, kNewest);
  EXPECT_EQ(report->to, kNewest);
  EXPECT_EQ(till.pre_migration_backups(), 0u);
}

TEST(Migrations, DatabaseFromNewerAppIsRefusedUntouched) {
  TillDb till;
  till.migrate_to(kNewest);
  // Changes the number alone; the schema stays that of version 18. Its text is taken now and
  // compared after the run, to show that the refusal came before any change.
  till.exec("PRAGMA user_version = 19");
  const auto schema = till.text("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");

  auto report = till.run(migrations::migration_list());
  ASSERT_FALSE(report.has_value());
  const auto* too_new = report.error().get<db::dberr::TooNew>();
  ASSERT_NE(too_new, nullptr) << report.error().message();
  EXPECT_EQ(too_new->found, 19);
  EXPECT_EQ(too_new->supported, kNewest);
  EXPECT_NE(report.error().message().find("made by a newer app"), std::string::npos);
  EXPECT_EQ(till.version(), 19);
  EXPECT_EQ(till.text("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)"), schema);
  EXPECT_EQ(till.pre_migration_backups(), 0u);
}

// A backup is taken once per run, not per migration: from version 1 seventeen steps run and one
// file appears. With an open shift, version 5 is refused but 6 is not, so migration 6 is the last
// that an open shift holds back. A refused run leaves the version alone and makes no backup; at 18
// nothing is waiting, so the open shift does not matter.
TEST(Migrations, ExistingDatabaseIsBackedUpOnceUnlessAnOpenShiftBlocksAWaitingMigration) {
  struct Case {
    std::int64_t version;
    Shift shift;
    bool refused;
    std::size_t backups;
  };
  const Case cases[] = {
      {1, Shift::None, false, 1},  {1, Shift::Open, true, 0},   {5, Shift::Closed, false, 1},
      {5, Shift::Open, true, 0},   {6, Shift::Open, false, 1},  {15, Shift::Open, false, 1},
      {16, Shift::Open, false, 1}, {17, Shift::Open, false, 1}, {18, Shift::Open, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("version {} shift {}", c.version, static_cast<int>(c.shift)));
    TillDb till;
    till.migrate_to(c.version);
    add_shift(till, c.shift);

    auto report = till.run(migrations::migration_list());
    if (c.refused) {
      ASSERT_FALSE(report.has_value());
      EXPECT_TRUE(report.error().is<db::dberr::ShiftOpen>()) << report.error().message();
      EXPECT_EQ(till.version(), c.version);
    } else {
      ASSERT_TRUE(report.has_value()) << report.error().message();
      EXPECT_EQ(report->from, c.version);
      EXPECT_EQ(report->to, kNewest);
      EXPECT_EQ(report->applied.size(), static_cast<std::size_t>(kNewest - c.version));
    }
    EXPECT_EQ(till.pre_migration_backups(), c.backups);
  }
}

// The answer has to follow the data: false without the table rather than an error, false with an
// empty table, true once a row has closed_at NULL, and false again after closing.
TEST(Migrations, OpenShiftCheckFollowsTheShiftsTable) {
  TillDb till;
  EXPECT_EQ(migrations::open_shift_exists(till.conn), false);  // no shifts table yet
  till.migrate_to(1);
  EXPECT_EQ(migrations::open_shift_exists(till.conn), false);
  add_shift(till, Shift::Open);
  EXPECT_EQ(migrations::open_shift_exists(till.conn), true);
  till.exec("UPDATE shifts SET closed_at = 2000");
  EXPECT_EQ(migrations::open_shift_exists(till.conn), false);
}

TEST(Migrations, FailedBackupLeavesTheDatabaseUnmigrated) {
  TillDb till;
  // Reaching version 3 from an empty file takes no backup, so the blocked folder matters just for
  // the run under test.
  till.migrate_to(3);
  // A file where the backups folder should be: its sub-folder cannot be made.
  std::ofstream(till.backups()) << "not a folder";

  auto report = till.run(migrations::migration_list());
  ASSERT_FALSE(report.has_value());
  // The backup comes before the first waiting step, so its failure stops the run with the version
  // still at 3 and no step applied without a copy to go back to.
  EXPECT_TRUE(report.error().is<db::dberr::Io>()) << report.error().message();
  EXPECT_EQ(till.version(), 3);
}

TEST(Migrations, FailingMigrationIsRolledBackAndEarlierOnesStay) {
  TillDb till;
  const auto real = migrations::migration_list();
  std::vector<Migration> list(real.begin(), real.begin() + 3);
  // The first statement succeeds and the second fails, so half_done exists inside the transaction
  // at the moment of failure; its absence below shows that the whole step was undone. Steps 1 to 3
  // were committed before it and stay.
  list.push_back({"0004_broken", "CREATE TABLE half_done (x); INSERT INTO no_such_table VALUES (1);", 4, true});

  auto report = till.run(list);
  ASSERT_FALSE(report.has_value());
  const auto* failure = report.error().get<db::dberr::Sqlite>();
  ASSERT_NE(failure, nullptr) << report.error().message();
  EXPECT_NE(failure->message.find("no_such_table"), std::string::npos) << failure->message;
  EXPECT_EQ(till.version(), 3);
  EXPECT_FALSE(till.conn.in_transaction());
  EXPECT_EQ(till.text("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'"), "0");

  // The next run starts where the last one stopped.
  auto again = till.run_to(4);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // The broken entry used number 4 without getting it recorded, so the real fourth migration still
  // runs.
  EXPECT_EQ(again->applied, std::vector<std::string>{"0004_scales"});
  EXPECT_EQ(again->from, 3);
  EXPECT_EQ(again->to, 4);
}

// A migration's commit whose log flush failed. Flushed once more as the log is emptied, nothing of it is left: the
// disk's error, and the store keeps its version. With every flush failing it may have been kept: the answer says
// so, the connection writes no more, and the next open finds the version the log holds.
TEST(Migrations, AMigrationWhoseCommitMayHaveBeenKeptSaysSo) {
  using testing_support::FailingDisk;
  const struct {
    const char* name;
    FailingDisk::Times times;
    bool may_have_been_kept;
    // The user_version found in a copy of the files, taken as a killed process would leave them.
    std::int64_t after_a_kill;
  } cases[] = {
      {"the flush failing once", FailingDisk::Times::once, false, 1},
      {"every flush failing", FailingDisk::Times::from_then_on, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TillDb db;
    TempDir killed;
    db.migrate_to(1);
    {
      // From here flushes of the log file fail: one of them with once, the later ones too with
      // from_then_on. The block keeps the fault in place until the files are copied.
      FailingDisk disk(db.dir / "till.db-wal", FailingDisk::Call::flush, EIO, 0, c.times);
      auto r = db.run_to(2);
      // Makes sure the fault was really hit; without it the checks below would prove nothing.
      ASSERT_GE(disk.failed(), 1);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().is<db::dberr::MayHaveBeenKept>(), c.may_have_been_kept) << r.error().message();
      EXPECT_EQ(db.conn.commit_unknown(), c.may_have_been_kept);
      // Copied while the connection is still open, since closing the last connection can move the
      // log into the database. The -shm file is not needed: SQLite builds it again from the log.
      for (const char* file : {"till.db", "till.db-wal"})
        if (fs::exists(db.dir / file)) fs::copy_file(db.dir / file, killed / file);
    }
    auto reopened = testing_support::open_test_db(killed / "till.db");
    auto version = migrations::user_version(reopened);
    ASSERT_TRUE(version.has_value());
    // Version 1 if the failed commit left nothing in the log, 2 if it is there in full and is read
    // back on opening.
    EXPECT_EQ(*version, c.after_a_kill);
  }
}

TEST(Migrations, VoidSlipRebuildKeepsEveryPrintJobAndItsIndexes) {
  TillDb till;
  till.migrate_to(4);
  // Between them the two rows hold NULLs, an empty payload and a payload that starts with a zero
  // byte, values that a copy into a new table could lose or change.
  till.exec(
      "INSERT INTO print_jobs (uuid, kind, source_uuid, printer_id, payload, status, attempts, first_attempt_at,"
      " next_attempt_at, last_error, created_at, printed_at) VALUES"
      " ('job-1', 'z_report', 'sale-1', 'printer-1', X'001B40FF', 'failed', 3, 10, 20, 'paper out', 5, NULL),"
      " ('job-2', 'drawer', NULL, 'printer-2', X'', 'printed', 1, 30, NULL, NULL, 25, 31)");
  // quote() writes NULL, text and blobs in distinct forms. It also keeps one NULL column from
  // turning the whole concatenated row into NULL, which would hide the other values.
  const std::string jobs =
      "SELECT group_concat(quote(uuid) || quote(kind) || quote(source_uuid) || quote(printer_id) || quote(payload)"
      " || quote(status) || attempts || quote(first_attempt_at) || quote(next_attempt_at) || quote(last_error)"
      " || created_at || quote(printed_at), ';') FROM (SELECT * FROM print_jobs ORDER BY uuid)";
  // Name, type, NOT NULL, default and key position for each column, so a rebuild that lost a
  // default or a key shows up.
  const std::string columns =
      "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk,"
      " ',') FROM pragma_table_info('print_jobs')";
  const auto jobs_before = till.text(jobs);
  const auto columns_before = till.text(columns);

  auto report = till.run_to(5);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(till.text(jobs), jobs_before);
  EXPECT_EQ(till.text(columns), columns_before);
  // Dropping a table drops its indexes with it, so a rebuild has to make both again.
  EXPECT_EQ(till.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index'"
                      " AND tbl_name = 'print_jobs' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "print_jobs_source,print_jobs_status");
  EXPECT_EQ(till.text("SELECT count(*) FROM sqlite_master WHERE name = 'print_jobs_new'"), "0");

  // void_slip is accepted after the step, while the unknown kind kitchen is refused below: the
  // rule on kind is still in force.
  till.exec(
      "INSERT INTO print_jobs (uuid, kind, printer_id, payload, status, created_at)"
      " VALUES ('job-3', 'void_slip', 'printer-1', X'00', 'queued', 40)");
  EXPECT_FALSE(till.conn
                   .execute_batch("INSERT INTO print_jobs (uuid, kind, printer_id, payload, status, created_at)"
                                  " VALUES ('job-4', 'kitchen', 'printer-1', X'00', 'queued', 40)")
                   .has_value());
}

// Each refetch step on its own: the till is brought to `from`, given its enrolment and setting, and moved one
// migration on.
TEST(Migrations, RefetchStepsWriteTheSettingOnlyForBootstrappedTills) {
  struct Case {
    // A label for the trace alone; from decides which migration runs.
    const char* step;
    std::int64_t from;
    Enrolment enrolment;
    // nullopt puts no row in, which is not the same as the empty text that some cases store.
    std::optional<const char*> existing;
    std::optional<const char*> expected;  // nullopt: no setting
    // Set for the one case where the step collides with a setting that is already there.
    bool fails = false;
  };
  constexpr const char* kRestaurantList =
      "catalogue_item,catalogue_category,branch,staff,tenant_settings,floor_plan,dining_table,kitchen_station,"
      "modifier_group,sold_out_item";
  const Case cases[] = {
      {"B", 7, Enrolment::None, std::nullopt, std::nullopt},
      {"B", 7, Enrolment::Downloading, std::nullopt, std::nullopt},
      {"B", 7, Enrolment::Downloading, "staff", "staff"},
      {"B", 7, Enrolment::Bootstrapped, std::nullopt, "catalogue_item,tenant_settings"},
      {"B", 7, Enrolment::Bootstrapped, "staff", "staff", true},
      {"C", 8, Enrolment::Bootstrapped, std::nullopt, kRestaurantList},
      {"C", 8, Enrolment::Bootstrapped, "staff", kRestaurantList},
      {"C", 8, Enrolment::Downloading, std::nullopt, std::nullopt},
      {"D", 10, Enrolment::Bootstrapped, std::nullopt, "kitchen_station,device"},
      {"D", 10, Enrolment::Bootstrapped, "", "kitchen_station,device"},
      {"D", 10, Enrolment::Bootstrapped, "staff,kitchen_station", "staff,kitchen_station"},
      {"D", 10, Enrolment::Bootstrapped, "kitchen_stations", "kitchen_stations,kitchen_station,device"},
      {"D", 10, Enrolment::Bootstrapped, "KITCHEN_STATION", "KITCHEN_STATION,kitchen_station,device"},
      {"F", 11, Enrolment::Bootstrapped, std::nullopt, "branch,tab"},
      {"F", 11, Enrolment::Bootstrapped, "", "branch,tab"},
      {"F", 11, Enrolment::Bootstrapped, "staff,branch", "staff,branch,tab"},
      {"F", 11, Enrolment::Bootstrapped, "branches", "branches,branch,tab"},
      {"G", 12, Enrolment::Bootstrapped, std::nullopt, "catalogue_item"},
      {"G", 12, Enrolment::Bootstrapped, "", "catalogue_item"},
      {"G", 12, Enrolment::Bootstrapped, "catalogue_item,tab", "catalogue_item,tab"},
      {"G", 12, Enrolment::Bootstrapped, "tab", "tab,catalogue_item"},
      {"H", 13, Enrolment::Bootstrapped, std::nullopt, "reservation,birthday_grant,tab"},
      {"H", 13, Enrolment::Bootstrapped, "", "reservation,birthday_grant,tab"},
      {"H", 13, Enrolment::Bootstrapped, "tab", "tab,reservation,birthday_grant,tab"},
      {"I", 14, Enrolment::Bootstrapped, std::nullopt, "reservation,waitlist_entry"},
      {"I", 14, Enrolment::Bootstrapped, "", "reservation,waitlist_entry"},
      {"I", 14, Enrolment::Bootstrapped, "tab,reservation", "tab,reservation,waitlist_entry"},
      {"I", 14, Enrolment::Bootstrapped, "tab,Reservation", "tab,Reservation,waitlist_entry"},
      {"I", 14, Enrolment::Bootstrapped, "reservations", "reservations,reservation,waitlist_entry"},
      {"I", 14, Enrolment::Downloading, "tab", "tab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("step {} enrolment {} existing '{}'", c.step, static_cast<int>(c.enrolment),
                             c.existing.value_or("(none)")));
    TillDb till;
    till.migrate_to(c.from);
    enrol(till, c.enrolment);
    if (c.existing) {
      // The time 123 differs from the 0 of a new row, so the last check can tell a kept row from
      // one written by the step.
      till.exec(fmt::format(
          "INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.refetch_entities', '{}', 123)",
          *c.existing));
    }

    auto report = till.run_to(c.from + 1);
    if (c.fails) {
      ASSERT_FALSE(report.has_value());
      EXPECT_TRUE(report.error().is<db::dberr::Sqlite>()) << report.error().message();
      // The failed step is rolled back: the version stays and, as the check below shows, so does
      // the old value.
      EXPECT_EQ(till.version(), c.from);
    } else {
      ASSERT_TRUE(report.has_value()) << report.error().message();
    }
    const auto value = till.text(kRefetchValue);
    EXPECT_EQ(value, as_text(c.expected));
    // A new row is stamped 0; an existing one keeps its time.
    if (value) {
      EXPECT_EQ(till.text(kRefetchUpdatedAt), c.existing ? "123" : "0");
    }
  }
}

TEST(Migrations, BootstrappedVersionEightTillBuildsTheRefetchListThroughEveryStep) {
  struct Case {
    Enrolment enrolment;
    std::optional<const char*> existing;
    std::optional<const char*> expected;
  };
  // Traced from version 8: the step to 9 sets the first ten names. The step to 11 finds
  // kitchen_station and adds nothing, so device is missing. The step to 12 adds tab, the one to 13
  // finds catalogue_item, the one to 14 appends reservation, birthday_grant and a second tab, and
  // the one to 15 adds waitlist_entry.
  constexpr const char* kFinal =
      "catalogue_item,catalogue_category,branch,staff,tenant_settings,floor_plan,dining_table,kitchen_station,"
      "modifier_group,sold_out_item,tab,reservation,birthday_grant,tab,waitlist_entry";
  // The second case starts with the list that the step to 8 writes. It ends the same as the first,
  // since the step to 9 replaces whatever is there.
  const Case cases[] = {
      {Enrolment::Bootstrapped, std::nullopt, kFinal},
      {Enrolment::Bootstrapped, "catalogue_item,tenant_settings", kFinal},
      {Enrolment::Downloading, std::nullopt, std::nullopt},
      {Enrolment::None, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("enrolment {} existing '{}'", static_cast<int>(c.enrolment),
                             c.existing.value_or("(none)")));
    TillDb till;
    till.migrate_to(8);
    enrol(till, c.enrolment);
    if (c.existing) {
      till.exec(fmt::format(
          "INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.refetch_entities', '{}', 0)",
          *c.existing));
    }
    auto report = till.run(migrations::migration_list());
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->to, kNewest);
    const auto value = till.text(kRefetchValue);
    EXPECT_EQ(value, as_text(c.expected));
  }
}

// server_version becomes tab_version less the unsent changes of that bill. tab-1 has three (a line
// added, lines moved away, a course fired): 10 - 3 = 7. tab-2 has three as well, the moved lines
// and two deferred changes: 5 - 3 = 2. tab-3 gets 7 - 1 = 6, and tab-4, with none, keeps 2.
TEST(Migrations, SharedBillsSetServerVersionBelowTheUnsentTabChanges) {
  struct Bill {
    const char* sale_uuid;
    std::int64_t tab_version;
  };
  struct Mutation {
    bool deferred;  // deferred_mutations, not outbox
    const char* kind;
    const char* status;
    // Goes into the statement unquoted, so a text brings its own quotes and NULL stays NULL.
    const char* error_code;  // SQL literal
    const char* superseded_by;  // SQL literal
    const char* payload;
    // The bills that this change must lower by one; empty for a change that must not count.
    std::vector<std::string> counts_for;
  };
  const Bill bills[] = {{"tab-1", 10}, {"tab-2", 5}, {"tab-3", 7}, {"tab-4", 2}};
  // Pending, sending, and held while waiting for a dependency count. Held after a refusal,
  // applied, rejected or superseded do not. tab.opened names its bill in uuid, the other counted
  // kinds in sale_uuid, and tab.lines_moved counts for both of its bills. tab.ticket_reprinted and
  // the kinds outside tab. are passed over, and a payload that is no JSON must not make the
  // migration fail. Deferred changes have no status here and are judged by kind and payload.
  const std::vector<Mutation> mutations = {
      {false, "tab.line_added", "pending", "NULL", "NULL", R"({"sale_uuid":"tab-1"})", {"tab-1"}},
      {false, "tab.lines_moved", "sending", "NULL", "NULL", R"({"from_sale_uuid":"tab-1","sale_uuid":"tab-2"})",
       {"tab-1", "tab-2"}},
      {false, "tab.course_fired", "held", "'waiting_for_dependency'", "NULL", R"({"sale_uuid":"tab-1"})",
       {"tab-1"}},
      {false, "tab.opened", "pending", "NULL", "NULL", R"({"uuid":"tab-3"})", {"tab-3"}},
      {false, "tab.renamed", "pending", "NULL", "NULL", R"({"uuid":"tab-1"})", {}},
      {false, "tab.line_added", "held", "'server_refused'", "NULL", R"({"sale_uuid":"tab-1"})", {}},
      {false, "tab.line_added", "applied", "NULL", "NULL", R"({"sale_uuid":"tab-1"})", {}},
      {false, "tab.line_added", "rejected", "NULL", "NULL", R"({"sale_uuid":"tab-1"})", {}},
      {false, "tab.line_added", "pending", "NULL", "'mut-later'", R"({"sale_uuid":"tab-1"})", {}},
      {false, "tab.ticket_reprinted", "pending", "NULL", "NULL", R"({"sale_uuid":"tab-1"})", {}},
      {false, "sale.recorded", "pending", "NULL", "NULL", R"({"sale_uuid":"tab-1"})", {}},
      {false, "tab.line_added", "pending", "NULL", "NULL", "not json", {}},
      {true, "tab.line_added", "", "NULL", "NULL", R"({"sale_uuid":"tab-2"})", {"tab-2"}},
      {true, "tab.opened", "", "NULL", "NULL", R"({"uuid":"tab-2"})", {"tab-2"}},
      {true, "tab.ticket_reprinted", "", "NULL", "NULL", R"({"sale_uuid":"tab-2"})", {}},
      {true, "customer.created", "", "NULL", "NULL", R"({"sale_uuid":"tab-2"})", {}},
  };

  TillDb till;
  till.migrate_to(11);
  for (const Bill& b : bills) {
    // The receipt number is built from the uuid because the counter is 1 for all four bills and
    // tabs refuses a repeated receipt.
    till.exec(fmt::format(
        "INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid,"
        " opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('{0}', 'R-{0}', 1, 'dine_in', 'staff-1',"
        " 'staff-1', 1000, {1}, 'open')",
        b.sale_uuid, b.tab_version));
  }
  int seq = 0;
  for (const Mutation& m : mutations) {
    ++seq;
    if (m.deferred) {
      till.exec(fmt::format(
          "INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, client_created_at,"
          " payload, created_at) VALUES ('mut-{}', '{}', 'entity', 'staff-1', 1000, '{}', 1000)",
          seq, m.kind, m.payload));
    } else {
      till.exec(fmt::format(
          "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at,"
          " payload, created_at, status, last_error_code, superseded_by) VALUES ('mut-{0}', {0}, '{1}', 'entity',"
          " 'staff-1', 1000, '{2}', 1000, '{3}', {4}, {5})",
          seq, m.kind, m.payload, m.status, m.error_code, m.superseded_by));
    }
  }

  auto report = till.run_to(12);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  for (const Bill& b : bills) {
    SCOPED_TRACE(b.sale_uuid);
    const auto unsent = std::ranges::count_if(
        mutations, [&](const Mutation& m) { return std::ranges::find(m.counts_for, b.sale_uuid) != m.counts_for.end(); });
    EXPECT_EQ(till.text(fmt::format("SELECT server_version FROM tabs WHERE sale_uuid = '{}'", b.sale_uuid)),
              std::to_string(b.tab_version - unsent));
  }
}

// The row has to be in place before the step: it then shows the default that a till's old rows
// get, not that of a new insert. from is one below the migration that adds the columns.
TEST(Migrations, RowsStoredBeforeAMigrationReadTheDefaultsOfItsColumns) {
  struct Case {
    std::int64_t from;
    const char* insert;
    // Concatenating a NULL makes the whole result NULL, so columns that may be NULL are wrapped in
    // ifnull.
    const char* read;
    const char* expected;
  };
  const Case cases[] = {
      {2,
       "INSERT INTO customer_memberships (uuid, status, covered_items, branch_uuids, item_uses, updated_seq)"
       " VALUES ('m-1', 'active', '[]', '[]', '{}', 1)",
       "SELECT recent_uses || ' ' || freezes || ' ' || received_at FROM customer_memberships", "[] [] 0"},
      {10,
       "INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active,"
       " updated_seq) VALUES ('ks-1', 'Grill', 'network', 80, 1, 1, 1)",
       "SELECT ticket_output || ' ' || ifnull(screen_device_uuid, 'null') FROM kitchen_stations", "print null"},
      {12,
       "INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, counts_as_visit,"
       " is_active, is_custom, search_text, updated_seq) VALUES ('i-1', 'service', 'Wash', 500, 'fixed', 0, 1, 1, 0,"
       " 'wash', 1)",
       "SELECT package_items || ' ' || vehicle_prices FROM catalogue_items", "[] {}"},
      {14,
       "INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, guest_name)"
       " VALUES ('r-1', 'R1', 'booked', 'phone', '2024-05-01', '19:00', 4, 'Ana')",
       "SELECT ifnull(package, 'null') || ' ' || ifnull(waitlist_entry_uuid, 'null') || ' '"
       " || ifnull(package_lines_sale_uuid, 'null') FROM reservations",
       "null null null"},
      {15,
       "INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid,"
       " opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('tab-1', 'R1', 1, 'dine_in', 's', 's', 1, 1,"
       " 'open'); INSERT INTO tab_lines (uuid, sale_uuid, position, name, quantity, unit_price_cents, charged_cents,"
       " added_by_staff_uuid, added_at) VALUES ('l-1', 'tab-1', 0, 'Soup', '1.000', 300, 300, 's', 1)",
       "SELECT awaiting_confirmation || ' ' || quantity_fixed FROM tab_lines", "0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    TillDb till;
    till.migrate_to(c.from);
    // The case from version 15 holds two statements, the bill before its line, because a tab line
    // needs its tab to exist.
    till.exec(c.insert);
    auto report = till.run_to(c.from + 1);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(till.text(c.read), c.expected);
  }
}

TEST(Migrations, NewestSchemaHasTheAddedColumnsAppendedInOrder) {
  struct Case {
    const char* table;
    // Counts the whole table, so an extra or missing column is caught even where the tail is empty
    // and the count is the one check.
    int columns;
    // The last columns as "name type notnull default", in table order.
    std::vector<std::string> tail;
  };
  // "server_answered INTEGER 1 0" is a NOT NULL column with default 0; "superseded_by TEXT 0 -"
  // may be NULL and has no default. Text defaults keep their SQL quotes, as in '[]', since SQLite
  // reports the default as SQL text.
  const Case cases[] = {
      {"outbox", 20, {"server_answered INTEGER 1 0", "superseded_by TEXT 0 -"}},
      {"sale_lines",
       43,
       {"membership_uuid TEXT 0 -", "weight_source TEXT 0 -", "scale_reading_uuid TEXT 0 -",
        "weight_approved_by_staff_uuid TEXT 0 -", "promotion_discount_cents INTEGER 1 0",
        "deposit_for_line_uuid TEXT 0 -", "age_confirmed_at INTEGER 0 -", "age_confirmed_by_staff_uuid TEXT 0 -",
        "package_items TEXT 1 '[]'"}},
      {"tabs",
       35,
       {"age_confirmed_by_staff_uuid TEXT 0 -", "server_version INTEGER 0 -", "edited_at INTEGER 0 -",
        "edited_via TEXT 0 -", "edited_by_name TEXT 0 -", "payment_hold TEXT 0 -", "server_snapshot TEXT 0 -",
        "server_snapshot_version INTEGER 0 -", "paying_since INTEGER 0 -", "conflict_kind TEXT 0 -",
        "conflict_mutation_uuid TEXT 0 -", "closed_unannounced INTEGER 1 0", "prompts_paid_cents INTEGER 1 0",
        "tip_cents INTEGER 1 0"}},
      {"tab_lines",
       23,
       {"added_at INTEGER 1 -", "arrived_at INTEGER 0 -", "package_name TEXT 0 -",
        "awaiting_confirmation INTEGER 1 0", "quantity_fixed INTEGER 1 0"}},
      {"tab_tickets",
       25,
       {"payload BLOB 0 -", "print_claim TEXT 0 -", "print_claimed_at INTEGER 0 -", "print_device_uuid TEXT 0 -",
        "ready_at INTEGER 0 -"}},
      {"catalogue_items",
       34,
       {"age_restricted INTEGER 1 0", "is_deposit INTEGER 1 0", "deposit_item_uuid TEXT 0 -",
        "deposit_quantity INTEGER 1 1", "kitchen_station_uuid TEXT 0 -", "kitchen_station_name TEXT 0 -",
        "modifier_groups TEXT 1 '[]'", "package_items TEXT 1 '[]'", "vehicle_prices TEXT 1 '{}'"}},
      {"catalogue_categories", 9, {"kitchen_station_uuid TEXT 0 -", "kitchen_station_name TEXT 0 -"}},
      {"branches",
       12,
       {"pos_quick_sign_in INTEGER 1 0", "pin_lookup_key TEXT 0 -", "shared_bills INTEGER 0 -",
        "noshow_grace_minutes INTEGER 0 -"}},
      {"staff", 13, {"pin_lookup TEXT 0 -", "pin_length INTEGER 0 -", "job_role TEXT 0 -"}},
      {"sale_payments", 14, {"taken_by_staff_uuid TEXT 0 -"}},
      {"sales", 36, {"promotion_discount_cents INTEGER 1 0"}},
      {"customer_memberships",
       27,
       {"plan_name TEXT 0 -", "grace_ends_at INTEGER 0 -", "points_multiplier REAL 0 -", "recent_uses TEXT 1 '[]'",
        "freezes TEXT 1 '[]'", "received_at INTEGER 1 0"}},
      {"kitchen_stations", 12, {"ticket_output TEXT 1 'print'", "screen_device_uuid TEXT 0 -"}},
      {"hub_tickets", 30, {"alerts TEXT 1 '[]'"}},
      {"reservations",
       39,
       {"package TEXT 0 -", "waitlist_entry_uuid TEXT 0 -", "package_lines_sale_uuid TEXT 0 -"}},
      {"print_jobs", 12, {}},
      {"counter_high_water", 3, {}},
      {"scales", 20, {}},
      {"scale_readings", 12, {}},
      {"promotions", 7, {}},
      {"sale_promotions", 6, {}},
      {"sale_receipts", 6, {}},
      {"deposit_refunds", 13, {}},
      {"floor_plans", 7, {}},
      {"dining_tables", 11, {}},
      {"modifier_groups", 7, {}},
      {"modifiers", 10, {}},
      {"sold_out_items", 9, {}},
      {"kitchen_ticket_numbers", 3, {}},
      {"sale_service_charge_lines", 2, {}},
      {"ticket_screen_states", 13, {}},
      {"kitchen_ticket_states", 19, {}},
      {"ready_notices", 8, {}},
      {"orphaned_lines", 5, {}},
      {"birthday_grants", 13, {}},
      {"tab_reservations", 7, {}},
      {"waitlist_entries", 28, {}},
  };
  TillDb till;
  till.migrate_to(kNewest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto stmt = till.conn.prepare(fmt::format(
        "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-')"
        " FROM pragma_table_info('{}') ORDER BY cid",
        c.table));
    ASSERT_TRUE(stmt.has_value());
    std::vector<std::string> columns;
    while (stmt->step().value_or(false)) columns.push_back(stmt->text(0));
    EXPECT_EQ(static_cast<int>(columns.size()), c.columns);
    // Fatal, because end() minus the tail size would otherwise point before the first column.
    ASSERT_GE(columns.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(columns.end() - static_cast<std::ptrdiff_t>(c.tail.size()), columns.end()),
              c.tail);
  }
}

// Column order is part of the check: an index on (status,created_at) does not serve the same
// lookups as one on (created_at,status).
TEST(Migrations, NewestSchemaHasTheIndexesOfTheLaterMigrations) {
  // "name table(columns)".
  const std::vector<std::string> indexes = {
      "customer_memberships_customer customer_memberships(customer_uuid)",
      "customer_memberships_received customer_memberships(received_at)",
      "sale_lines_membership sale_lines(membership_uuid)",
      "scale_readings_read_at scale_readings(read_at)",
      "print_jobs_status print_jobs(status,created_at)",
      "print_jobs_source print_jobs(source_uuid)",
      "deposit_refunds_shift deposit_refunds(shift_uuid)",
      "dining_tables_plan dining_tables(floor_plan_uuid)",
      "modifiers_group modifiers(group_uuid,sort_order)",
      "sold_out_items_item sold_out_items(item_uuid)",
      "sold_out_items_modifier sold_out_items(modifier_uuid)",
      "tabs_status tabs(status,dining_table_uuid)",
      "tab_lines_sale tab_lines(sale_uuid,position)",
      "tab_tickets_sale tab_tickets(sale_uuid,sent_at)",
      "tab_tickets_unprinted tab_tickets(printed_at,dismissed_at)",
      "staff_pin_lookup staff(pin_lookup)",
      "ticket_screen_states_due ticket_screen_states(state,next_attempt_at)",
      "kitchen_ticket_states_sale kitchen_ticket_states(sale_uuid)",
      "ready_notices_waiter ready_notices(waiter_staff_uuid,seen_at)",
      "hub_tickets_station hub_tickets(station_uuid,bumped_at)",
      "hub_tickets_sale hub_tickets(sale_uuid)",
      "orphaned_lines_open orphaned_lines(resolved_at,sale_uuid)",
      "reservations_day reservations(local_date,local_time)",
      "reservations_sale reservations(sale_uuid)",
      "birthday_grants_customer birthday_grants(customer_uuid)",
      "waitlist_entries_added waitlist_entries(added_at)",
      "catalogue_search_owners_item catalogue_search_owners(item_uuid,row_id)",
  };
  TillDb till;
  till.migrate_to(kNewest);
  for (const std::string& expected : indexes) {
    const std::string name = expected.substr(0, expected.find(' '));
    // An index that does not exist gives no row, hence nullopt, which differs from the expected
    // text; the failure then prints the name that is missing.
    EXPECT_EQ(till.text(fmt::format(
                  "SELECT m.name || ' ' || m.tbl_name || '(' || (SELECT group_concat(name, ',') FROM"
                  " (SELECT name FROM pragma_index_info('{0}') ORDER BY seqno)) || ')'"
                  " FROM sqlite_master AS m WHERE m.type = 'index' AND m.name = '{0}'",
                  name)),
              expected);
  }
}

// Rows written at scattered rowids before the index had owners: written again from 1 in their old order,
// each owned by its item, and still found.
TEST(Migrations, SearchRowsGetOwnersAndAscendingRowidsInTheirOrder) {
  TillDb till;
  till.migrate_to(16);
  // Inserted out of rowid order: soap at 5 belongs before the tea rows at 900000000000 and
  // 900000000001. After the step the three are 1, 2 and 3 in that order.
  till.exec(
      "INSERT INTO catalogue_search (rowid, item_uuid, variant_uuid, name) VALUES "
      "(900000000000, 'tea', '', 'Tea'), (5, 'soap', '', 'Soap'), (900000000001, 'tea', 'big', 'Tea Big')");
  till.migrate_to(17);
  EXPECT_EQ(till.text("SELECT group_concat(rowid || ':' || item_uuid || ':' || name, ',') FROM catalogue_search"),
            "1:soap:Soap,2:tea:Tea,3:tea:Tea Big");
  EXPECT_EQ(till.text("SELECT group_concat(row_id || ':' || item_uuid, ',') FROM catalogue_search_owners"),
            "1:soap,2:tea,3:tea");
  // The quoted word with a star is a full-text prefix search for big. It shows that the rewritten
  // rows can be searched, not just listed.
  EXPECT_EQ(till.text("SELECT group_concat(name, ',') FROM catalogue_search WHERE catalogue_search MATCH '\"big\"*'"),
            "Tea Big");
  EXPECT_EQ(till.text("SELECT count(*) FROM sqlite_master WHERE name = 'catalogue_search_moving'"), "0");
}

// Finished rows leave the status index; the rest stays in it, in device order.
TEST(Migrations, OutboxStatusIndexKeepsOnlyUnfinishedRows) {
  TillDb till;
  till.migrate_to(17);
  // The position in this list becomes the device_seq, 0 for pending up to 5 for held, which sets
  // the order expected below.
  const char* statuses[] = {"pending", "sending", "applied", "duplicate", "rejected", "held"};
  for (int i = 0; i < 6; ++i)
    till.exec(fmt::format("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
                          "client_created_at, payload, created_at, status) "
                          "VALUES ('m{0}', {0}, 'sale.recorded', 'e{0}', 'staff', 1, '{{}}', 1, '{1}')",
                          i, statuses[i]));
  till.migrate_to(18);
  EXPECT_EQ(till.text("SELECT partial FROM pragma_index_list('outbox') WHERE name = 'outbox_status_seq'"), "1");
  // INDEXED BY makes SQLite refuse the statement if it cannot use that index, and a partial index
  // is usable just when the query's conditions imply its own. The result therefore also shows that
  // the index covers these four states. rejected, at 4, comes before held, at 5, although the
  // conditions name them the other way round.
  EXPECT_EQ(till.text("SELECT group_concat(status, ',') FROM (SELECT status FROM outbox INDEXED BY outbox_status_seq "
                      "WHERE status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected' "
                      "ORDER BY device_seq)"),
            "pending,sending,rejected,held");
  EXPECT_EQ(till.text("SELECT count(*) FROM outbox INDEXED BY outbox_status_seq WHERE status = 'held'"), "1");
  EXPECT_EQ(till.text("PRAGMA integrity_check"), "ok");
}

TEST(Migrations, LaterTablesRefuseRowsTheirRulesForbid) {
  struct Case {
    const char* sql;
    const char* failure;  // part of SQLite's message
  };
  // The three scales rows differ from one another in 9 data bits, parity mark and 3 stop bits. The
  // second tabs row has a new uuid but repeats receipt R1, and the hub ticket repeats h-1 in all
  // but its uuid. The two FOREIGN KEY rows name a tab and a sale that do not exist.
  const Case cases[] = {
      {"INSERT INTO scales (id, name, protocol, port, baud_rate, data_bits, parity, stop_bits, capacity_grams,"
       " division_grams, minimum_grams, make, model, serial_number, created_at, updated_at) VALUES ('s', 'S',"
       " 'cas_db2', 'ttyS0', 9600, 9, 'none', 1, 1, 1, 1, 'm', 'm', 'n', 1, 1)",
       "CHECK"},
      {"INSERT INTO scales (id, name, protocol, port, baud_rate, data_bits, parity, stop_bits, capacity_grams,"
       " division_grams, minimum_grams, make, model, serial_number, created_at, updated_at) VALUES ('s', 'S',"
       " 'cas_db2', 'ttyS0', 9600, 8, 'mark', 1, 1, 1, 1, 'm', 'm', 'n', 1, 1)",
       "CHECK"},
      {"INSERT INTO scales (id, name, protocol, port, baud_rate, data_bits, parity, stop_bits, capacity_grams,"
       " division_grams, minimum_grams, make, model, serial_number, created_at, updated_at) VALUES ('s', 'S',"
       " 'cas_db2', 'ttyS0', 9600, 8, 'none', 3, 1, 1, 1, 'm', 'm', 'n', 1, 1)",
       "CHECK"},
      {"INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid,"
       " opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('t-9', 'R9', 1, 'dine_in', 's', 's', 1, 1,"
       " 'lost')",
       "CHECK"},
      {"INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid,"
       " opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('t-9', 'R1', 1, 'dine_in', 's', 's', 1, 1,"
       " 'open')",
       "UNIQUE"},
      {"INSERT INTO tab_lines (uuid, sale_uuid, position, name, quantity, unit_price_cents, charged_cents,"
       " added_by_staff_uuid, added_at) VALUES ('l-9', 'no-such-tab', 0, 'Soup', '1.000', 300, 300, 's', 1)",
       "FOREIGN KEY"},
      {"INSERT INTO hub_tickets (uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, place,"
       " waiter_name, sent_at, received_at, lines, updated_at) VALUES ('h-2', 1, 'd', 't-1', 'ks', 'Grill', 'order',"
       " 'T1', 'Ana', 1, 1, '[]', 1)",
       "UNIQUE"},
      {"INSERT INTO sale_promotions (sale_uuid, position, promotion_uuid, name, applications, discount_cents)"
       " VALUES ('no-such-sale', 0, 'p', 'P', 1, 100)",
       "FOREIGN KEY"},
      {"INSERT INTO deposit_refunds (uuid, shift_uuid, item_uuid, item_name, quantity, unit_refund_cents,"
       " amount_cents, refund_method, staff_uuid, device_seq, created_at) VALUES ('d', 's', 'i', 'Bottle', 1, 10,"
       " 10, 'card', 's', 1, 1)",
       "CHECK"},
  };
  TillDb till;
  till.migrate_to(kNewest);
  // The rows that the two UNIQUE cases collide with; they must be stored before the loop, or those
  // inserts would have nothing to repeat.
  till.exec(
      "INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid,"
      " opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('t-1', 'R1', 1, 'dine_in', 's', 's', 1, 1,"
      " 'open');"
      "INSERT INTO hub_tickets (uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, place,"
      " waiter_name, sent_at, received_at, lines, updated_at) VALUES ('h-1', 1, 'd', 't-1', 'ks', 'Grill', 'order',"
      " 'T1', 'Ana', 1, 1, '[]', 1)");
  // A refused insert leaves no row behind, so the cases do not influence one another and can share
  // one database.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // By default SQLite enforces foreign keys just on connections that switch them on, so the
    // FOREIGN KEY cases also show that this one does.
    auto r = till.conn.execute_batch(c.sql);
    ASSERT_FALSE(r.has_value());
    // The kind of constraint is checked too, so an insert that fails over a misspelt column is not
    // taken for a pass.
    EXPECT_NE(r.error().message().find(c.failure), std::string::npos) << r.error().message();
  }
}

}  // namespace
