/*
 * Exercises the storage of the till's single device_state row and its two number counters against
 * a freshly migrated database. Enrolment writes the row with ds::insert, small setters then change
 * a few columns each, and ds::load or ds::require reads it back; the setters are updates, so the
 * insert has to come first. The counters live in tables of their own and move in two ways:
 * take_next hands out a number, and the raise functions lift the next one without lowering it.
 * Plain checks of the receipt number format and the role text need no database.
 */
#include "db/device_state.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace ds = repo::device_state;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// Leaves the later marks empty, such as revocation, wipe, bootstrap, hub and server details. Tests
// add them when they need them, and a record in this plain form also has to load back equal.
DeviceState enrolled_state() {
  DeviceState s;
  s.device_uuid = "0192f0a0-0000-7000-8000-000000000001";
  s.device_code = "T01";
  s.device_name = "Front till";
  s.branch_uuid = "0192f0a0-0000-7000-8000-0000000000b1";
  s.branch_code = "NRB";
  s.tenant_uuid = "0192f0a0-0000-7000-8000-0000000000c1";
  s.tenant_name = "Corner Shop";
  s.api_base_url = "https://api.example.test";
  s.role = "till";
  s.receipt_prefix = "NRB";
  s.enrolled_at = 1'700'000'000'000;
  s.token_expires_at = 1'700'086'400'000;
  s.last_successful_sync_at = 1'700'000'000'000;
  s.schema_version = 16;
  s.app_version = "1.4.2";
  return s;
}

// Starts with no device_state row, so each test decides whether the till is enrolled. The counters
// are read with plain SQL, which keeps the check independent of the functions under test.
class DeviceStateRepo : public ::testing::Test {
 protected:
  // A table name cannot be bound as an SQL parameter, so it is joined into the text. Empty means
  // there is no row with id 1, which the tests tell apart from any stored number.
  std::optional<std::int64_t> counter_value(std::string_view table) {
    auto stmt = conn.prepare(std::string("SELECT next_value FROM ") + std::string(table) + " WHERE id = 1");
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value());
    if (!*row) return std::nullopt;
    return stmt->integer(0);
  }

  // Adds a row and does not replace one, so callers use it on a table that is still empty or has
  // just been cleared.
  void set_counter(std::string_view table, std::int64_t value) {
    ASSERT_TRUE(conn.execute(std::string("INSERT INTO ") + std::string(table) + " (id, next_value) VALUES (1, ?1)",
                             value)
                    .has_value());
  }

  // For tests that have already inserted the row: a missing row is an error from require and is
  // reported here.
  DeviceState loaded() {
    auto s = ds::require(conn);
    EXPECT_TRUE(s.has_value());
    return s.value_or(DeviceState{});
  }

  // Declared before conn so that it is destroyed after it, once the connection has closed.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

// All dashes at the end of the prefix go and one is put back, so NRB, NRB- and NRB-- print alike.
// Dashes inside it stay, as in A-B-000007, and an empty prefix or one made only of dashes leaves
// just the separator.
TEST(ReceiptNumber, StripsTrailingDashesAndPadsToSixCharacters) {
  struct Case {
    std::string_view prefix;
    std::int64_t value;
    std::string_view expected;
  };
  // Six is a minimum width, not a limit: 999999 fills it and 1000000 prints with all seven digits.
  // The minus sign takes one of the six places, so -7 becomes -00007 and follows the separator as
  // a second dash.
  const Case cases[] = {
      {"NRB", 42, "NRB-000042"},     {"NRB-", 42, "NRB-000042"}, {"NRB--", 1234567, "NRB-1234567"},
      {"", 7, "-000007"},            {"A-B", 7, "A-B-000007"},   {"NRB", 999999, "NRB-999999"},
      {"NRB", 1000000, "NRB-1000000"}, {"NRB", 0, "NRB-000000"}, {"NRB", -7, "NRB--00007"},
      {"---", 1, "-000001"},         {"Ä-", 3, "Ä-000003"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ds::format_receipt_number(c.prefix, c.value), c.expected) << c.prefix << " " << c.value;
}

// Matching is exact, with no trimming or case folding: "Hub" and "hub " both end up as Till, the
// same as empty text. Unknown text is therefore no error, and a misspelt role quietly acts as a
// till.
TEST(DeviceRoleText, ParsesExactTextAndFallsBackToTill) {
  struct Case {
    std::string_view text;
    DeviceRole role;
  };
  const Case cases[] = {{"till", DeviceRole::Till}, {"hub", DeviceRole::Hub},
                        {"till_and_hub", DeviceRole::TillAndHub}, {"Hub", DeviceRole::Till},
                        {"hub ", DeviceRole::Till},  {"", DeviceRole::Till}};
  for (const auto& c : cases) EXPECT_EQ(DeviceRole::parse(c.text), c.role) << c.text;
  EXPECT_EQ(DeviceRole(DeviceRole::TillAndHub).as_str(), "till_and_hub");
}

// The two readers differ only in how they treat a missing row. For load it is a success holding
// nothing; require turns it into a NotFound error that names the table.
TEST_F(DeviceStateRepo, NotEnrolledLoadsNothingAndRequireIsNotFound) {
  auto state = ds::load(conn);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value());
  auto required = ds::require(conn);
  ASSERT_FALSE(required.has_value());
  ASSERT_TRUE(required.error().is<db::dberr::NotFound>());
  EXPECT_EQ(required.error().message(), "not found: device_state");
}

