#pragma once
// A migrated test database for the restaurant bill store, with helpers that make and store bills and lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {

class TabsTest : public ::testing::Test {
 protected:
  // An open dine-in bill with only its required fields.
  static repo::restaurant::Tab bill(std::string_view sale_uuid, std::string_view receipt_number,
                                    std::int64_t opened_at = 1'714'577'400'000, std::string_view status = "open") {
    repo::restaurant::Tab t;
    t.sale_uuid = sale_uuid;
    t.receipt_number = receipt_number;
    t.receipt_counter = 1;
    t.order_type = "dine_in";
    t.waiter_staff_uuid = "staff-waiter";
    t.opened_by_staff_uuid = "staff-opener";
    t.opened_at = opened_at;
    t.tab_version = 1;
    t.status = status;
    return t;
  }

  void add_bill(const repo::restaurant::Tab& t) {
    auto r = repo::restaurant::insert_tab(conn, t);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A dish line of quantity 1 at 500 cents.
  static TabLine line(std::string_view uuid, std::string_view sale_uuid, std::int64_t position) {
    TabLine l;
    l.uuid = uuid;
    l.sale_uuid = sale_uuid;
    l.position = position;
    l.name = "Nyama choma";
    l.quantity = pricing::Quantity{1000};
    l.unit_price_cents = 500;
    l.charged_cents = 500;
    l.added_by_staff_uuid = "staff-waiter";
    l.added_at = 1'714'577'500'000;
    return l;
  }

  void add_line(const TabLine& l) {
    auto r = repo::restaurant::insert_tab_line(conn, l);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void sql(std::string_view text) { ASSERT_TRUE(conn.execute_batch(text).has_value()) << text; }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

}  // namespace testing_support
