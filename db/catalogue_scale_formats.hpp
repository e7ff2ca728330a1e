#pragma once
// How labels printed by a shop scale encode an item and its weight or price in an EAN-13 code
// (table scale_barcode_formats).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

struct ScaleBarcodeFormat {
  std::string uuid;
  std::string name;
  std::string prefix;  // the leading digits that mark the format
  std::int64_t item_code_length = 0;
  std::int64_t value_length = 0;
  std::string value_type;  // "weight" or "price"
  std::int64_t value_decimals = 0;
  bool has_value_check_digit = false;  // one check digit between the item code and the value
  bool is_active = false;

  bool operator==(const ScaleBarcodeFormat&) const = default;
};

namespace repo::catalogue {

// The active formats in the order they were first stored.
std::expected<std::vector<ScaleBarcodeFormat>, db::DbError> scale_barcode_formats(db::Connection& conn);

}  // namespace repo::catalogue