// Neighbouring fields get different numbers, so two columns swapped between the insert and the
// read would show up. The negative sequence and clock offset check that the sign is kept.
TEST_F(DeviceStateRepo, InsertedRecordLoadsBackWhole) {
  auto s = enrolled_state();
  s.role = "till_and_hub";
  s.last_push_at = 11;
  s.last_pull_at = 12;
  s.revoked_at = 13;
  s.wipe_requested_at = 14;
  s.wipe_discard_unsynced = true;
  s.bootstrap_completed_at = 15;
  s.bootstrap_snapshot_seq = -16;
  s.server_latest_seq = 17;
  s.server_clock_offset_ms = -18;
  s.min_app_version = "1.0.0";
  s.hub_address = "10.0.0.5:7443";
  s.hub_fingerprint = "ab:cd";
  s.diagnostics_flag = "backup_failed";
  ASSERT_TRUE(ds::insert(conn, s).has_value());
  EXPECT_EQ(loaded(), s);
  auto plain = enrolled_state();
  // Inserting over the existing row would keep its marks, such as the revocation at 13, and the
  // plain record would not load back equal. Deleting first gives a true first enrolment.
  ASSERT_TRUE(conn.execute("DELETE FROM device_state").has_value());
  ASSERT_TRUE(ds::insert(conn, plain).has_value());
  EXPECT_EQ(loaded(), plain);
}

// DeviceState carries the role as text, and parsing happens only when someone needs the enum.
TEST_F(DeviceStateRepo, StoredRoleTextReadsAsItsRole) {
  ASSERT_TRUE(ds::insert(conn, enrolled_state()).has_value());
  for (std::string_view role : {"till_and_hub", "hub", "till"}) {
    ASSERT_TRUE(conn.execute("UPDATE device_state SET role = ?1", role).has_value());
    EXPECT_EQ(DeviceRole::parse(loaded().role), DeviceRole::parse(role)) << role;
    // Compared as raw text too, because unknown text also parses to Till: a damaged "till" would
    // pass the line above.
    EXPECT_EQ(loaded().role, role);
  }
}

// The column is an integer, and only zero reads as false.
TEST_F(DeviceStateRepo, AnyNonZeroDiscardFlagReadsAsTrue) {
  ASSERT_TRUE(ds::insert(conn, enrolled_state()).has_value());
  ASSERT_TRUE(conn.execute("UPDATE device_state SET wipe_discard_unsynced = 7").has_value());
  EXPECT_TRUE(loaded().wipe_discard_unsynced);
}

// SQLite accepts the text in this column, so the update itself succeeds. The read must then report
// an error and not turn the text into a number.
TEST_F(DeviceStateRepo, WrongColumnTypeFailsTheRead) {
  ASSERT_TRUE(ds::insert(conn, enrolled_state()).has_value());
  ASSERT_TRUE(conn.execute("UPDATE device_state SET enrolled_at = 'yesterday'").has_value());
  EXPECT_FALSE(ds::load(conn).has_value());
}

