#include "core/deposit_items.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "db/migrations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

class OpenDevice : public till::OpenTill {
 public:
  explicit OpenDevice(::database::Database db) : db_(std::move(db)) {}
  ::database::Database& database() override { return db_; }

 private:
  ::database::Database db_;
};

// The till service's edge: a device is open or it is not.
class TestTill : public till::Till {
 public:
  std::expected<std::shared_ptr<till::OpenTill>, errors::PosError> opened() override {
    if (!device) return std::unexpected(errors::PosError{errors::kinds::NotEnrolled{}});
    return device;
  }
  std::shared_ptr<OpenDevice> device;
};

TEST(DepositItems, NeedAnOpenDevice) {
  TestTill till;
  auto items = deposit_ops::deposit_items(till);
  ASSERT_FALSE(items.has_value());
  EXPECT_TRUE(items.error().is<errors::kinds::NotEnrolled>());
}

TEST(DepositItems, ListTheOpenDevicesActiveDepositItems) {
  testing_support::TempDir dir;
  const auto key = testing_support::test_key();
  {
    db::Connection conn = testing_support::open_test_db(dir / "till.db");
    ASSERT_TRUE(migrations::run_migrations(conn, dir / "backups", key, migrations::migration_list()).has_value());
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
  ASSERT_TRUE(opened->fill_reader_pool().has_value());

  TestTill till;
  till.device = std::make_shared<OpenDevice>(std::move(*opened));
  auto items = deposit_ops::deposit_items(till);
  ASSERT_TRUE(items.has_value()) << items.error().message();
  const std::vector<DepositItem> expected{{"bottle", "Bottle", 1000}, {"crate", "Crate", 5000}};
  EXPECT_EQ(*items, expected);
}

}  // namespace
