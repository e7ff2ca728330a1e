/*
 * Backs googletest cases with one till: SetUp stores a cashier and a manager, then opens the
 * cashier's session, so a test body starts with somebody signed in. Item and count helpers work on
 * the till's database, while sessions and approvals go through the live-staff helpers on the
 * running till. A test usually adds items, builds lines that name them by uuid, and reads results
 * back with count.
 */
#pragma once
// A till with an enrolled device, a signed-in cashier and a manager, and catalogue rows written with plain
// SQL, for parking, recalling and discarding sales.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/till_gate.hpp"
#include "records/cart.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/live_staff.hpp"

namespace testing_support {

// The defaults give an active, unrestricted item at 1000 cents, so a test names just the fields it
// is about.
struct ParkItem {
  std::string uuid;
  std::int64_t price_cents = 1000;
  bool is_active = true;
  bool age_restricted = false;
  std::int64_t updated_seq = 1;
};

class ParkingTill : public ::testing::Test {
 protected:
  void SetUp() override {
    t.add_staff(staff_row("staff-1", "Wanjiru"));
    StaffRow manager = staff_row("manager-1", "Otieno");
    manager.role = "manager";
    // The manager is given this one permission explicitly; a test that needs another has to add it
    // to the row.
    manager.permissions = {std::string(permission_text(Permission::PointsVoid))};
    t.add_staff(manager);
    cashier.session_uuid = "sess-1";
    cashier.staff_uuid = "staff-1";
    cashier.staff_name = "Wanjiru";
    cashier.role = "cashier";
    sign_in(cashier);
  }

  void sign_in(const auth::Session& session) {
    testing_support::keep_session(*t.till, session);
  }

  // An approval of manager-1, open in the till as just issued.
  auth::Approval approval(Permission permission) {
    return testing_support::open_approval(*t.till, "appr-1", permission);
  }
  bool approval_open(const std::string& uuid) {
    return testing_support::approval_is_open(*t.till, uuid);
  }

  void add_item(const ParkItem& item) {
    auto conn = t.connection();
    // The uuid is bound once and used for the name too. A second call with the same uuid replaces
    // the row, which lets a test reprice or deactivate an item part way through.
    auto stored = conn.execute(
        "INSERT OR REPLACE INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, "
        "counts_as_visit, is_active, is_custom, search_text, age_restricted, updated_seq) "
        "VALUES (?1, 'product', ?1, ?2, 'fixed', 0, 0, ?3, 0, '', ?4, ?5)",
        item.uuid, item.price_cents, item.is_active, item.age_restricted, item.updated_seq);
    // A fatal assertion leaves this helper but not the calling test, which runs on after the
    // failure is recorded.
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  static CartLine line(std::string line_uuid, std::string item_uuid) {
    CartLine l;
    l.line_uuid = std::move(line_uuid);
    l.item.source = CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt};
    l.quantity = pricing::ONE_PIECE;
    return l;
  }

  std::string count(std::string_view table) { return t.row("SELECT count(*) FROM " + std::string(table)); }

  StaffTill t;
  auth::Session cashier;
};

}  // namespace testing_support