// Enrolling again gives the till a new identity, but what has happened to it stays on record:
// revocation, a wipe request, download, push and pull marks, hub and diagnostics flag.
TEST_F(DeviceStateRepo, SecondInsertReplacesIdentityButKeepsTheMarks) {
  ASSERT_TRUE(ds::insert(conn, enrolled_state()).has_value());
  ASSERT_TRUE(ds::set_revoked(conn, 100).has_value());
  ASSERT_TRUE(ds::set_wipe_requested(conn, 101, true).has_value());
  // Has to come before set_bootstrap_completed, because starting a download clears the completed
  // mark.
  ASSERT_TRUE(ds::start_bootstrap(conn, 102).has_value());
  ASSERT_TRUE(ds::set_bootstrap_completed(conn, 103).has_value());
  ASSERT_TRUE(ds::set_server_info(conn, 104, 105, "2.0").has_value());
  ASSERT_TRUE(ds::set_hub(conn, "hub.local", "ff:ee").has_value());
  ASSERT_TRUE(ds::set_diagnostics_flag(conn, "backup_failed").has_value());
  ASSERT_TRUE(ds::set_last_push(conn, 106).has_value());
  ASSERT_TRUE(ds::set_last_pull_at(conn, 107).has_value());
  const DeviceState before = loaded();

  DeviceState again = enrolled_state();
  again.device_uuid = "0192f0a0-0000-7000-8000-000000000002";
  again.device_code = "T02";
  again.device_name = "Back till";
  again.branch_uuid = "0192f0a0-0000-7000-8000-0000000000b2";
  again.branch_code = "MSA";
  again.tenant_uuid = "0192f0a0-0000-7000-8000-0000000000c2";
  again.tenant_name = "Other Shop";
  again.api_base_url = "https://api2.example.test";
  again.role = "hub";
  again.receipt_prefix = "MSA";
  again.enrolled_at = 5;
  // An empty expiry is still written: it replaces the stored one and is not read as "keep".
  again.token_expires_at = std::nullopt;
  // Missing from the expected record below, since the stored sync time has to win over this 999.
  again.last_successful_sync_at = 999;
  again.schema_version = 17;
  again.app_version = "1.5.0";
  ASSERT_TRUE(ds::insert(conn, again).has_value());

  // Begins as the row before the second insert and takes over just the fields that enrolment
  // replaces. A field added to DeviceState later has to be put on one side or the other here.
  DeviceState expected = before;
  expected.device_uuid = again.device_uuid;
  expected.device_code = again.device_code;
  expected.device_name = again.device_name;
  expected.branch_uuid = again.branch_uuid;
  expected.branch_code = again.branch_code;
  expected.tenant_uuid = again.tenant_uuid;
  expected.tenant_name = again.tenant_name;
  expected.api_base_url = again.api_base_url;
  expected.role = again.role;
  expected.receipt_prefix = again.receipt_prefix;
  expected.enrolled_at = again.enrolled_at;
  expected.token_expires_at = again.token_expires_at;
  expected.schema_version = again.schema_version;
  expected.app_version = again.app_version;
  EXPECT_EQ(loaded(), expected);
}

