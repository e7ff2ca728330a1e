/*
 * Sets up the till that exchange tests run against and builds the inputs they pass in. SetUp
 * leaves the till ready but stores no sale: a test calls store_sale first, then hands return_of,
 * or a cart from caps, to the code it checks. Sessions and approvals live in the till's own
 * mutex-guarded maps, while items, sales and printers are written to the database. The helpers
 * depend on each other's values: return_of names the line that store_sale writes, and that line's
 * price matches the shirt in the catalogue.
 */
#pragma once
// A ready till with an open shift, returns switched on, two catalogue items, a stored sale of two shirts
// to exchange, and signed-in staff: "staff-1" holds "tenant.points.void", "staff-2" does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sales.hpp"
#include "records/cart.hpp"
#include "records/return_input.hpp"
#include "records/sale_record.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/sales_fixture.hpp"

namespace testing_support {

inline constexpr std::string_view kExchangedSale = "0192f0a0-0000-7000-8000-00000000b001";
inline constexpr std::string_view kShirtLine = "0192f0a0-0000-7000-8000-00000000b101";
inline constexpr std::string_view kCapLine = "0192f0a0-0000-7000-8000-00000000b102";
inline constexpr std::string_view kShirt = "item-shirt";
inline constexpr std::string_view kCap = "item-cap";

class ExchangeTill : public ::testing::Test, public StaffTill {
 protected:
  void SetUp() override {
    exec("UPDATE device_state SET bootstrap_completed_at = 1");
    exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '{"capabilities":["returns"]}', 1))");
    {
      // The inner scope ends this connection before add_item opens its own.
      auto conn = connection();
      insert_shift(conn, SHIFT_UUID);
    }
    add_item(kShirt, "Shirt", 2'500);
    add_item(kCap, "Cap", 1'500);
    session = sign_in("staff-1", {"tenant.points.void"});
    plain_session = sign_in("staff-2", {});
  }

  // Adds an active, fixed-price product. ASSERT returns from this helper only, so after a failed
  // insert the caller still goes on to its next statement.
  void add_item(std::string_view uuid, std::string_view name, std::int64_t price_cents) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, is_custom, "
        "sort_order, age_restricted, is_deposit, deposit_quantity, package_items, updated_seq, counts_as_visit, "
        "search_text) VALUES (?1, ?2, 'product', ?3, 'fixed', 1, 1, 0, 0, 0, 0, 1, '[]', 1, 0, '')",
        uuid, name, price_cents);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A signed-in session of an active staff member with these permissions.
  auth::Session sign_in(std::string staff_uuid, std::vector<std::string> permissions) {
    // The staff row and the session get the same permissions, so they agree whichever of the two a
    // check reads.
    StaffRow row = staff_row(staff_uuid, "Staff " + staff_uuid);
    row.permissions = permissions;
    add_staff(row);
    auth::Session s;
    s.session_uuid = "session-" + staff_uuid;
    s.staff_uuid = staff_uuid;
    s.staff_name = row.name;
    s.role = "cashier";
    s.permissions = {permissions.begin(), permissions.end()};
    s.started_at = time_util::now_ms();
    // The till keeps one copy under the session's uuid and the caller gets an equal one to pass
    // in. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    auto guard = till->sessions.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    till->sessions.value[s.session_uuid] = till::LiveSession{s, s.started_at};
    return s;
  }

  // A manager's approval of "tenant.points.void", open in the till.
  auth::Approval approval(std::string uuid) {
    // Stored under its uuid, so a second call with the same uuid replaces the first. Tests pass
    // the returned copy to the code and then ask approval_open whether the till still holds it.
    auth::Approval a;
    a.approval_uuid = std::move(uuid);
    a.manager_staff_uuid = "manager-1";
    a.manager_name = "Otieno";
    a.approved_at = time_util::now_ms();
    a.permission = Permission::PointsVoid;
    auto guard = till->approvals.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    till->approvals.value[a.approval_uuid] = till::OpenApproval{a, a.approved_at};
    return a;
  }
  // A lock that cannot be taken reads as false too.
  bool approval_open(const auth::Approval& a) {
    auto guard = till->approvals.mutex.lock();
    return guard && till->approvals.value.contains(a.approval_uuid);
  }

