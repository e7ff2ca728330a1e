#pragma once
// Sold-out marks (table sold_out_items): an item, one of its variants, or a dish option that cannot be
// sold until the end of a business day or until somebody takes the mark off. Marks come from this till
// and from the back office.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

struct SoldOutItem {
  std::string uuid;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;  // narrows an item mark to one variant
  std::optional<std::string> modifier_uuid;
  std::string until;          // "end_of_day" or "manual"
  std::string business_date;  // "%Y-%m-%d"
  std::int64_t marked_at = 0;  // ms since 1970

  bool operator==(const SoldOutItem&) const = default;
};

// Maps the mark columns (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at).
std::expected<SoldOutItem, db::DbError> sold_out_from_row(const db::Statement& stmt);

// The marks in force on `business_date`: every "manual" mark, and "end_of_day" marks of that date or
// later; newest marked_at first.
std::expected<std::vector<SoldOutItem>, db::DbError> sold_out_items(db::Connection& conn,
                                                                    std::string_view business_date);

// The mark with that uuid, in force or not.
std::expected<std::optional<SoldOutItem>, db::DbError> sold_out_item(db::Connection& conn, std::string_view uuid);

// A mark made on this till. It first takes off every mark of the same item (whatever its variant, so
// marking one variant clears the item's other marks) and of the same option; two statements, so the
// caller runs it inside its write transaction.
std::expected<void, db::DbError> insert_sold_out(db::Connection& conn, const SoldOutItem& mark,
                                                 std::string_view marked_by_staff_uuid, std::int64_t updated_seq);

// Deletes the marks of the item (when given) and of the option (when given); answers how many went.
std::expected<std::int64_t, db::DbError> delete_sold_out_for(db::Connection& conn,
                                                             const std::optional<std::string>& item_uuid,
                                                             const std::optional<std::string>& modifier_uuid);

// Deletes the "end_of_day" marks of days before `business_date`; answers how many went.
std::expected<std::int64_t, db::DbError> purge_day_sold_out(db::Connection& conn, std::string_view business_date);

}  // namespace repo::restaurant