// Each setter gets its own number, so a value written to the wrong column is noticed.
TEST_F(DeviceStateRepo, UpdatesWriteTheirColumns) {
  ASSERT_TRUE(ds::insert(conn, enrolled_state()).has_value());
  ASSERT_TRUE(ds::set_last_successful_sync(conn, 1).has_value());
  ASSERT_TRUE(ds::set_token_expires_at(conn, 2).has_value());
  // The arguments are name, code, branch and receipt prefix, all text, so swapping two of them
  // would compile and only show up in the checks below.
  ASSERT_TRUE(ds::set_identity(conn, "Till two", "T09", "branch-9", "KSM").has_value());
  ASSERT_TRUE(ds::set_wipe_requested(conn, 3, true).has_value());
  ASSERT_TRUE(ds::set_bootstrap_completed(conn, 4).has_value());
  // Unlike start_bootstrap, this changes the sequence and leaves the completed mark of 4 in place.
  ASSERT_TRUE(ds::set_bootstrap_snapshot_seq(conn, 40).has_value());
  auto s = loaded();
  EXPECT_EQ(s.last_successful_sync_at, 1);
  EXPECT_EQ(s.token_expires_at, 2);
  EXPECT_EQ(s.device_name, "Till two");
  EXPECT_EQ(s.device_code, "T09");
  EXPECT_EQ(s.branch_uuid, "branch-9");
  EXPECT_EQ(s.receipt_prefix, "KSM");
  EXPECT_EQ(s.wipe_requested_at, 3);
  EXPECT_TRUE(s.wipe_discard_unsynced);
  EXPECT_EQ(s.bootstrap_completed_at, 4);
  EXPECT_EQ(s.bootstrap_snapshot_seq, 40);

  // Clearing: a wipe no longer asked for, a new first download, no hub, no flag.
  ASSERT_TRUE(ds::set_wipe_requested(conn, std::nullopt, false).has_value());
  // One call writes the new snapshot sequence, 50, and removes the completed mark.
  ASSERT_TRUE(ds::start_bootstrap(conn, 50).has_value());
  ASSERT_TRUE(ds::set_hub(conn, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(ds::set_diagnostics_flag(conn, std::nullopt).has_value());
  ASSERT_TRUE(ds::set_token_expires_at(conn, std::nullopt).has_value());
  s = loaded();
  EXPECT_FALSE(s.wipe_requested_at.has_value());
  EXPECT_FALSE(s.wipe_discard_unsynced);
  EXPECT_EQ(s.bootstrap_snapshot_seq, 50);
  EXPECT_FALSE(s.bootstrap_completed_at.has_value());
  EXPECT_FALSE(s.hub_address.has_value());
  EXPECT_FALSE(s.diagnostics_flag.has_value());
  EXPECT_FALSE(s.token_expires_at.has_value());
}

// Here an empty argument means "leave as it is", the opposite of set_hub or set_token_expires_at,
// where it clears the column. After the second call only the version moves, from 1.0 to 1.2; after
// the third, only the sequence.
TEST_F(DeviceStateRepo, ServerInfoKeepsWhatIsNotGiven) {
  ASSERT_TRUE(ds::insert(conn, enrolled_state()).has_value());
  ASSERT_TRUE(ds::set_server_info(conn, 300, -250, "1.0").has_value());
  ASSERT_TRUE(ds::set_server_info(conn, std::nullopt, std::nullopt, "1.2").has_value());
  auto s = loaded();
  EXPECT_EQ(s.server_latest_seq, 300);
  EXPECT_EQ(s.server_clock_offset_ms, -250);
  EXPECT_EQ(s.min_app_version, "1.2");
  ASSERT_TRUE(ds::set_server_info(conn, 301, std::nullopt, std::nullopt).has_value());
  s = loaded();
  EXPECT_EQ(s.server_latest_seq, 301);
  EXPECT_EQ(s.server_clock_offset_ms, -250);
  EXPECT_EQ(s.min_app_version, "1.2");
}

// An update that matches no row is a success, so callers cannot learn from these results whether
// the till is enrolled. They have to ask load or require.
TEST_F(DeviceStateRepo, UpdatesWithoutTheRowSucceedAndCreateNothing) {
  EXPECT_TRUE(ds::set_last_successful_sync(conn, 1).has_value());
  EXPECT_TRUE(ds::set_server_info(conn, 1, 2, "x").has_value());
  EXPECT_TRUE(ds::set_identity(conn, "a", "b", "c", "d").has_value());
  EXPECT_TRUE(ds::start_bootstrap(conn, 3).has_value());
  EXPECT_TRUE(ds::set_hub(conn, "h", "f").has_value());
  auto state = ds::load(conn);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value());
}

// The stored number is the next one to hand out: with 5 stored, two calls give 5 and 6 and leave
// 7. Both counters follow the same rule.
TEST_F(DeviceStateRepo, TakeNextHandsOutConsecutiveValues) {
  for (auto counter : {ds::Counter::ReceiptCounter, ds::Counter::DeviceSequence}) {
    const auto table = ds::counter_table(counter);
    set_counter(table, 5);
    EXPECT_EQ(ds::take_next(conn, counter), 5) << table;
    EXPECT_EQ(ds::take_next(conn, counter), 6) << table;
    EXPECT_EQ(counter_value(table), 7) << table;
  }
}

// A missing counter is not started from some default, since that could hand out numbers already
// used. The error text is the bare table name, and the table is still empty afterwards.
TEST_F(DeviceStateRepo, TakeNextWithoutTheRowIsNotFoundWithTheTableName) {
  for (auto counter : {ds::Counter::ReceiptCounter, ds::Counter::DeviceSequence}) {
    auto taken = ds::take_next(conn, counter);
    ASSERT_FALSE(taken.has_value());
    ASSERT_TRUE(taken.error().is<db::dberr::NotFound>());
    EXPECT_EQ(taken.error().get<db::dberr::NotFound>()->text, ds::counter_table(counter));
    EXPECT_FALSE(counter_value(ds::counter_table(counter)).has_value());
  }
}

// The result is the larger of the stored number and the given one, and at least 1 when there is no
// row: 0 and -4 both give 1, 800 stays above 500, and 3 rises to 500.
TEST_F(DeviceStateRepo, EnrolmentRaisesReceiptCounterAndStartsDeviceSequenceAtOne) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t next_receipt_counter;
    std::int64_t expected;
  };
  const Case cases[] = {{std::nullopt, 0, 1}, {std::nullopt, 1, 1}, {std::nullopt, -4, 1},
                        {std::nullopt, 500, 500}, {800, 500, 800}, {3, 500, 500}};
  for (const auto& c : cases) {
    // Both tables are emptied for each case, so the device sequence of 1 below was created by this
    // round's call.
    ASSERT_TRUE(conn.execute("DELETE FROM receipt_counter").has_value());
    ASSERT_TRUE(conn.execute("DELETE FROM device_sequence").has_value());
    if (c.stored) set_counter("receipt_counter", *c.stored);
    ASSERT_TRUE(ds::raise_receipt_counter_at_enrolment(conn, c.next_receipt_counter).has_value());
    EXPECT_EQ(counter_value("receipt_counter"), c.expected) << c.next_receipt_counter;
    EXPECT_EQ(counter_value("device_sequence"), 1);
  }
}

