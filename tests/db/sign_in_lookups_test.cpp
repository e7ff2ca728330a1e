/*
 * Checks the queries behind signing in: a branch's quick sign-in switch and key, a staff member's
 * PIN length, the list of delivery riders and the search by PIN lookup value. Each test fills a
 * fresh migrated database with raw inserts, calls one query and compares its whole answer. Unknown
 * branches, staff and lookup values are ordinary answers here and not errors.
 */
#include "db/sign_in_lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using Rider = std::pair<std::string, std::string>;

class SignInLookups : public ::testing::Test {
 protected:
  // Takes several statements in one text but no parameters. A failing ASSERT returns from this
  // helper only, so the test itself goes on.
  void exec(const char* sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Arguments left out are stored as NULL. The branch is the last parameter here but is bound as
  // ?4, ahead of the job role, so keep the argument list in step with the placeholders when adding
  // a column.
  void add_staff(const char* uuid, const char* name, bool active, std::optional<std::string> job_role,
                 std::optional<std::string> pin_lookup = std::nullopt, std::optional<std::int64_t> pin_length = {},
                 std::optional<std::string> branch = std::nullopt) {
    auto r = conn.execute(
        "INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, locked_branch_uuid, "
        "updated_seq, job_role, pin_lookup, pin_length) VALUES (?1, ?2, 'cashier', '[]', 0, ?3, ?4, 1, ?5, ?6, ?7)",
        uuid, name, active, branch, job_role, pin_lookup, pin_length);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Declared ahead of conn, which opens a file inside it and is destroyed first.
  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(SignInLookups, QuickSignInReadsTheBranchSwitchAndKey) {
  exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, pos_quick_sign_in, pin_lookup_key) VALUES "
       "('on-two', 'Westlands', 0, 1, 1, 2, 'key-w'),"
       "('on-no-key', 'Karen', 0, 1, 1, 1, NULL),"
       "('off', 'CBD', 1, 1, 1, 0, 'key-c')");
  struct Case {
    const char* branch;
    std::pair<bool, std::optional<std::string>> expected;
  };
  // A switch value of 2 counts as on just like 1. The key is reported independently of the switch:
  // 'off' still returns its key, and 'on-no-key' is on without one. An unknown branch reads as off
  // with no key.
  const Case cases[] = {
      {"on-two", {true, "key-w"}},
      {"on-no-key", {true, std::nullopt}},
      {"off", {false, "key-c"}},
      {"unknown", {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto quick = repo::restaurant::quick_sign_in(conn, c.branch);
    ASSERT_TRUE(quick.has_value()) << c.branch << ": " << quick.error().message();
    EXPECT_EQ(*quick, c.expected) << c.branch;
  }
}

TEST_F(SignInLookups, PinLengthIsAbsentForUnknownStaffOrNoneRecorded) {
  add_staff("s-wanjiku", "Wanjiku", true, std::nullopt, "ab12", 4);
  add_staff("s-new", "New hire", true, std::nullopt);
  struct Case {
    const char* staff;
    std::optional<std::int64_t> length;
  };
  // A known person without a recorded length and an unknown uuid give the same empty answer, so
  // callers cannot tell them apart by it.
  const Case cases[] = {{"s-wanjiku", 4}, {"s-new", std::nullopt}, {"s-unknown", std::nullopt}};
  for (const auto& c : cases) {
    auto length = repo::restaurant::staff_pin_length(conn, c.staff);
    ASSERT_TRUE(length.has_value()) << c.staff << ": " << length.error().message();
    EXPECT_EQ(*length, c.length) << c.staff;
  }
}

TEST_F(SignInLookups, DeliveryRidersAreActiveRidersOfEveryBranchByNameInByteOrder) {
  auto none = repo::restaurant::delivery_riders(conn);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());

  add_staff("s-achieng", "achieng", true, "delivery_rider");
  // Riders locked to two different branches and one locked to none must all be listed, since the
  // query does not filter by branch.
  add_staff("s-zawadi", "Zawadi", true, "delivery_rider", std::nullopt, {}, "branch-other");
  add_staff("s-brian", "Brian", true, "delivery_rider", std::nullopt, {}, "branch-main");
  // This row and the next two must be left out: an inactive rider, an active person with another
  // job role, and one whose role is NULL.
  add_staff("s-old", "Ouma", false, "delivery_rider");
  add_staff("s-waiter", "Kamau", true, "waiter");
  add_staff("s-none", "Njeri", true, std::nullopt);

  auto riders = repo::restaurant::delivery_riders(conn);
  ASSERT_TRUE(riders.has_value()) << riders.error().message();
  // Byte order puts capitals before small letters, 'B' (0x42), 'Z' (0x5A), 'a' (0x61), so
  // "achieng" comes last. An order that ignored case would put it first.
  EXPECT_EQ(*riders, (std::vector<Rider>{{"s-brian", "Brian"}, {"s-zawadi", "Zawadi"}, {"s-achieng", "achieng"}}));
}

TEST_F(SignInLookups, PinLookupFoldsAsciiCaseAndFindsEveryActiveMatch) {
  add_staff("s-1", "Wanjiku", true, std::nullopt, "9f3ab0");
  add_staff("s-2", "Otieno", true, std::nullopt, "9f3ab0", std::nullopt, "branch-other");
  add_staff("s-3", "Left", false, std::nullopt, "9f3ab0");
  add_staff("s-4", "Kamau", true, std::nullopt, "c0ffee");

  struct Case {
    const char* given;
    std::vector<std::string> found;
  };
  // The given value is folded to the stored lower case but not trimmed, so the leading space finds
  // nothing. Two active people may share a value and both are returned, whatever branch they are
  // locked to; the inactive s-3 is not.
  const Case cases[] = {
      {"9F3AB0", {"s-1", "s-2"}},
      {"9f3ab0", {"s-1", "s-2"}},
      {"C0FFEE", {"s-4"}},
      {" c0ffee", {}},
      {"deadbeef", {}},
  };
  for (const auto& c : cases) {
    auto found = repo::restaurant::staff_by_pin_lookup(conn, c.given);
    ASSERT_TRUE(found.has_value()) << c.given << ": " << found.error().message();
    // Sorted here because the test does not rely on the order in which the query returns matches.
    std::sort(found->begin(), found->end());
    EXPECT_EQ(*found, c.found) << c.given;
  }
}

}  // namespace
