/*
 * Gives tests a store that already has a device_state row, plus short helpers that write through
 * the repositories or plain SQL and read the resulting jobs back. All helpers work on the
 * connection inherited from SalesStoreTest, so the base SetUp has to run first. A test usually
 * builds a printer, adjusts its fields, saves it, calls the printing code and then looks at jobs()
 * or count().
 */
#pragma once
// A migrated store with one shift, an enrolled till and helpers to set up printers, staff, customers and
// sales for the print queue and receipt tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/device_state.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "db/sales.hpp"
#include "records/printer_config.hpp"
#include "tests/support/printer_fixture.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

class PrintQueueTest : public SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    auto inserted = repo::device_state::insert(conn, till_device());
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  }

  // Only builds the configuration; nothing is stored until save_printer, so a test can change
  // role, width or drawer times first. Without a drawer_pin the printer counts as having no
  // drawer.
  static PrinterConfig receipt_printer(std::string id, std::optional<std::int64_t> drawer_pin = std::nullopt) {
    return sample_receipt_printer(std::move(id), drawer_pin, "192.168.1.50:9100", false);
  }

  void save_printer(const PrinterConfig& p) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
    // failed but carries on.
    auto saved = repo::printers::save(conn, p);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  void sql(std::string_view text) { ASSERT_TRUE(conn.execute_batch(text).has_value()) << text; }

  void tenant_settings(std::string_view json) {
    // The JSON is stored whole under one key, so a setting from an earlier call is not merged in.
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 1)",
                             json)
                    .has_value());
  }

  void store_sale(const SaleRecord& sale) {
    auto stored = repo::sales::insert_sale(conn, sale);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  std::vector<repo::print_jobs::PrintJob> jobs() {
    auto queued = repo::print_jobs::with_status(conn, "queued");
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; on failure the caller gets an empty list.
    EXPECT_TRUE(queued.has_value());
    return queued.value_or(std::vector<repo::print_jobs::PrintJob>{});
  }

  std::int64_t count(std::string_view table) {
    // A table name cannot be a bound parameter, so it is joined into the text. Unlike jobs(), this
    // counts rows of every status.
    return std::stoll(first_row(conn, "SELECT count(*) FROM " + std::string(table)));
  }
};

// A plain product line: no offer, discount, tax, deposit or package.
inline SaleLineRow plain_line(std::string_view sale_uuid, std::string_view uuid, std::int64_t position,
                              std::string name, std::int64_t price_cents) {
  SaleLineRow l = sample_line(sale_uuid, uuid, position);
  l.name = std::move(name);
  l.per_unit.reset();
  l.unit_symbol.reset();
  l.offer_uuid.reset();
  l.offer_discount_cents = l.promotion_discount_cents = l.staff_discount_cents = l.reward_discount_cents = 0;
  // All four amounts are set for a quantity of one. A test that changes the quantity has to set
  // the prices to match.
  l.unit_price_cents = l.price_cents = l.charged_cents = l.net_cents = price_cents;
  l.tax_code.reset();
  l.taxable_cents.reset();
  l.tax_cents.reset();
  l.is_custom = false;
  l.deposit_for_line_uuid.reset();
  l.package_items.clear();
  return l;
}

}  // namespace testing_support