// The start value of 1 applies only when the row is missing. Going back from 42 to 1 would repeat
// sequence numbers already given out.
TEST_F(DeviceStateRepo, EnrolmentKeepsAnExistingDeviceSequence) {
  set_counter("device_sequence", 42);
  ASSERT_TRUE(ds::raise_receipt_counter_at_enrolment(conn, 1).has_value());
  EXPECT_EQ(counter_value("device_sequence"), 42);
}

// The given number is the next value itself, with nothing added: 70 is stored as 70. A lower one,
// such as 10 against 50, is a success that changes nothing.
TEST_F(DeviceStateRepo, RaisesNeverLowerACounter) {
  set_counter("receipt_counter", 50);
  set_counter("device_sequence", 60);
  ASSERT_TRUE(ds::raise_receipt_counter(conn, 10).has_value());
  ASSERT_TRUE(ds::raise_device_sequence(conn, 20).has_value());
  EXPECT_EQ(counter_value("receipt_counter"), 50);
  EXPECT_EQ(counter_value("device_sequence"), 60);
  ASSERT_TRUE(ds::raise_receipt_counter(conn, 70).has_value());
  ASSERT_TRUE(ds::raise_device_sequence(conn, 80).has_value());
  EXPECT_EQ(counter_value("receipt_counter"), 70);
  EXPECT_EQ(counter_value("device_sequence"), 80);
}

// The two raises differ on an empty table. The receipt counter is only updated, so without a row
// the call succeeds and stores nothing; creating that row is left to enrolment. The device
// sequence is inserted with the given number.
TEST_F(DeviceStateRepo, RaiseOnEmptyTablesOnlyCreatesTheDeviceSequence) {
  ASSERT_TRUE(ds::raise_receipt_counter(conn, 9).has_value());
  EXPECT_FALSE(counter_value("receipt_counter").has_value());
  ASSERT_TRUE(ds::raise_device_sequence(conn, 9).has_value());
  EXPECT_EQ(counter_value("device_sequence"), 9);
}

}  // namespace
