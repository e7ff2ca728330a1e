/*
 * Reads the active scale barcode formats in one query and turns each row into a record, giving an
 * empty list when there are none.
 */
#include "db/catalogue_scale_formats.hpp"

#include <utility>

#include "db/rows.hpp"

namespace repo::catalogue {

std::expected<std::vector<ScaleBarcodeFormat>, db::DbError> scale_barcode_formats(db::Connection& conn) {
  // The rowid order decides which format comes first when a caller tries them in turn, so it is
  // part of the result.
  auto stmt = conn.prepare(
      "SELECT uuid, name, prefix, item_code_length, value_length, value_type, value_decimals, has_value_check_digit, "
      "is_active FROM scale_barcode_formats WHERE is_active = 1 ORDER BY rowid");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::string, std::string, std::int64_t, std::int64_t, std::string,
                               std::int64_t, std::int64_t, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ScaleBarcodeFormat> formats;
  formats.reserve(rows->size());
  // The names follow the SELECT list by position. is_active is 1 in each row because of the WHERE
  // clause, but is still read so that the record is complete.
  for (auto& [uuid, name, prefix, code_length, value_length, value_type, decimals, check_digit, active] : *rows) {
    formats.push_back(ScaleBarcodeFormat{std::move(uuid), std::move(name), std::move(prefix), code_length,
                                         value_length, std::move(value_type), decimals, check_digit != 0,
                                         active != 0});
  }
  return formats;
}

}  // namespace repo::catalogue
