/*
 * Gives the counter tests a till that is ready to sell, built on the staff fixture. The
 * constructor marks the device as bootstrapped and adds one cashier and one manager, so a test
 * starts by opening a shift and adding the items, printer or approvals it needs. Sessions and
 * approvals are made on the same till object that the operations under test receive, while rows go
 * in through a separate connection. The default uuids (shift-1, staff-1, appr-1) are the ones the
 * tests compare against.
 */
#pragma once
// An enrolled, downloaded till with a cashier and a manager, for the counter operations: customers,
// deposit refunds and the shift-owner rule. Rows are written with plain SQL on the test's own connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/till_gate.hpp"
#include "db/shifts.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/shift_rows.hpp"

namespace testing_support {

class CounterTill : public StaffTill {
 public:
  CounterTill() {
    // Without this mark the counter operations refuse with not_bootstrapped; the deposit tests set
    // it back to NULL to get that refusal.
    exec("UPDATE device_state SET bootstrap_completed_at = 1");
    add_staff(staff_row("staff-1", "Wanjiru"));
    StaffRow manager = staff_row("manager-1", "Otieno");
    manager.role = "manager";
    add_staff(manager);
  }

  // A live session of the staff member.
  auth::Session sign_in(std::string staff_uuid, std::string name, std::set<std::string> permissions = {}) {
    // Built before staff_uuid is moved from below. It depends on the staff uuid alone, so repeated
    // sign-ins of staff-1 all carry sess-staff-1.
    std::string session_uuid = "sess-" + staff_uuid;
    return testing_support::live_session(*till, std::move(session_uuid), std::move(staff_uuid), std::move(name),
                                         "cashier", std::move(permissions));
  }
  auth::Session cashier(std::set<std::string> permissions = {}) {
    return sign_in("staff-1", "Wanjiru", std::move(permissions));
  }

  // An open approval of the manager for the permission.
  auth::Approval approve(Permission permission, std::string uuid = "appr-1") {
    return testing_support::open_approval(*till, std::move(uuid), permission);
  }
  bool approval_open(const std::string& uuid) {
    return testing_support::approval_is_open(*till, uuid);
  }

  // ASSERT_TRUE returns from this helper alone, so after a failure the calling test still runs on.
  void open_shift(std::string uuid = "shift-1", std::string staff_uuid = "staff-1") {
    repo::shifts::Shift shift = test_shift();
    shift.uuid = std::move(uuid);
    shift.staff_uuid = std::move(staff_uuid);
    auto conn = connection();
    ASSERT_TRUE(repo::shifts::open(conn, shift).has_value());
  }

  void add_item(const std::string& uuid, const std::string& name, std::int64_t price_cents, bool is_deposit,
                bool is_active = true) {
    auto conn = connection();
    // The placeholders follow the column order, not the parameter order: ?4 is is_active and ?5 is
    // is_deposit.
    ASSERT_TRUE(conn.execute("INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, "
                             "counts_as_visit, is_active, is_custom, search_text, updated_seq, is_deposit) "
                             "VALUES (?1, 'product', ?2, ?3, 'fixed', 0, 0, ?4, 0, '', 1, ?5)",
                             uuid, name, price_cents, is_active, is_deposit)
                    .has_value());
  }

  // A receipt printer, with a drawer on pin 2 when asked.
  void add_receipt_printer(bool with_drawer) {
    auto conn = connection();
    // Without a drawer, drawer_pin is bound as NULL.
    ASSERT_TRUE(conn.execute("INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, "
                             "code_page, supports_qr, drawer_pin, role, is_default) "
                             "VALUES ('p-1', 'Front', 'network', '127.0.0.1:9100', 80, 48, 'cp437', 0, ?1, "
                             "'receipt', 1)",
                             with_drawer ? std::optional<std::int64_t>(2) : std::nullopt)
                    .has_value());
  }

  database::Database& db() {
    auto device = till->opened();
    EXPECT_TRUE(device.has_value());
    device_ = *device;
    return device_->db;
  }

 private:
  // Keeps the opened till alive, so that the reference returned by db() stays valid after the
  // call.
  std::shared_ptr<till::OpenTill> device_;
};

}  // namespace testing_support
