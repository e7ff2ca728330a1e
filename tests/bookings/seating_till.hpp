#pragma once
// A restaurant till (BillTill) with a host who may manage bookings and take orders, booked parties written
// straight into the reservations table, and reads of the outbox in the order it was queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/packages.hpp"
#include "records/permission.hpp"
#include "tests/support/bill_till.hpp"

namespace testing_support {

class SeatingTill : public BillTill {
 public:
  static constexpr const char* kHost = "host-1";

  SeatingTill() {
    StaffRow host = staff_row(kHost, "Njeri Kamau");
    host.role = "host";
    host.permissions = {std::string(permission_text(Permission::ReservationsManage)),
                        std::string(permission_text(Permission::PointsAward))};
    add_staff(host);
    host_session = open_session_of(kHost);
  }

  // A session of a staff member holding only these permissions.
  auth::Session session_with(const std::string& uuid, const std::vector<Permission>& permissions) {
    StaffRow member = staff_row(uuid, "Baraka");
    for (const Permission p : permissions) member.permissions.emplace_back(permission_text(p));
    add_staff(member);
    return open_session_of(uuid);
  }

  // A party of 4 booked for table-1, as the back office sends it.
  void booking(const std::string& uuid, const std::string& status = "arrived",
               const std::string& tables = R"(["table-1"])") {
    exec("INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, "
         "arrived_count, guest_name, table_uuids, updated_seq) VALUES ('" + uuid + "', 'R-100', '" + status +
         "', 'phone', '2024-05-01', '19:00', 4, 0, 'Wanjiru', '" + tables + "', 10)");
  }

  void set_package(const std::string& reservation_uuid, const ReservationPackage& package) {
    auto conn = connection();
    auto stored = conn.execute("UPDATE reservations SET package = ?2 WHERE uuid = ?1", reservation_uuid,
                               package.to_json_text());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  std::vector<std::string> outbox_kinds() {
    auto conn = connection();
    auto stmt = conn.prepare("SELECT kind FROM outbox WHERE kind <> 'device.audit' ORDER BY device_seq");
    EXPECT_TRUE(stmt.has_value());
    std::vector<std::string> kinds;
    while (stmt && stmt->step().value_or(false)) kinds.push_back(stmt->text(0));
    return kinds;
  }

  // Nothing of a change stayed: no bill, no link, no mutation, the booking's till columns untouched.
  void expect_nothing_written() {
    EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM tab_reservations"), "0");
    EXPECT_EQ(outbox_kinds(), std::vector<std::string>{});
    EXPECT_EQ(row("SELECT count(*) FROM reservations WHERE local_status IS NOT NULL OR package_lines_sale_uuid "
                  "IS NOT NULL"),
              "0");
    EXPECT_EQ(event_kinds(), std::vector<std::string>{});
  }

  auth::Session host_session;
};

}  // namespace testing_support
