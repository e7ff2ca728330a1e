#pragma once
// The option groups a dish offers (tables modifier_groups and modifiers, read-only copies of the back
// office's), the group list kept on each catalogue item, and the kitchen station names of an item and
// its category.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/decimal.hpp"

namespace repo::restaurant {

struct Modifier {
  std::string uuid;
  std::string group_uuid;
  std::string name;
  std::int64_t price_cents = 0;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  pricing::Quantity quantity_per_parent{1000};  // per dish
  std::optional<std::string> kitchen_station_name;
  std::int64_t sort_order = 0;

  bool operator==(const Modifier&) const = default;
};

struct ModifierGroup {
  std::string uuid;
  std::string name;
  std::int64_t min_select = 0;
  std::optional<std::int64_t> max_select;  // none: no upper limit
  std::vector<Modifier> modifiers;         // by sort_order, then name

  bool operator==(const ModifierGroup&) const = default;
};

// Maps the option columns (uuid, group_uuid, name, price_cents, item_uuid, variant_uuid,
// quantity_per_parent, kitchen_station_name, sort_order). A quantity that does not parse reads as 1.
std::expected<Modifier, db::DbError> modifier_from_row(const db::Statement& stmt);

std::expected<std::optional<Modifier>, db::DbError> modifier(db::Connection& conn, std::string_view uuid);

// The group uuids the item offers, in its order. An unknown item, or a stored list that is not a JSON
// array of texts, offers none.
std::expected<std::vector<std::string>, db::DbError> item_modifier_group_uuids(db::Connection& conn,
                                                                               std::string_view item_uuid);

// The item's active groups with their options, in the item's order; unknown and switched-off groups are
// left out, a group listed twice comes twice. Sold-out marks are not applied.
std::expected<std::vector<ModifierGroup>, db::DbError> modifier_groups_for_item(db::Connection& conn,
                                                                                std::string_view item_uuid);

// The item's own kitchen_station_name and its category's, each as stored; both none for an unknown
// item, the second none when the item has no category row.
std::expected<std::pair<std::optional<std::string>, std::optional<std::string>>, db::DbError> item_station_name(
    db::Connection& conn, std::string_view item_uuid);

}  // namespace repo::restaurant