  // Two shirts at 2500 (net 5000, tax 690) paid by the methods given, each payment its share of 5000.
  void store_sale(std::vector<pricing::PaymentMethod> methods, std::string_view uuid = kExchangedSale) {
    SaleRecord sale;
    auto& h = sale.header;
    h.uuid = uuid;
    h.receipt_number = "NRB-000001";
    h.receipt_counter = 1;
    h.shift_uuid = SHIFT_UUID;
    h.sold_by_staff_uuid = "staff-1";
    h.status = SaleStatus::Completed;
    // One method is stored as itself, several as Mixed, and an empty list as no method.
    h.payment_method = methods.size() == 1 ? std::optional(methods[0])
                       : methods.empty()   ? std::nullopt
                                           : std::optional(pricing::PaymentMethod{pricing::PaymentMethod::Mixed});
    h.subtotal_cents = 5'000;
    h.tax_cents = 690;
    h.prices_include_tax = true;
    h.total_cents = 5'000;
    h.paid_cents = 5'000;
    h.created_at = 1'700'000'000'000;
    h.completed_at = h.created_at;

    SaleLineRow line;
    // The line uuid stays kShirtLine whatever sale uuid is passed, because return_of refers to it.
    line.uuid = kShirtLine;
    line.sale_uuid = uuid;
    line.item_uuid = kShirt;
    line.unit_factor_milli = 1000;
    line.name = "Shirt";
    line.item_kind = "product";
    line.quantity = {2000};
    line.unit_price_cents = 2'500;
    line.price_cents = 2'500;
    line.charged_cents = 5'000;
    line.net_cents = 5'000;
    line.tax_code = "B";
    line.tax_rate_basis_points = 1600;
    // The 16% tax is inside the price: 5000 * 1600 / 11600 is 689.66, rounded to 690, which leaves
    // 4310 taxable.
    line.taxable_cents = 4'310;
    line.tax_cents = 690;
    line.tracks_stock = true;
    line.stock_quantity = {2000};
    sale.lines.push_back(line);

    // With no methods the loop does not run, so nothing is divided by a zero count.
    const auto count = static_cast<std::int64_t>(methods.size());
    for (std::int64_t i = 0; i < count; ++i) {
      SalePaymentRow p;
      p.uuid = std::string(uuid).substr(0, 30) + "p" + std::to_string(i);
      p.sale_uuid = uuid;
      p.position = i;
      p.method = methods[static_cast<std::size_t>(i)];
      // The first payment takes the remainder so that the sum stays 5000: three methods give 1668,
      // 1666 and 1666.
      p.amount_cents = 5'000 / count + (i == 0 ? 5'000 % count : 0);
      p.created_at = h.created_at;
      sale.payments.push_back(p);
    }
    auto conn = connection();
    auto stored = repo::sales::insert_sale(conn, sale);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // Quantities are in thousandths: 1000 is one shirt, 2000 is both. The refund method is cash
  // however the sale was paid, which lets a test tell whether the request or the sale decides it.
  static ReturnInput return_of(std::int64_t shirts_thousandths, bool restock = true,
                               std::string_view sale_uuid = kExchangedSale) {
    ReturnInput input;
    input.sale_uuid = sale_uuid;
    input.lines = {ReturnLineInput{std::string(kShirtLine), pricing::Quantity{shirts_thousandths}, restock}};
    input.reason = "wrong size";
    input.refund_method = pricing::PaymentMethod::Cash;
    return input;
  }

  // A cart of caps (1500 each).
  static Cart caps(std::int64_t count) {
    // Each cap is a line of its own, with no price set here. The index is appended to the line
    // uuid, which therefore keeps its 36 characters for up to ten caps.
    Cart cart;
    for (std::int64_t i = 0; i < count; ++i) {
      CartLine line;
      line.line_uuid = "0192f0a0-0000-7000-8000-0000000c000" + std::to_string(i);
      line.item.source = CartLineItem::Catalogue{std::string(kCap), std::nullopt, std::nullopt};
      line.quantity = {1000};
      cart.lines.push_back(line);
    }
    return cart;
  }

  // A receipt printer whose drawer opens on pin 2.
  void add_receipt_printer() {
    exec("INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
         "supports_qr, drawer_pin, role, is_default) VALUES ('printer-1', 'Front', 'network', '127.0.0.1:9100', 80, "
         "48, 'cp437', 0, 2, 'receipt', 1)");
  }

  // session holds the permission that starting an exchange asks for; plain_session does not, and
  // needs a manager's approval.
  auth::Session session;
  auth::Session plain_session;
};

}  // namespace testing_support
