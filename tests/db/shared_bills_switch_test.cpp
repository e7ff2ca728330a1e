/*
 * Checks when bills count as shared on this till. Each case builds its own migrated database,
 * fills in the device record, the branch row and the seen setting as the case asks, and compares
 * the answer. A value on the branch decides; without one, or without a device to name the branch,
 * the answer depends on whether shared bills have been seen.
 */
#include "db/shared_bills_switch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace {

DeviceState device_in(const std::string& branch) {
  DeviceState s = testing_support::till_device();
  s.branch_uuid = branch;
  return s;
}

TEST(SharedBillsSwitch, TheBranchSwitchWinsAndOnlyAnUnsetOneFallsBackToBillsSeen) {
  // Missing means no row for the branch at all, Null a row whose switch is not set; both fall back
  // to the setting. Five stands for a nonzero value other than 1.
  enum class Branch { Missing, Null, Zero, Five };
  struct Case {
    const char* name;
    bool enrolled;
    Branch branch;
    bool seen;
    bool expected;
  };
  const Case cases[] = {
      {"switched off, bills seen", true, Branch::Zero, true, false},
      {"unset, bills seen", true, Branch::Null, true, true},
      {"unset, none seen", true, Branch::Null, false, false},
      {"no device record, bills seen", false, Branch::Five, true, true},
      {"no device record, none seen", false, Branch::Five, false, false},
      {"any value but 0 is on", true, Branch::Five, false, true},
      {"branch without a row, bills seen", true, Branch::Missing, true, true},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
    if (c.enrolled) {
      ASSERT_TRUE(repo::device_state::insert(conn, device_in("branch-1")).has_value());
    }
    if (c.branch != Branch::Missing) {
      const std::optional<std::int64_t> value = c.branch == Branch::Null   ? std::nullopt
                                                : c.branch == Branch::Zero ? std::optional<std::int64_t>(0)
                                                                           : std::optional<std::int64_t>(5);
      ASSERT_TRUE(conn.execute("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, shared_bills) "
                               "VALUES ('branch-1', 'Main', 0, 1, 1, ?1)",
                               value)
                      .has_value());
    }
    if (c.seen) {
      // The stored value is 0 and still counts as seen: the key being there is what matters, not
      // its content.
      ASSERT_TRUE(repo::local_settings::set(conn, "restaurant.shared_bills_seen", "0", 1).has_value());
    }

    auto enabled = repo::restaurant::shared_bills_enabled(conn);
    ASSERT_TRUE(enabled.has_value()) << c.name << ": " << enabled.error().message();
    EXPECT_EQ(*enabled, c.expected) << c.name;
  }
}

}  // namespace
