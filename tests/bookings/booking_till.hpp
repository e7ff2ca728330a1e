#pragma once
// A restaurant till with bookings: the bill till, a host "host-1" (Njeri Kamau) who may manage reservations
// and take orders, and reservations written straight into the store as the back office sends them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/permission.hpp"
#include "tests/support/bill_till.hpp"

namespace testing_support {

// A back office reservation row; unset texts are NULL.
struct ReservationRow {
  std::string uuid = "res-1";
  std::string reference = "R-100";
  std::string status = "confirmed";
  std::string local_date = "2024-05-01";
  std::string local_time = "19:00";
  std::int64_t party_size = 4;
  std::int64_t arrived_count = 0;
  std::string guest_name = "Wanjiru";
  std::vector<std::string> table_uuids{};
  std::optional<std::string> sale_uuid{};
  std::optional<std::string> birthday_grant_uuid{};
  std::optional<std::string> package{};  // JSON text
  bool running_late = false;
};

class BookingTill : public BillTill {
 public:
  static constexpr const char* kHost = "host-1";

  BookingTill() {
    StaffRow host = staff_row(kHost, "Njeri Kamau");
    host.role = "host";
    host.permissions = {std::string(permission_text(Permission::ReservationsManage)),
                        std::string(permission_text(Permission::PointsAward))};
    add_staff(host);
    host_session = open_session_of(kHost);
  }

  void add_reservation(const ReservationRow& r) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, "
        "arrived_count, guest_name, table_uuids, sale_uuid, birthday_grant_uuid, package, running_late, "
        "updated_seq) VALUES (?1, ?2, ?3, 'phone', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 10)",
        r.uuid, r.reference, r.status, r.local_date, r.local_time, r.party_size, r.arrived_count, r.guest_name,
        nlohmann::json(r.table_uuids).dump(), r.sale_uuid, r.birthday_grant_uuid, r.package, r.running_late);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // The number of outbox rows.
  std::string outbox_count() { return row("SELECT count(*) FROM outbox"); }

  auth::Session host_session;
};

}  // namespace testing_support
