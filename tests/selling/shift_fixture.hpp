/*
 * Prepares a till for the shift tests and wraps the SQL they use to arrange data and read results.
 * The constructor fills the device, branch, staff and printer tables, and session_of puts a live
 * session into the till's shared session map. Only open_shift goes through shift_ops; sales,
 * refunds and cash events are inserted straight into their tables under a shift uuid, bypassing
 * the selling operations. The remaining helpers turn outbox and print_jobs rows into short texts
 * or JSON for comparison.
 */
#pragma once
// An enrolled till with three staff members (cashiers Amina and Baraka, manager Otieno), a receipt printer
// with a cash drawer, and helpers to open shifts, store sales and cash events, sign staff in and set the
// business settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/time_util.hpp"
#include "selling/shift_ops.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace shift_fixture {

// The value "staff-1" is repeated as a literal in the refund and cash event helpers and in test
// SQL, so it can't be changed here alone.
inline constexpr const char* kCashier = "staff-1";
inline constexpr const char* kOtherCashier = "staff-2";
inline constexpr const char* kManager = "manager-1";

class ShiftTest : public ::testing::Test, public testing_support::StaffTill {
 protected:
  ShiftTest() {
    // Without this timestamp every open is refused with not_bootstrapped.
    exec("UPDATE device_state SET bootstrap_completed_at = 1");
    exec("INSERT INTO branches (uuid, name, code, is_hq, is_active, updated_seq) "
         "VALUES ('branch-1', 'Westlands', 'NRB', 0, 1, 1)");
    add_staff(testing_support::staff_row(kCashier, "Amina"));
    add_staff(testing_support::staff_row(kOtherCashier, "Baraka"));
    auto manager = testing_support::staff_row(kManager, "Otieno");
    manager.role = "manager";
    // manager() repeats this list for the session; a change to one has to be made in the other.
    manager.permissions = {"tenant.pos.shifts.manage", "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out"};
    add_staff(manager);
    add_printer();
  }

  // The signed-in session of a staff member, live in the till.
  auth::Session session_of(const std::string& staff_uuid, std::vector<std::string> permissions = {}) {
    // Permissions come only from the argument, not from the staff row: session_of(kManager) with
    // no list has the manager role but an empty permission set.
    auth::Session s;
    s.session_uuid = "session-" + staff_uuid;
    s.staff_uuid = staff_uuid;
    // Every uuid other than the manager's and Amina's gets the name Baraka, even one with its own
    // staff row.
    s.staff_name = staff_uuid == kManager ? "Otieno" : staff_uuid == kCashier ? "Amina" : "Baraka";
    s.role = staff_uuid == kManager ? "manager" : "cashier";
    s.permissions = {permissions.begin(), permissions.end()};
    s.started_at = time_util::now_ms();
    // The session map belongs to the till, so the guard stays alive until the return and covers
    // the insert below.
    auto guard = till->sessions.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    // The key is derived from the staff uuid, so signing the same person in again replaces their
    // earlier session instead of adding a second one.
    till->sessions.value[s.session_uuid] = till::LiveSession{s, s.started_at};
    return s;
  }
  auth::Session cashier() { return session_of(kCashier); }
  auth::Session manager() {
    return session_of(kManager,
                      {"tenant.pos.shifts.manage", "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out"});
  }

