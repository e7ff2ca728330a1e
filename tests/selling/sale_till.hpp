/*
 * Builds a till database for tests by layering rows on the base class, partly through the
 * program's own repository calls and partly through raw SQL. The constructor does the seeding in
 * order: device state and shift, then staff, then the session, which needs the cashier's row, then
 * items, printer and tenant settings. Tests act on that state through the public helpers and pass
 * the session to the operation under test. Approvals are the exception: they live in the till's
 * memory behind a mutex, not in the database.
 */
#pragma once
// A till ready to sell: enrolled and bootstrapped, receipt counter at 42, a signed-in cashier, an open
// shift "shift-1", a few catalogue items and a receipt printer with a cash drawer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "db/device_state.hpp"
#include "db/shifts.hpp"
#include "db/staff.hpp"
#include "records/cart.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/shift_rows.hpp"

namespace testing_support {

class SaleTill : public StaffTill {
 public:
  static constexpr const char* kCashier = "staff-1";
  static constexpr const char* kManager = "manager-1";

  SaleTill() {
    // An UPDATE changes nothing when the table is empty, so the base class must already have left
    // a device_state row.
    exec("UPDATE device_state SET bootstrap_completed_at = 1");
    {
      // The inner scope gives this connection back before the helpers below take their own.
      auto conn = connection();
      EXPECT_TRUE(repo::device_state::raise_receipt_counter_at_enrolment(conn, 42).has_value());
      EXPECT_TRUE(repo::shifts::open(conn, test_shift()).has_value());
    }
    StaffRow cashier = staff_row(kCashier, "Wanjiru");
    add_staff(cashier);
    StaffRow manager = staff_row(kManager, "Otieno");
    manager.role = "manager";
    add_staff(manager);
    // Has to follow add_staff, because open_session_of reads the member back from the database.
    session = open_session_of(kCashier);
    add_item("item-soap", "Soap", 300, true);
    add_item("item-bread", "Bread", 250, false);
    add_printer(2);
    tenant_settings({{"capabilities", {"payment_method", "stock"}}});
  }

  // Uses EXPECT because ASSERT needs a function that returns void. The staff member must therefore
  // already be stored, as the lines after the checks dereference the results regardless.
  auth::Session open_session_of(const std::string& staff_uuid) {
    auto conn = connection();
    auto member = repo::people::staff_by_uuid(conn, staff_uuid);
    EXPECT_TRUE(member && *member);
    auto opened = auth_ops::open_session(*till, **member, time_util::now_ms());
    EXPECT_TRUE(opened.has_value());
    return *opened;
  }

  // A failing ASSERT here ends this helper alone and marks the test failed; the caller carries on.
  void add_item(const std::string& uuid, const std::string& name, std::int64_t price_cents, bool tracks_stock,
                bool age_restricted = false) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, "
        "is_custom, sort_order, age_restricted, is_deposit, deposit_quantity, package_items, updated_seq, "
        "counts_as_visit, search_text) VALUES (?1, ?2, 'product', ?3, 'fixed', ?4, 1, 0, 0, ?5, 0, 1, '[]', 1, 0, '')",
        uuid, name, price_cents, tracks_stock, age_restricted);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // The receipt printer; no drawer pin gives a printer without a drawer.
  void add_printer(std::optional<std::int64_t> drawer_pin) {
    // The constructor has already stored a printer under the fixed id 'printer-1', so a test that
    // wants another drawer setting calls this again and the old row goes first.
    exec("DELETE FROM printers");
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
        "supports_qr, drawer_pin, role, is_default) VALUES ('printer-1', 'Front', 'network', '192.0.2.10', 80, 48, "
        "'0', 0, ?1, 'receipt', 1)",
        drawer_pin);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // Stores the whole document under one key. A later call replaces it and does not merge, so
  // capabilities set by the constructor are lost unless the new value repeats them.
  void tenant_settings(const nlohmann::json& value) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 1)", value.dump());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A manager's approval held open by the till, as a PIN check would leave it.
  auth::Approval open_approval(const std::string& approval_uuid, Permission permission) {
    auth::Approval approval{approval_uuid, kManager, "Otieno", time_util::now_ms(), permission};
    auto guard = till->approvals.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    // Keyed by the approval's uuid, so opening a second one under the same uuid overwrites the
    // first.
    till->approvals.value[approval_uuid] = till::OpenApproval{approval, approval.approved_at};
    return approval;
  }
  // Also answers false when the lock cannot be taken.
  bool approval_open(const std::string& approval_uuid) {
    auto guard = till->approvals.mutex.lock();
    return guard && till->approvals.value.contains(approval_uuid);
  }

  // Quantities are in thousandths: the default 1000 is one unit and 250 would be a quarter.
  static CartLine line(std::string line_uuid, std::string item_uuid, std::int64_t thousandths = 1000) {
    CartLine l;
    l.line_uuid = std::move(line_uuid);
    l.item.source = CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt};
    l.quantity = pricing::Quantity{thousandths};
    return l;
  }

  // The cashier's session, filled in by the constructor; tests pass it as the person acting.
  auth::Session session;
};

}  // namespace testing_support
