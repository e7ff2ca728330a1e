/*
 * Prepares a till on which print jobs can be queued, run and inspected. The constructor fills in
 * the branch, one staff member and the printer; sales are stored when a test asks for them. Each
 * helper opens its own connection on the till's database, so a job read back shows what the
 * operation under test has stored. The free functions work on a bare connection or on no database
 * at all and can serve tests without this fixture.
 */
#pragma once
// An enrolled till with a network receipt printer "p1", a stored cash sale and helpers to put print jobs
// on the queue and read them back, for the print worker and the print job operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "db/sales.hpp"
#include "records/printer_config.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/printer_fixture.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/test_db.hpp"

namespace print_fixture {

inline constexpr const char* kSale = "0192f0a0-0000-7000-8000-0000000000a1";
inline constexpr const char* kReceiptNumber = "NRB-000042";

// A cash sale of one line, stored with its shift; no customer.
inline void store_cash_sale(db::Connection& conn, std::string_view uuid = kSale,
                            std::string_view receipt_number = kReceiptNumber) {
  // A sale needs its shift, but a second sale must not insert the same one again. The count comes
  // back as text, hence the comparison with "0". Any existing shift is enough to skip the insert.
  if (testing_support::first_row(conn, "SELECT count(*) FROM shifts") == "0")
    testing_support::insert_shift(conn, testing_support::SHIFT_UUID);
  SaleRecord sale = testing_support::sample_sale(uuid, receipt_number);
  sale.header.customer_uuid.reset();
  sale.header.server_receipt_url.reset();
  // Line and payment uuids are built from the sale's uuid, so several sales can be stored side by
  // side as long as their uuids and receipt numbers differ.
  SaleLineRow line = testing_support::sample_line(uuid, std::string(uuid) + "-line", 0);
  line.name = "Milk 500ml";
  sale.lines = {line};
  sale.payments = {testing_support::sample_payment(uuid, std::string(uuid) + "-pay", 0,
                                                   pricing::PaymentMethod::Cash, 8'850)};
  auto stored = repo::sales::insert_sale(conn, sale);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
}

inline PrinterConfig receipt_printer(std::string id, std::optional<std::int64_t> drawer_pin = std::nullopt) {
  return testing_support::sample_receipt_printer(std::move(id), drawer_pin, "192.0.2.10:9100", true);
}

// Setup happens in the constructor, so a derived fixture's constructor already finds the printer
// stored. googletest's ASSERT macros do not compile directly in a constructor; they work here
// because they sit inside void helpers.
class PrintTill : public ::testing::Test, public testing_support::StaffTill {
 protected:
  PrintTill() {
    exec("UPDATE device_state SET bootstrap_completed_at = 1");
    exec("INSERT INTO branches (uuid, name, code, is_hq, is_active, updated_seq) "
         "VALUES ('branch-1', 'Westlands', 'NRB', 0, 1, 1)");
    add_staff(testing_support::staff_row("staff-1", "Wanjiru"));
    save_printer(receipt_printer("p1"));
  }

  void save_printer(const PrinterConfig& p) {
    auto conn = connection();
    auto saved = repo::printers::save(conn, p);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  void store_sale(std::string_view uuid = kSale, std::string_view receipt_number = kReceiptNumber) {
    auto conn = connection();
    store_cash_sale(conn, uuid, receipt_number);
  }

  // A queued job, as an operation leaves it.
  void queue_job(std::string_view uuid, std::string_view kind, std::optional<std::string> source,
                 std::string_view printer_id, std::vector<std::uint8_t> payload, std::int64_t created_at) {
    auto conn = connection();
    // The printer id is stored as given, which lets a test queue a job for a printer that has no
    // row.
    auto queued = repo::print_jobs::enqueue(conn, uuid, kind, source, printer_id, payload, created_at);
    ASSERT_TRUE(queued.has_value()) << queued.error().message();
  }

  std::optional<repo::print_jobs::PrintJob> job(std::string_view uuid) {
    auto conn = connection();
    auto found = repo::print_jobs::by_uuid(conn, uuid);
    EXPECT_TRUE(found.has_value());
    // An unknown uuid and a failed query both give an empty result, but the failed query has also
    // been recorded as a test failure above.
    return found.value_or(std::nullopt);
  }
  // Answers "none" for a job that does not exist, so a comparison fails readably instead of
  // dereferencing nothing.
  std::string status_of(std::string_view uuid) {
    auto found = job(uuid);
    return found ? found->status : "none";
  }
};

}  // namespace print_fixture
