/*
 * Checks that scale barcode formats are read in full, without the switched-off ones, and that a
 * failed read is reported.
 */
#include "db/catalogue_scale_formats.hpp"

#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.hpp"

namespace {

using ScaleFormats = testing_support::CatalogueDb;

// "z-weight" is stored before "a-price", so sorting by uuid or by name would reverse the expected
// list. The switched-off row sits between them.
TEST_F(ScaleFormats, ActiveFormatsInStoredOrder) {
  exec("INSERT INTO scale_barcode_formats (uuid, name, prefix, item_code_length, value_length, value_type, "
       "value_decimals, has_value_check_digit, is_active, updated_seq) VALUES "
       "('z-weight', 'Weight', '21', 5, 5, 'weight', 3, 1, 1, 1), "
       "('off', 'Old', '22', 4, 6, 'price', 2, 0, 0, 1), "
       "('a-price', 'Price', '28', 4, 5, 'price', 2, 0, 1, 1)");
  const std::vector<ScaleBarcodeFormat> expected{
      {"z-weight", "Weight", "21", 5, 5, "weight", 3, true, true},
      {"a-price", "Price", "28", 4, 5, "price", 2, false, true},
  };
  EXPECT_EQ(repo::catalogue::scale_barcode_formats(conn).value(), expected);
}

// A missing table must not pass for an empty list of formats.
TEST_F(ScaleFormats, StoreFailureIsReturned) {
  exec("DROP TABLE scale_barcode_formats");
  EXPECT_FALSE(repo::catalogue::scale_barcode_formats(conn).has_value());
}

}  // namespace
