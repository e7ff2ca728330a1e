#pragma once
// A migrated test database with one shift, and complete sales to store under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "records/sale_record.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

inline constexpr std::string_view SHIFT_UUID = "0192f0a0-0000-7000-8000-00000000a001";

// Inserts an open shift row (sales refer to their shift).
void insert_shift(db::Connection& conn, std::string_view uuid);

// A completed sale by card under SHIFT_UUID with every optional header field set and no parts.
SaleRecord sample_sale(std::string_view uuid, std::string_view receipt_number);

// A line of the sale with every field set; quantity 1.000 of a product.
SaleLineRow sample_line(std::string_view sale_uuid, std::string_view uuid, std::int64_t position);

SalePaymentRow sample_payment(std::string_view sale_uuid, std::string_view uuid, std::int64_t position,
                              pricing::PaymentMethod method, std::int64_t amount_cents);

// A fresh encrypted database brought to the newest schema, with the shift SHIFT_UUID.
class SalesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  TempDir dir;
  db::Connection conn;
};

}  // namespace testing_support
