/*
 * Reads which option groups a dish offers and which kitchen stations it names; nothing is written.
 * modifier_groups_for_item starts from the uuid list kept on the item, fetches each active group,
 * and fills it with options mapped by modifier_from_row. Database errors are passed up, while
 * missing rows and an unreadable list come back as empty results.
 */
#include "db/dish_options.hpp"

#include <tuple>

#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "records/record_json.hpp"

namespace repo::restaurant {

namespace {

// modifier_from_row reads by position, so this column list and the one in SELECT_GROUP_MODIFIERS
// must keep the same order.
constexpr std::string_view SELECT_MODIFIER =
    "SELECT uuid, group_uuid, name, price_cents, item_uuid, variant_uuid, quantity_per_parent, "
    "kitchen_station_name, sort_order FROM modifiers WHERE uuid = ?1";
constexpr std::string_view SELECT_GROUP_MODIFIERS =
    "SELECT uuid, group_uuid, name, price_cents, item_uuid, variant_uuid, quantity_per_parent, "
    "kitchen_station_name, sort_order FROM modifiers WHERE group_uuid = ?1 ORDER BY sort_order, name";
// The is_active test sits in the SQL, so a switched-off group gives no row, just like an unknown
// one.
constexpr std::string_view SELECT_ACTIVE_GROUP =
    "SELECT uuid, name, min_select, max_select FROM modifier_groups WHERE uuid = ?1 AND is_active = 1";
constexpr std::string_view SELECT_ITEM_GROUPS = "SELECT modifier_groups FROM catalogue_items WHERE uuid = ?1";
// LEFT JOIN keeps an item without a category; an inner join would lose its own station name too.
constexpr std::string_view SELECT_STATION_NAMES =
    "SELECT i.kitchen_station_name, c.kitchen_station_name FROM catalogue_items i "
    "LEFT JOIN catalogue_categories c ON c.uuid = i.category_uuid WHERE i.uuid = ?1";

std::expected<ModifierGroup, db::DbError> group_from_row(const db::Statement& stmt) {
  auto row = db::read_row<std::string, std::string, std::int64_t, std::optional<std::int64_t>>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, name, min_select, max_select] = *row;
  // The options stay empty here; modifier_groups_for_item fills them.
  return ModifierGroup{std::move(uuid), std::move(name), min_select, max_select, {}};
}

}  // namespace

std::expected<Modifier, db::DbError> modifier_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  auto row = db::read_row<Text, Text, Text, std::int64_t, MaybeText, MaybeText, Text, MaybeText, std::int64_t>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [uuid, group, name, price, item, variant, quantity, station, sort_order] = *row;
  // Quantity counts thousandths, so the fallback of 1000 means one per dish; a text that does not
  // parse does not fail the row.
  const auto parsed = pricing::decimal::parse_quantity(quantity);
  return Modifier{std::move(uuid),
                  std::move(group),
                  std::move(name),
                  price,
                  std::move(item),
                  std::move(variant),
                  parsed ? *parsed : pricing::Quantity{1000},
                  std::move(station),
                  sort_order};
}

std::expected<std::optional<Modifier>, db::DbError> modifier(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, SELECT_MODIFIER, modifier_from_row, uuid);
}

std::expected<std::vector<std::string>, db::DbError> item_modifier_group_uuids(db::Connection& conn,
                                                                               std::string_view item_uuid) {
  auto stored = repo::query_one_row(
      conn, SELECT_ITEM_GROUPS, [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, item_uuid);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::vector<std::string>{};
  auto uuids = json::from_text<std::vector<std::string>>(**stored);
  // A list that cannot be parsed is not an error, so the dish can still be read, without options.
  if (!uuids) return std::vector<std::string>{};
  return std::move(*uuids);
}

std::expected<std::vector<ModifierGroup>, db::DbError> modifier_groups_for_item(db::Connection& conn,
                                                                                std::string_view item_uuid) {
  auto uuids = item_modifier_group_uuids(conn, item_uuid);
  if (!uuids) return std::unexpected(uuids.error());
  std::vector<ModifierGroup> groups;
  // One lookup per uuid keeps the item's order and its repeats; a single IN query would promise
  // neither.
  for (const auto& uuid : *uuids) {
    auto group = repo::query_one_row(conn, SELECT_ACTIVE_GROUP, group_from_row, uuid);
    if (!group) return std::unexpected(group.error());
    if (!*group) continue;
    auto options = repo::query_rows(conn, SELECT_GROUP_MODIFIERS, modifier_from_row, (*group)->uuid);
    if (!options) return std::unexpected(options.error());
    (*group)->modifiers = std::move(*options);
    // A group without options is still added, with an empty list.
    groups.push_back(std::move(**group));
  }
  return groups;
}

std::expected<std::pair<std::optional<std::string>, std::optional<std::string>>, db::DbError> item_station_name(
    db::Connection& conn, std::string_view item_uuid) {
  using Names = std::pair<std::optional<std::string>, std::optional<std::string>>;
  auto names = repo::query_one_row(
      conn, SELECT_STATION_NAMES,
      [](const db::Statement& s) -> std::expected<Names, db::DbError> {
        auto row = db::read_row<std::optional<std::string>, std::optional<std::string>>(s);
        if (!row) return std::unexpected(row.error());
        return Names{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))};
      },
      item_uuid);
  if (!names) return std::unexpected(names.error());
  // An unknown item looks the same as one with no names stored; callers cannot tell the two apart
  // from this result.
  if (!*names) return Names{};
  return std::move(**names);
}

}  // namespace repo::restaurant
