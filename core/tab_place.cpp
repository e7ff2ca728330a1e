/*
 * Builds the place text from the bill's order type, and reads the database only for a bill that is
 * neither takeaway nor delivery and has a dining table.
 */
#include "core/tab_place.hpp"

#include <string_view>

#include "db/floor_plans.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

namespace restaurant_ops {

namespace {

// With the label "Takeaway", the name "  Order 7 " gives "Takeaway: Order 7"; the trimmed view
// points into the caller's string, so it is copied before returning.
std::string labelled(std::string_view label, const std::optional<std::string>& name) {
  const std::string_view trimmed = name ? utf8::trim(*name) : std::string_view{};
  if (trimmed.empty()) return std::string(label);
  return std::string(label) + ": " + std::string(trimmed);
}

}  // namespace

std::expected<std::string, errors::PosError> tab_place(db::Connection& conn, const repo::restaurant::Tab& tab) {
  if (tab.order_type == "takeaway") return labelled("Takeaway", tab.tab_name);
  if (tab.order_type == "delivery") return labelled("Delivery", tab.tab_name);
  if (!tab.dining_table_uuid) return std::string("Table ?");
  VORLEK_TRY_AS(auto table, repo::restaurant::dining_table(conn, *tab.dining_table_uuid),
                errors::PosError::from_db_error);
  return "Table " + (table ? table->name : std::string("?"));
}

}  // namespace restaurant_ops
