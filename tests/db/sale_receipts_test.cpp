/*
 * Checks that a sale's receipt is stored once and read back unchanged. The fixture opens a
 * migrated database and inserts a shift and then a sale for the receipt to belong to. One test
 * saves twice and reads the first copy back; the other saves for a sale that was never inserted
 * and expects an error.
 */
#include "db/sale_receipts.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::open_migrated_test_db;
using testing_support::TempDir;

class SaleReceiptsRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The smallest shift and sale the receipt can name.
    ASSERT_TRUE(conn.execute("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, "
                             "float_source, was_blind) VALUES ('shift-1', 1, 'staff-1', 1000, 0, 'drawer', 0)")
                    .has_value());
    ASSERT_TRUE(
        conn.execute("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
                     "sold_by_staff_uuid, status, subtotal_cents, offer_discount_cents, staff_discount_cents, "
                     "sale_discount_cents, reward_discount_cents, prices_include_tax, total_cents, paid_cents, "
                     "change_cents, catalogue_seq_used, priced_offline, created_at) "
                     "VALUES ('sale-1', 'NRB-000001', 1, 2, 'shift-1', 'staff-1', 'completed', 500, 0, 0, 0, 0, 1, "
                     "500, 500, 0, 0, 0, 2000)")
            .has_value());
  }

  // Declared before conn because conn is opened with a path taken from it. Members are destroyed
  // in reverse order, so the connection goes first.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(SaleReceiptsRepo, FirstStoredReceiptOfASaleIsKept) {
  const repo::sales::StoredReceipt first{R"([{"block":"text","text":"Total"}])", 48, true, true};
  const repo::sales::StoredReceipt reprint{R"([{"block":"text","text":"COPY"}])", 32, false, false};
  ASSERT_TRUE(repo::sales::save_receipt(conn, "sale-1", first, 2000).has_value());
  // The second save reports success yet changes nothing, so the result does not tell a caller
  // which copy is stored. The reprint differs in every field, which would expose a partial
  // overwrite.
  auto again = repo::sales::save_receipt(conn, "sale-1", reprint, 3000);
  EXPECT_TRUE(again.has_value());

  EXPECT_EQ(repo::sales::load_receipt(conn, "sale-1").value(), first);
  EXPECT_EQ(repo::sales::load_receipt(conn, "sale-2").value(), std::nullopt);
}

TEST_F(SaleReceiptsRepo, ReceiptForAnUnknownSaleIsADatabaseError) {
  auto saved = repo::sales::save_receipt(conn, "sale-9", {"[]", 48, false, false}, 2000);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<db::dberr::Sqlite>());
}

}  // namespace
