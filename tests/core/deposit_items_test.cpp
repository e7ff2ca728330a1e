/*
 * Checks that deposit_ops::deposit_items fails with NotEnrolled on a till without an installed
 * device, and that with one it returns the rows flagged is_deposit. The second test seeds a
 * database file through a plain connection, reopens it as a Database and hands that to the till,
 * so the query runs on the installed device.
 */
#include "core/deposit_items.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

TEST(DepositItems, NeedAnOpenDevice) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto items = deposit_ops::deposit_items(*till);
  ASSERT_FALSE(items.has_value());
  EXPECT_TRUE(items.error().is<errors::kinds::NotEnrolled>());
}

TEST(DepositItems, ListTheOpenDevicesActiveDepositItems) {
  testing_support::TempDir dir;
  const auto key = testing_support::test_key();
  {
    // The inner scope closes this connection before the same file is opened again below.
    db::Connection conn = testing_support::open_migrated_test_db(dir / "till.db");
    ASSERT_TRUE(conn.execute_batch(
                        "INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, "
                        "counts_as_visit, is_active, is_custom, search_text, updated_seq, is_deposit) VALUES "
                        "('crate', 'product', 'Crate', 5000, 'fixed', 0, 0, 1, 0, 'crate', 1, 1),"
                        "('bottle', 'product', 'Bottle', 1000, 'fixed', 0, 0, 1, 0, 'bottle', 1, 1),"
                        "('soda', 'product', 'Soda', 8000, 'fixed', 0, 0, 1, 0, 'soda', 1, 0)")
                    .has_value());
  }
  auto opened = ::database::Database::open(dir / "till.db", key, 0);
  ASSERT_TRUE(opened.has_value());
  // The pool is filled while opened still holds the database; the install below moves it out.
  ASSERT_TRUE(opened->fill_reader_pool().has_value());

  auto till = testing_support::test_till(dir.path());
  ASSERT_TRUE(till->install_device(std::make_shared<till::OpenTill>(dir.path(), std::move(*opened), "till-1",
                                                                    std::nullopt, nullptr, nullptr, false))
                  .has_value());
  auto items = deposit_ops::deposit_items(*till);
  ASSERT_TRUE(items.has_value()) << items.error().message();
  // The crate is inserted first but expected second, so insertion order would fail; soda has
  // is_deposit 0 and must be absent.
  const std::vector<DepositItem> expected{{"bottle", "Bottle", 1000}, {"crate", "Crate", 5000}};
  EXPECT_EQ(*items, expected);
}

}  // namespace
