/*
 * Follows a manager's approval from issue to use. The fixture puts an issued approval into the
 * till's table, check_approval_at compares a presented copy with the held one, record_approval_use
 * writes the use to the device database, and consume_approval drops the entry from the table.
 * Table and database are separate: recording is given only a connection, while checking and
 * consuming work on the till.
 */
#include "core/approvals.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "records/time_util.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::first_row;

// Milliseconds, as time_util::now_ms counts them. Being fixed, it lets the age limit be tested to
// the millisecond.
constexpr std::int64_t kIssued = 1'765'800'000'000;

// Each call builds a new copy, so a test can alter what it presents without touching the approval
// the till holds.
auth::Approval devices_approval() {
  auth::Approval a;
  a.approval_uuid = "a1";
  a.manager_staff_uuid = "m1";
  a.manager_name = "Otieno";
  a.approved_at = kIssued;
  a.permission = Permission::PosDevicesManage;
  return a;
}

class ApprovalsTest : public ::testing::Test {
 protected:
  // A fatal failure in here, also one inside open(), makes gtest skip the test body, so the tests
  // can use device_ without checking it.
  void SetUp() override {
    till_ = testing_support::test_till(dir_.path());
    device_ = testing_support::open_test_device(dir_.path());
    ASSERT_TRUE(device_);
    open(devices_approval());
  }

  // Enters an approval as if the till had issued it. The map is keyed by uuid, so a second one
  // with the same uuid would replace the first.
  void open(const auth::Approval& approval) {
    auto guard = till_->approvals.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    till_->approvals.value[approval.approval_uuid] = till::OpenApproval{approval, approval.approved_at};
  }

  std::expected<void, errors::PosError> record(const auth::Approval& approval, std::string_view used_for) {
    return device_->db.write([&](db::Connection& conn) { return auth_ops::record_approval_use(conn, approval, used_for); });
  }

  // Gives the first row as one text, with columns joined by | and a null shown as NULL. It returns
  // a value, so it can only use EXPECT: the ASSERT macros need a void function.
  std::string read(std::string_view sql) {
    auto reader = device_->db.reader();
    EXPECT_TRUE(reader.has_value());
    return first_row(reader->connection(), sql);
  }

  // Declared first and so destroyed last: the folder outlasts the till and the device that use it.
  testing_support::TempDir dir_;
  std::shared_ptr<till::Till> till_;
  std::shared_ptr<till::OpenTill> device_;
};

TEST_F(ApprovalsTest, ApprovalIsGoodOnlyWhenUnchangedForThePermissionAndFresh) {
  struct Case {
    const char* name;
    void (*change)(auth::Approval&);
    Permission required;
    std::int64_t now;
    bool valid;
  };
  // The limit is inclusive: 5 x 60 x 1000 = 300000 ms still passes and 300001 does not. In
  // "permission altered" the required permission is changed along with the presented one, so the
  // two agree and only the comparison with the held approval can refuse it.
  const Case cases[] = {
      {"as issued", [](auth::Approval&) {}, Permission::PosDevicesManage, kIssued + 1000, true},
      {"at five minutes", [](auth::Approval&) {}, Permission::PosDevicesManage, kIssued + 300000, true},
      {"one ms later", [](auth::Approval&) {}, Permission::PosDevicesManage, kIssued + 300001, false},
      {"other permission required", [](auth::Approval&) {}, Permission::PosShiftsManage, kIssued, false},
      {"permission altered", [](auth::Approval& a) { a.permission = Permission::PointsVoid; },
       Permission::PointsVoid, kIssued, false},
      {"manager altered", [](auth::Approval& a) { a.manager_staff_uuid = "m2"; }, Permission::PosDevicesManage,
       kIssued, false},
      {"name altered", [](auth::Approval& a) { a.manager_name = "Someone"; }, Permission::PosDevicesManage,
       kIssued, false},
      {"time altered", [](auth::Approval& a) { a.approved_at += 1; }, Permission::PosDevicesManage, kIssued,
       false},
      {"unknown uuid", [](auth::Approval& a) { a.approval_uuid = "a2"; }, Permission::PosDevicesManage, kIssued,
       false},
  };
  for (const auto& c : cases) {
    auth::Approval presented = devices_approval();
    c.change(presented);
    auto checked = auth_ops::check_approval_at(*till_, presented, c.required, c.now);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      // Every refusal carries the same code, whatever the reason was.
      EXPECT_EQ(checked.error().code(), "approval_invalid") << c.name;
    }
  }
  // Checking never removes it.
  EXPECT_TRUE(auth_ops::check_approval_at(*till_, devices_approval(), Permission::PosDevicesManage, kIssued));
}

TEST_F(ApprovalsTest, UseIsRecordedOnceWithTheManagerOverrideAudit) {
  ASSERT_TRUE(record(devices_approval(), "mut-1").has_value());
  EXPECT_EQ(read("SELECT manager_staff_uuid, permission, used_for FROM used_approvals WHERE approval_uuid = 'a1'"),
            "m1|tenant.pos.devices.manage|mut-1");
  // staff_uuid is NULL because record_approval_use is told only the approval and its use, not who
  // was signed in. The manager goes into approved_by_staff_uuid.
  EXPECT_EQ(read("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                 "WHERE action = 'manager_override'"),
            R"(NULL|m1|mut-1|{"approval_uuid":"a1","permission":"tenant.pos.devices.manage"})");

  // The same approval for another use is refused, and the refusal leaves no trace: still one audit
  // row, and used_for stays mut-1.
  auto again = record(devices_approval(), "mut-2");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "approval_invalid");
  EXPECT_EQ(read("SELECT count(*) FROM audit_log"), "1");
  EXPECT_EQ(read("SELECT used_for FROM used_approvals"), "mut-1");
}

TEST_F(ApprovalsTest, ConsumeForgetsTheGivenApprovalsAndSkipsUnknownOnes) {
  auth::Approval other = devices_approval();
  other.approval_uuid = "a2";
  open(other);
  auth::Approval unknown = devices_approval();
  unknown.approval_uuid = "never-issued";
  const std::array used{devices_approval(), unknown};
  auth_ops::consume_approval(*till_, used);
  EXPECT_FALSE(auth_ops::check_approval_at(*till_, devices_approval(), Permission::PosDevicesManage, kIssued));
  // This one differs from the consumed approval only in its uuid, so removal goes by uuid.
  EXPECT_TRUE(auth_ops::check_approval_at(*till_, other, Permission::PosDevicesManage, kIssued));
}

TEST_F(ApprovalsTest, CheckUsesTheClock) {
  auth::Approval fresh = devices_approval();
  fresh.approval_uuid = "fresh";
  // Issued just now, it is well inside the five minutes, while the one from SetUp keeps its fixed
  // past time and has expired.
  fresh.approved_at = time_util::now_ms();
  open(fresh);
  EXPECT_TRUE(auth_ops::check_approval(*till_, fresh, Permission::PosDevicesManage));
  EXPECT_FALSE(auth_ops::check_approval(*till_, devices_approval(), Permission::PosDevicesManage));
}

}  // namespace