  // The business's settings row (JSON object text).
  void business(const std::string& settings) {
    // The whole row is replaced, so a test can call this repeatedly and settings absent from the
    // new text are gone.
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', "
                             "?1, 1)",
                             settings)
                    .has_value());
  }

  // The receipt role matters here: opening a shift queues its drawer job through this printer, and
  // with no printer row it queues none.
  void add_printer() {
    exec("INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
         "supports_qr, drawer_pin, role, is_default) "
         "VALUES ('printer-1', 'Front', 'usb', '/dev/usb/lp0', 80, 48, 'cp437', 0, 2, 'receipt', 1)");
  }
  void remove_printer() { exec("DELETE FROM printers"); }

  // Opens a shift through the operation; its uuid.
  std::string open_shift(std::int64_t float_cents = 10000, const auth::Session* by = nullptr) {
    const auth::Session s = by ? *by : cashier();
    auto opened = shift_ops::open_shift(*till, s, float_cents, "drawer", std::nullopt);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
    return opened ? opened->shift_uuid : "";
  }

  // A completed (or voided) sale of the shift with one payment per entry.
  struct Payment {
    std::string method;
    std::int64_t cents = 0;
    // Only "confirmed" cash or M-Pesa belongs in a report's tenders; a "pending" M-Pesa amount is
    // expected in a total of its own.
    std::string status = "confirmed";
    // Left empty, the tests expect the cash under Amina, who is the default seller as well as the
    // default owner of the shift.
    std::optional<std::string> taken_by{};
  };
  // Subtotal, total and paid amount are all set to `total`, and the payments are not checked
  // against it. The uuid doubles as the receipt number, so each sale needs its own. No sale lines
  // are written.
  void add_sale(const std::string& shift_uuid, const std::string& uuid, std::int64_t total,
                const std::vector<Payment>& payments, std::string_view status = "completed",
                std::string_view sold_by = kCashier) {
    auto conn = connection();
    auto sale = conn.execute(
        "INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
        "status, subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, "
        "reward_discount_cents, promotion_discount_cents, tax_cents, prices_include_tax, total_cents, paid_cents, "
        "change_cents, catalogue_seq_used, priced_offline, created_at) "
        "VALUES (?1, ?1, 1, 1, ?2, ?3, ?4, ?5, 0, 0, 0, 0, 0, 0, 1, ?5, ?5, 0, 0, 0, 0)",
        uuid, shift_uuid, sold_by, status, total);
    ASSERT_TRUE(sale.has_value()) << sale.error().message();
    std::int64_t position = 0;
    for (const Payment& p : payments) {
      // The payment uuid is built from the sale uuid and the position: two payments of sale-1
      // become sale-1-0 and sale-1-1.
      auto paid = conn.execute(
          "INSERT INTO sale_payments (uuid, sale_uuid, position, method, amount_cents, status, created_at, "
          "taken_by_staff_uuid) VALUES (?1 || '-' || ?2, ?1, ?2, ?3, ?4, ?5, 0, ?6)",
          uuid, position++, p.method, p.cents, p.status, p.taken_by);
      ASSERT_TRUE(paid.has_value()) << paid.error().message();
    }
  }

  // The return's uuid is fixed, so this is meant for one refund per test. The original sale it
  // names is not stored here.
  void add_cash_refund(const std::string& shift_uuid, std::int64_t cents) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, "
                             "device_seq, shift_uuid, staff_uuid, reason, refund_cents, refund_method, created_at) "
                             "VALUES ('return-1', 'some-sale', 'RR-1', 1, 1, ?1, 'staff-1', 'faulty', ?2, 'cash', 0)",
                             shift_uuid, cents)
                    .has_value());
  }

  // The uuid comes from the number of events so far: event-0, then event-1. count(*) yields one
  // row even on an empty table, so the first insert works too. Amounts are passed as positive
  // numbers for pay-outs and drops as well; the kind gives the direction.
  void add_cash_event(const std::string& shift_uuid, std::string_view kind, std::int64_t cents) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO cash_events (uuid, shift_uuid, device_seq, kind, amount_cents, staff_uuid, "
                             "created_at) SELECT 'event-' || count(*), ?1, 1, ?2, ?3, 'staff-1', 0 FROM cash_events",
                             shift_uuid, kind, cents)
                    .has_value());
  }

  // The newest outbox row of a kind: entity|depends_on|payload.
  std::string mutation(std::string_view kind) {
    // Newest means the highest device_seq. The kind is spliced into the SQL text, so it must not
    // contain a quote.
    auto conn = connection();
    return testing_support::first_row(
        conn, "SELECT entity_uuid, COALESCE(depends_on_entity_uuid, 'none'), payload FROM outbox WHERE kind = '" +
                  std::string(kind) + "' ORDER BY device_seq DESC LIMIT 1");
  }
  nlohmann::json payload(std::string_view kind) {
    auto conn = connection();
    const std::string text = testing_support::first_row(
        conn, "SELECT payload FROM outbox WHERE kind = '" + std::string(kind) + "' ORDER BY device_seq DESC LIMIT 1");
    // The "none" text is caught before parsing, since it isn't valid JSON; the caller gets a JSON
    // null.
    return text == "none" ? nlohmann::json(nullptr) : nlohmann::json::parse(text);
  }

  // The print jobs as kind|source, oldest first, ";"-joined.
  std::string print_jobs() {
    auto conn = connection();
    // rowid settles the order of jobs that share a created_at.
    auto stmt = conn.prepare("SELECT kind, COALESCE(source_uuid, '') FROM print_jobs ORDER BY created_at, rowid");
    EXPECT_TRUE(stmt.has_value());
    std::string out;
    // A failed step counts as false and ends the loop, just as the end of the rows does.
    while (stmt && stmt->step().value_or(false)) {
      if (!out.empty()) out += ";";
      out += stmt->text(0) + "|" + stmt->text(1);
    }
    return out;
  }
  // Whether a job of the kind prints the text (the payload's bytes hold the plain text of each line).
  bool job_prints(std::string_view kind, std::string_view text) {
    // The text is cast to a BLOB because the payload holds bytes: instr compares byte by byte only
    // when both sides are BLOBs. A single matching job of the kind is enough.
    return row("SELECT count(*) FROM print_jobs WHERE kind = '" + std::string(kind) + "' AND instr(payload, CAST('" +
               std::string(text) + "' AS BLOB)) > 0") != "0";
  }
  // Whether a job's bytes begin with the drawer pulse (ESC p).
  bool starts_with_drawer_kick(std::string_view kind) {
    // hex() gives upper-case digits, so the first two bytes ESC (1B) and p (70) read as 1B70.
    return row("SELECT hex(substr(payload, 1, 2)) FROM print_jobs WHERE kind = '" + std::string(kind) + "'") ==
           "1B70";
  }
};

inline std::string code_of(const errors::PosError& e) { return e.code(); }

}  // namespace shift_fixture
