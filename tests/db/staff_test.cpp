/*
 * Checks the staff, approval, PIN attempt and PIN unlock functions of repo::people against a
 * migrated database in a temporary directory. Staff rows go in through plain SQL, so the reads
 * face rows they did not write, including damaged ones. Approvals, attempts and unlocks go in
 * through the functions under test and are read back through their counterparts or by SQL. Every
 * test gets its own fixture object, and so its own directory and connection; only loops inside one
 * test have to clear rows themselves.
 */
#include "db/staff.hpp"

#include <gtest/gtest.h>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace people = repo::people;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

constexpr std::string_view kBranch1 = "branch-1";
constexpr std::string_view kBranch2 = "branch-2";
// Stands where a staff uuid would in attempts and unlocks. The tests that use it add no staff row,
// so those tables have to accept a key with no member behind it.
constexpr std::string_view kQuickPin = "quick-pin:till";

// The defaults describe an active member with no permissions, no branch lock and no PIN, so a test
// names only what it is about. Designated initializers must follow the declaration order, so
// moving a field breaks the calls below.
struct StaffRow {
  std::string uuid;
  std::string name;
  // The JSON text as the column holds it, not a parsed list, so that a test can also store text
  // that is not valid.
  std::string permissions = "[]";
  std::int64_t is_active = 1;
  std::optional<std::string> locked_branch_uuid{};
  std::optional<std::string> pin_hash{};
};

