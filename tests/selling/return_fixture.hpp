/*
 * Builds sales, return requests and earlier returns that refer to one another through RETURN_SALE,
 * so a test has to spell out just the lines and amounts it cares about. The free functions make
 * plain records in memory, except earlier_return, which writes to the database. ReturnDb offers a
 * bare connection for testing the rules directly, and ReturnTill offers the same setup behind a
 * till core. A stored sale and its features must be in place before a test calls code that looks
 * them up.
 */
#pragma once
// A migrated till database with an enrolled device, an open shift and the "returns" feature on, where tests
// store sales and earlier returns of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/device_state.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "records/return_input.hpp"
#include "records/sale_record.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

// Shared by the sale, its lines, the requests and the earlier returns. A test that needs a sale
// without those earlier returns has to give its header another uuid.
inline constexpr std::string_view RETURN_SALE = "0192f0a0-0000-7000-8000-0000000005a1";

// A plain line: `quantity` thousandths sold for `net_cents`, stock counted one to one, no discounts.
inline SaleLineRow return_line(std::string uuid, std::int64_t quantity, std::int64_t net_cents,
                               std::optional<std::int64_t> tax_cents = std::nullopt) {
  SaleLineRow l;
  l.uuid = std::move(uuid);
  l.sale_uuid = RETURN_SALE;
  // Built from l.uuid because the parameter has been moved from by now. No catalogue row is
  // created for this item; a test that depends on the item's unit must add one under the same
  // uuid.
  l.item_uuid = "item-" + l.uuid;
  l.unit_factor_milli = 1000;
  l.name = "Item " + l.uuid;
  l.item_kind = "product";
  l.quantity = {quantity};
  l.unit_price_cents = net_cents;
  l.price_cents = net_cents;
  l.charged_cents = net_cents;
  l.net_cents = net_cents;
  l.tax_cents = tax_cents;
  l.tracks_stock = true;
  l.stock_quantity = {quantity};
  return l;
}

// A completed cash sale RETURN_SALE ("NRB1-000042") of the lines, positions in list order.
inline SaleRecord return_sale(std::vector<SaleLineRow> lines) {
  SaleRecord sale;
  sale.header.uuid = RETURN_SALE;
  sale.header.receipt_number = "NRB1-000042";
  sale.header.receipt_counter = 42;
  sale.header.device_seq = 3;
  sale.header.shift_uuid = SHIFT_UUID;
  sale.header.sold_by_staff_uuid = "staff-1";
  sale.header.payment_method = pricing::PaymentMethod::Cash;
  sale.header.prices_include_tax = true;
  sale.header.created_at = 1'700'000'000'000;
  sale.header.completed_at = 1'700'000'000'000;
  std::int64_t position = 0;
  // Goes over the lines by reference, and before they are moved into the sale, because it writes
  // their positions and sums their net. Lines of 1000 and 300 cents get positions 0 and 1 and a
  // total of 1300.
  for (SaleLineRow& l : lines) {
    l.position = position++;
    sale.header.total_cents += l.net_cents;
  }
  sale.header.subtotal_cents = sale.header.total_cents;
  sale.header.paid_cents = sale.header.total_cents;
  sale.lines = std::move(lines);
  return sale;
}

inline ReturnInput return_input(std::vector<ReturnLineInput> lines, std::string reason = "Damaged",
                                pricing::PaymentMethod method = pricing::PaymentMethod::Cash) {
  ReturnInput input;
  input.sale_uuid = RETURN_SALE;
  input.lines = std::move(lines);
  input.reason = std::move(reason);
  input.refund_method = method;
  return input;
}

// The n-th earlier return of RETURN_SALE, giving back one line.
inline void earlier_return(db::Connection& conn, int n, std::string_view line_uuid, std::int64_t quantity,
                           std::int64_t refund_cents, std::int64_t discount_cents = 0,
                           std::optional<std::int64_t> tax_cents = std::nullopt) {
  // The number n keeps uuid, receipt number and counter apart between returns: n = 1 gives
  // "earlier-1", "NRB1-R100001" and 1. Using it twice in one database would repeat them.
  const std::string uuid = "earlier-" + std::to_string(n);
  SaleReturnRow header;
  header.uuid = uuid;
  header.original_sale_uuid = RETURN_SALE;
  header.receipt_number = "NRB1-R" + std::to_string(100000 + n);
  header.receipt_counter = n;
  header.shift_uuid = SHIFT_UUID;
  header.staff_uuid = "staff-1";
  header.reason = "earlier";
  header.refund_cents = refund_cents;
  header.refund_method = pricing::PaymentMethod::Cash;
  header.created_at = 1'700'000'100'000;
  // Filled by position, so it must follow the field order of the row. The stock quantity equals
  // the returned quantity and restock is off.
  const SaleReturnLineRow line{uuid + "-line", uuid,           std::string(line_uuid), {quantity}, refund_cents,
                               discount_cents, tax_cents,      {quantity},             false};
  auto done = repo::sales::insert_return(conn, header, {line});
  // A failed ASSERT leaves just this helper; the test is marked as failed, but its caller carries
  // on.
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

class ReturnDb : public CatalogueDb {
 protected:
  void SetUp() override {
    // Has to precede the inserts, which use the connection of the base fixture. If an ASSERT fails
    // during SetUp, googletest skips the test body.
    CatalogueDb::SetUp();
    insert_shift(conn, SHIFT_UUID);
    DeviceState device = till_device();
    ASSERT_TRUE(repo::device_state::insert(conn, device).has_value());
    set_features({"returns"});
  }

  // Overwrites the whole settings row, so a feature not listed is switched off. Tests that still
  // need "returns" must name it again.
  void set_features(const std::vector<std::string>& names, bool prices_include_tax = true) {
    const nlohmann::json tenant{{"capabilities", names}, {"prices_include_tax", prices_include_tax}};
    auto done = conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 0)",
                             tenant.dump());
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  void store(const SaleRecord& sale) {
    auto done = repo::sales::insert_sale(conn, sale);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  void returned_before(std::string_view line_uuid, std::int64_t quantity, std::int64_t refund_cents,
                       std::int64_t discount_cents = 0, std::optional<std::int64_t> tax_cents = std::nullopt) {
    // Counting up before use makes the first return number 1. Googletest builds a new fixture
    // object for each test, so the count starts over every time.
    earlier_return(conn, ++earlier_, line_uuid, quantity, refund_cents, discount_cents, tax_cents);
  }

 private:
  int earlier_ = 0;
};

// The same store behind a till core: enrolled, first download done, shift SHIFT_UUID open.
class ReturnTill : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = t.connection();
    ASSERT_TRUE(conn.execute("UPDATE device_state SET bootstrap_completed_at = 1").has_value());
    insert_shift(conn, SHIFT_UUID);
    set_features({"returns"});
  }

  // Unlike the ReturnDb version it writes no prices_include_tax key, so the tenant settings here
  // hold nothing but the capabilities.
  void set_features(const std::vector<std::string>& names) {
    auto conn = t.connection();
    const nlohmann::json tenant{{"capabilities", names}};
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 0)",
                             tenant.dump())
                    .has_value());
  }

  void store(const SaleRecord& sale) {
    auto conn = t.connection();
    auto done = repo::sales::insert_sale(conn, sale);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  StaffTill t;
};

}  // namespace testing_support
