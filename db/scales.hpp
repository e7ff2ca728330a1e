#pragma once
// The weighing scales set up on this till (one of them active) and the weights read for sale lines.
// A reading is claimed by one sale line at most, so one weighing cannot price two lines. Functions run
// on the caller's connection or transaction and never begin or end one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace repo::scales {

// One scales row; texts as stored. Times are ms since 1970.
struct ScaleRow {
  std::string id;
  std::string name;
  std::string protocol;  // "mettler_8217", "cas_db2" or "continuous"
  std::string port;
  std::int64_t baud_rate = 0;
  std::int64_t data_bits = 8;
  std::string parity;  // "none", "even" or "odd"
  std::int64_t stop_bits = 1;
  std::string protocol_options = "{}";  // JSON, as the scale operations wrote it
  std::int64_t capacity_grams = 0;
  std::int64_t division_grams = 0;
  std::int64_t minimum_grams = 0;
  std::string make;
  std::string model;
  std::string serial_number;
  std::optional<std::string> stamped_on;  // "%Y-%m-%d"
  std::optional<std::string> stamp_reference;
  bool is_active = true;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const ScaleRow&) const = default;
};

// One weighing, unused until a sale line claims it.
struct ScaleReading {
  std::string uuid;
  std::string scale_id;
  std::string scale_serial_number;
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  std::int64_t grams = 0;
  std::string quantity;     // decimal text
  std::optional<bool> net;  // none when the scale did not say
  std::string staff_uuid;
  std::int64_t read_at = 0;
  std::optional<std::string> used_by_sale_uuid;
  std::optional<std::string> used_by_line_uuid;

  bool operator==(const ScaleReading&) const = default;
};

// How long an unused reading is kept, counted back from the newest reading.
inline constexpr std::int64_t UNUSED_READING_KEPT_MS = 7LL * 24 * 60 * 60 * 1000;

// A row of "SELECT * FROM scales", every column read by name.
std::expected<ScaleRow, db::DbError> scale_from_row(const db::Statement& stmt);

// The active scale first, then by name, then by id.
std::expected<std::vector<ScaleRow>, db::DbError> list(db::Connection& conn);
std::expected<std::optional<ScaleRow>, db::DbError> by_id(db::Connection& conn, std::string_view id);
// The most recently saved active scale; none when no scale is active.
std::expected<std::optional<ScaleRow>, db::DbError> active(db::Connection& conn);
// Inserts or overwrites the scale, keeping the first save's created_at. An active scale first switches
// every other scale off.
std::expected<void, db::DbError> save(db::Connection& conn, const ScaleRow& scale);
// True when a row was deleted. The scale's readings stay.
std::expected<bool, db::DbError> remove(db::Connection& conn, std::string_view id);

// Stores the reading after deleting the unused readings from more than UNUSED_READING_KEPT_MS before it.
std::expected<void, db::DbError> record_reading(db::Connection& conn, const ScaleReading& reading);
std::expected<std::optional<ScaleReading>, db::DbError> reading(db::Connection& conn, std::string_view uuid);
// Marks the reading used by the sale line; false when it is missing or already used.
std::expected<bool, db::DbError> claim_reading(db::Connection& conn, std::string_view uuid,
                                               std::string_view sale_uuid, std::string_view line_uuid);

}  // namespace repo::scales
