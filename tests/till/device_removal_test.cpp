/*
 * Checks that removing the current device also clears what the till holds in memory for it. Each
 * test fills sessions or approvals, claims the device exclusively and hands the claim to the
 * removal, then looks at the counts and the data folder.
 */
#include "till/device_removal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/till/maintenance_fixture.hpp"

namespace device_removal_test {
namespace {

namespace fs = std::filesystem;

class DeviceRemoval : public testing_support::MaintenanceTest {
 protected:
  void sign_in(const std::string& uuid) {
    auto guard = till->sessions.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    auth::Session s;
    s.session_uuid = uuid;
    s.staff_uuid = "staff-1";
    till->sessions.value[uuid] = till::LiveSession{s, time_util::now_ms()};
  }
  std::size_t sessions() {
    auto guard = till->sessions.mutex.lock();
    // A lock that cannot be taken reads as 99, so it can't pass for the expected zero.
    return guard ? till->sessions.value.size() : 99;
  }
  std::size_t approvals() {
    auto guard = till->approvals.mutex.lock();
    return guard ? till->approvals.value.size() : 99;
  }
  std::expected<void, errors::PosError> remove() {
    auto claim = till->claim_exclusive();
    if (!claim) return std::unexpected(std::move(claim.error()));
    return screen_ops::remove_current_device_data(*till, std::move(*claim));
  }
};

TEST_F(DeviceRemoval, EndsEverySessionAndDropsEveryApprovalWithTheDevice) {
  sign_in("s-1");
  sign_in("s-2");
  const auto approval = approve("a-1");
  approve("a-2", Permission::StaffPinsManage);
  // The removal must delete this file along with the folder "dev"; the next test leaves it out,
  // and the removal still has to succeed.
  std::ofstream(dir.path() / "current-device") << "dev";

  ASSERT_TRUE(remove().has_value());
  EXPECT_EQ(sessions(), 0u);
  EXPECT_EQ(approvals(), 0u);
  EXPECT_FALSE(is_open(approval));
  EXPECT_FALSE(fs::exists(dir.path() / "current-device"));
  EXPECT_FALSE(fs::exists(dir.path() / "dev"));
  EXPECT_EQ(till->opened().error().code(), "not_enrolled");
}

TEST_F(DeviceRemoval, AMissingCurrentDeviceFileDoesNotStopTheRemoval) {
  approve("a-1");
  ASSERT_TRUE(remove().has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "dev"));
  EXPECT_EQ(approvals(), 0u);
}

}  // namespace
}  // namespace device_removal_test