class StaffStore : public ::testing::Test {
 protected:
  // The arguments follow the placeholder numbers, not the field order of StaffRow: pin_hash is ?4
  // and is_active is ?5. A failed ASSERT here leaves only this helper; the calling test is marked
  // failed but runs on.
  void add(const StaffRow& s) {
    auto r = conn.execute(
        "INSERT INTO staff (uuid, name, role, permissions, pin_hash, max_discount_percent, is_active, "
        "locked_branch_uuid, updated_seq, pin_lookup, pin_length, job_role) "
        "VALUES (?1, ?2, 'cashier', ?3, ?4, 10, ?5, ?6, 7, 'ab12', 4, 'cashier')",
        s.uuid, s.name, s.permissions, s.pin_hash, s.is_active, s.locked_branch_uuid);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Keeps the order the query returned, so comparing the result also checks the sorting. The check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value; a failed read
  // then gives an empty list.
  std::vector<std::string> active_names(std::string_view branch) {
    auto staff = people::active_staff(conn, branch);
    EXPECT_TRUE(staff.has_value());
    std::vector<std::string> names;
    for (const auto& s : staff.value_or(std::vector<StaffMember>{})) names.push_back(s.name);
    return names;
  }

  std::vector<std::int64_t> attempt_times(std::string_view key, std::uint32_t limit) {
    auto attempts = people::recent_pin_attempts(conn, key, limit);
    EXPECT_TRUE(attempts.has_value());
    std::vector<std::int64_t> times;
    for (const auto& a : attempts.value_or(std::vector<PinAttempt>{})) times.push_back(a.attempted_at);
    return times;
  }

  // Declared before the connection: members are built in order and destroyed in reverse, so the
  // directory exists before the database opens and outlives the connection.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(StaffStore, ReadsAMemberByUuidWhateverItsActiveFlag) {
  add({.uuid = "s1", .name = "Ann", .permissions = R"(["tenant.pos.shifts.manage"])", .is_active = 0,
       .locked_branch_uuid = std::string(kBranch1), .pin_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"});

  // Two layers: the outer result says whether the read worked, the inner optional whether there
  // was a row. An unknown uuid is a successful read of nothing.
  auto missing = people::staff_by_uuid(conn, "nobody");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto found = people::staff_by_uuid(conn, "s1");
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ(**found, (StaffMember{.uuid = "s1",
                                  .name = "Ann",
                                  .role = "cashier",
                                  .permissions = {"tenant.pos.shifts.manage"},
                                  .pin_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
                                  .is_active = false,
                                  .locked_branch_uuid = std::string(kBranch1)}));
}

TEST_F(StaffStore, ActiveStaffFollowsBranchLockAndActiveFlagSortedByName) {
  // Cara has no lock and belongs to every branch. She is inserted before Abe, so the expected Abe,
  // Cara for the first branch comes from sorting by name and not from insertion order.
  add({.uuid = "s1", .name = "Cara"});
  add({.uuid = "s2", .name = "Abe", .locked_branch_uuid = std::string(kBranch1)});
  add({.uuid = "s3", .name = "Bo", .locked_branch_uuid = std::string(kBranch2)});
  add({.uuid = "s4", .name = "Dee", .is_active = 0});
  // Inactive but locked to the first branch: a matching lock does not bring an inactive member
  // back into the list.
  add({.uuid = "s5", .name = "Eve", .is_active = 0, .locked_branch_uuid = std::string(kBranch1)});

  struct Case {
    std::string_view branch;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {kBranch1, {"Abe", "Cara"}},
      {kBranch2, {"Bo", "Cara"}},
      {"branch-3", {"Cara"}},
  };
  for (const auto& c : cases) EXPECT_EQ(active_names(c.branch), c.names) << c.branch;
}

TEST_F(StaffStore, PermissionsThatAreNotAnArrayOfStringsReadAsNone) {
  struct Case {
    std::string stored;
    std::set<std::string> permissions;
  };
  // One bad element discards the whole list: [\"a\",1] gives nothing, not just a. Text after the
  // closing bracket does the same, while surrounding white space is accepted. Repeated names
  // collapse, so b, a, b reads as a and b.
  const Case cases[] = {
      {"[]", {}},
      {"not json", {}},
      {R"({"tenant.points.void":true})", {}},
      {R"(["b","a","b"])", {"a", "b"}},
      {R"(["a",1])", {}},
      {R"(["a"] ["b"])", {}},
      {" [\"a\"] \n", {"a"}},
      {"\"a\"", {}},
  };
  for (const auto& c : cases) {
    // The cases reuse the uuid s1, so the table is emptied first and the read can only meet the
    // row of this case.
    ASSERT_TRUE(conn.execute("DELETE FROM staff").has_value());
    add({.uuid = "s1", .name = "Ann", .permissions = c.stored});
    auto found = people::staff_by_uuid(conn, "s1");
    ASSERT_TRUE(found.has_value() && found->has_value()) << c.stored;
    EXPECT_EQ((*found)->permissions, c.permissions) << c.stored;
  }
}

TEST_F(StaffStore, AMalformedRowFailsTheReadWithoutShowingThePinHash) {
  // This row stays intact throughout, so a failing branch list below is due to s2 alone.
  add({.uuid = "s1", .name = "Ann"});
  add({.uuid = "s2", .name = "Bo", .pin_hash = "$argon2id$secret-hash"});
  struct Case {
    std::string_view damage;
    bool still_listed;  // an is_active that is not 1 keeps the row out of the branch list
  };
  // SQLite stores these values as given, text that is no number and blobs alike, so the updates
  // succeed and the trouble shows only when the row is read.
  const Case cases[] = {
      {"UPDATE staff SET is_active = 'yes' WHERE uuid = 's2'", false},
      {"UPDATE staff SET name = X'00' WHERE uuid = 's2'", true},
      {"UPDATE staff SET permissions = X'5B5D' WHERE uuid = 's2'", true},
  };
  for (const auto& c : cases) {
    // Puts an undamaged s2 back before each case, so that one kind of damage is tested at a time.
    ASSERT_TRUE(conn.execute("DELETE FROM staff WHERE uuid = 's2'").has_value());
    add({.uuid = "s2", .name = "Bo", .pin_hash = "$argon2id$secret-hash"});
    ASSERT_TRUE(conn.execute(c.damage).has_value()) << c.damage;

    auto one = people::staff_by_uuid(conn, "s2");
    ASSERT_FALSE(one.has_value()) << c.damage;
    // The row being read holds the hash, so an error text that quoted the row's values would carry
    // it into whatever prints the message.
    EXPECT_EQ(one.error().message().find("secret-hash"), std::string::npos);
    if (!c.still_listed) continue;
    // One malformed row fails the whole list instead of being left out, even though s1 could be
    // read.
    auto all = people::active_staff(conn, kBranch1);
    ASSERT_FALSE(all.has_value()) << c.damage;
    EXPECT_EQ(all.error().message().find("secret-hash"), std::string::npos);
  }
}

TEST_F(StaffStore, AnApprovalIsSpentOnce) {
  auto first = people::mark_approval_used(conn, "ap1", "m1", "tenant.pos.cash.pay_out", "pay out 500", 1000);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);
  // Manager, permission, purpose and time all differ from the first call; the approval uuid alone
  // decides that it is spent. Being spent is reported as false in a successful result, not as an
  // error.
  auto second = people::mark_approval_used(conn, "ap1", "m2", "tenant.points.void", "void points", 2000);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  auto other = people::mark_approval_used(conn, "ap2", "m2", "tenant.points.void", "void points", 2000);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(*other);

  // The refused second call must not have overwritten the record, so the row still has to show m1
  // and the first purpose and time.
  auto stmt = conn.prepare(
      "SELECT manager_staff_uuid, permission, used_for, used_at FROM used_approvals WHERE approval_uuid = 'ap1'");
  ASSERT_TRUE(stmt.has_value());
  // value_or(false) turns a failed step into the same answer as no row, and either one stops the
  // test before a column is read.
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->text(0), "m1");
  EXPECT_EQ(stmt->text(1), "tenant.pos.cash.pay_out");
  EXPECT_EQ(stmt->text(2), "pay out 500");
  EXPECT_EQ(stmt->integer(3), 1000);
}

TEST_F(StaffStore, RecentAttemptsAreTheNewestInsertedOldestFirst) {
  // Even times are recorded as successes and odd ones as failures, which the last check of this
  // test relies on.
  for (std::int64_t i = 1; i <= 250; ++i) ASSERT_TRUE(people::record_pin_attempt(conn, "s1", i, i % 2 == 0));
  for (std::int64_t i = 1; i <= 3; ++i) ASSERT_TRUE(people::record_pin_attempt(conn, "s2", 1000 + i, false));
  ASSERT_TRUE(people::record_pin_attempt(conn, kQuickPin, 5000, true));

  // With 250 attempts and a limit of 200 the oldest 50 drop out, which leaves 51 to 250. The limit
  // picks the newest rows, yet they come back oldest first.
  std::vector<std::int64_t> newest;
  for (std::int64_t i = 51; i <= 250; ++i) newest.push_back(i);
  EXPECT_EQ(attempt_times("s1", 200), newest);
  EXPECT_EQ(attempt_times("s2", 200), (std::vector<std::int64_t>{1001, 1002, 1003}));
  EXPECT_EQ(attempt_times(kQuickPin, 200), (std::vector<std::int64_t>{5000}));
  EXPECT_TRUE(attempt_times("s3", 200).empty());
  // A limit of zero means no rows, not no limit.
  EXPECT_TRUE(attempt_times("s1", 0).empty());

  auto two = people::recent_pin_attempts(conn, "s1", 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (std::vector<PinAttempt>{{249, false}, {250, true}}));
}

TEST_F(StaffStore, AttemptsKeepInsertionOrderWhenTheClockGoesBack) {
  // Inserted in this order with a limit of 3, the first row, 3000, is dropped although its time is
  // the latest. Choosing by time would have dropped 1000 instead.
  for (std::int64_t t : {3000, 2000, 1000, 2500}) ASSERT_TRUE(people::record_pin_attempt(conn, "s1", t, false));
  EXPECT_EQ(attempt_times("s1", 3), (std::vector<std::int64_t>{2000, 1000, 2500}));
}

TEST_F(StaffStore, UnlocksAreStoredPerKey) {
  ASSERT_TRUE(people::record_pin_unlock(conn, kQuickPin, 4000, "m1"));
  ASSERT_TRUE(people::record_pin_unlock(conn, "s1", 4100, "m2"));
  // The rowid order is the insertion order here, so the result can be compared as a plain list.
  auto stmt = conn.prepare("SELECT staff_uuid, unlocked_at, unlocked_by_staff_uuid FROM pin_unlocks ORDER BY rowid");
  ASSERT_TRUE(stmt.has_value());
  auto rows = db::collect_rows<std::string, std::int64_t, std::string>(*stmt);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::tuple<std::string, std::int64_t, std::string>>{
                       {std::string(kQuickPin), 4000, "m1"}, {"s1", 4100, "m2"}}));
}

}  // namespace
