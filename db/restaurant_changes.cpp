/*
 * Turns one change record into writes on the local restaurant tables. The entity name picks the
 * kind; an upsert reads its fields from the JSON with defaults and limits and binds them to a
 * fixed statement, while a delete uses only the key. Bills go to the server tab functions instead.
 * No transaction is opened here, and an option group takes several statements, so the caller's
 * transaction is what keeps a record whole.
 */
#include "db/restaurant_changes.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "db/server_tabs.hpp"
#include "records/change_values.hpp"
#include "records/server_clock.hpp"

namespace repo::restaurant {

namespace {

using Json = nlohmann::json;
using repo::changes::json_i64;
using repo::changes::json_text;

// A conflict overwrites all columns but the key, so a plan that was switched off comes back when
// its record reads as active. updated_seq is stored but not compared: the record applied last
// wins, and the caller's order decides.
constexpr std::string_view UPSERT_FLOOR_PLAN =
    "INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, width = excluded.width, height = excluded.height, "
    "sort_order = excluded.sort_order, is_active = excluded.is_active, updated_seq = excluded.updated_seq";

// The parameters are numbered in column order, and the bind call in upsert_dining_table must list
// its values in that same order.
constexpr std::string_view UPSERT_DINING_TABLE =
    "INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
    "updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (uuid) DO UPDATE SET floor_plan_uuid = excluded.floor_plan_uuid, name = excluded.name, "
    "seats = excluded.seats, shape = excluded.shape, x = excluded.x, y = excluded.y, width = excluded.width, "
    "height = excluded.height, is_active = excluded.is_active, updated_seq = excluded.updated_seq";

// Unlike in the other upserts, updated_seq is not the last parameter: it is ?10, and ticket_output
// and screen_device_uuid follow as ?11 and ?12.
constexpr std::string_view UPSERT_KITCHEN_STATION =
    "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, copies, "
    "print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output, screen_device_uuid) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
    "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, printer_connection = excluded.printer_connection, "
    "printer_address = excluded.printer_address, paper_width_mm = excluded.paper_width_mm, "
    "copies = excluded.copies, print_from_device_uuid = excluded.print_from_device_uuid, "
    "is_active = excluded.is_active, sort_order = excluded.sort_order, updated_seq = excluded.updated_seq, "
    "ticket_output = excluded.ticket_output, screen_device_uuid = excluded.screen_device_uuid";

// The group's own "is_active" is not read: a group the back office sends is in use.
constexpr std::string_view UPSERT_MODIFIER_GROUP =
    "INSERT INTO modifier_groups (uuid, name, min_select, max_select, sort_order, is_active, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) "
    "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, min_select = excluded.min_select, "
    "max_select = excluded.max_select, sort_order = excluded.sort_order, is_active = 1, "
    "updated_seq = excluded.updated_seq";

// Goes by the group an option is stored under now, so one that has since been replaced into
// another group is left alone.
constexpr std::string_view DELETE_GROUP_MODIFIERS = "DELETE FROM modifiers WHERE group_uuid = ?1";

// Replaces an option of the same uuid, whichever group it was in.
constexpr std::string_view REPLACE_MODIFIER =
    "INSERT OR REPLACE INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, variant_uuid, "
    "quantity_per_parent, kitchen_station_uuid, kitchen_station_name, sort_order) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// marked_by_staff_uuid stays as stored: only a mark made on a till has one.
constexpr std::string_view UPSERT_SOLD_OUT =
    "INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at, "
    "marked_by_staff_uuid, updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8) "
    "ON CONFLICT (uuid) DO UPDATE SET item_uuid = excluded.item_uuid, variant_uuid = excluded.variant_uuid, "
    "modifier_uuid = excluded.modifier_uuid, until = excluded.until, business_date = excluded.business_date, "
    "marked_at = excluded.marked_at, updated_seq = excluded.updated_seq";

// A delete removes the mark's row itself, so unlike a switched-off row it keeps no trace of the
// delete's seq.
constexpr std::string_view DELETE_SOLD_OUT = "DELETE FROM sold_out_items WHERE uuid = ?1";

// All four statements take the uuid as ?1 and the seq as ?2, which lets switch_off bind them the
// same way. A statement for a further table must keep to that.
std::string_view switch_off_sql(RestaurantTable table) {
  switch (table) {
    case RestaurantTable::FloorPlans:
      return "UPDATE floor_plans SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case RestaurantTable::DiningTables:
      return "UPDATE dining_tables SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case RestaurantTable::KitchenStations:
      return "UPDATE kitchen_stations SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case RestaurantTable::ModifierGroups:
      return "UPDATE modifier_groups SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
  }
  // Reached only by a value outside the four enumerators.
  return {};
}

enum class Entity { Tab, FloorPlan, DiningTable, KitchenStation, ModifierGroup, SoldOutItem };

// The names are case-sensitive: "Tab" gives no entity.
std::optional<Entity> entity_named(std::string_view name) {
  if (name == "tab") return Entity::Tab;
  if (name == "floor_plan") return Entity::FloorPlan;
  if (name == "dining_table") return Entity::DiningTable;
  if (name == "kitchen_station") return Entity::KitchenStation;
  if (name == "modifier_group") return Entity::ModifierGroup;
  if (name == "sold_out_item") return Entity::SoldOutItem;
  return std::nullopt;
}

// ---- field readings ---------------------------------------------------------------------------------

std::string uuid_or_key(const Json& data, std::string_view key) {
  // The record's own uuid wins, and the change's key stands in when there is none. Deletes look at
  // the key alone, so the two must agree for a delete to find the row an upsert stored.
  return json_text(data, "uuid").value_or(std::string(key));
}

// Missing, null, arrays and objects count as on; fractions and texts other than "true" and "1" as off.
bool active_flag(const Json& data) { return repo::changes::json_bool(data, "is_active", true); }

// The floor applies only to a value that is present; the fallback is returned as it is. With floor
// 1 and fallback 24, a width of 0 becomes 1, 30 stays 30 and a missing one gives 24.
std::int64_t at_least(const Json& data, std::string_view field, std::int64_t floor, std::int64_t fallback) {
  const auto v = json_i64(data, field);
  return v ? std::max(*v, floor) : fallback;
}

// The field's text when it is one of `words`, else the first word (the column's default).
std::string one_of(const Json& data, std::string_view field, std::initializer_list<std::string_view> words) {
  const auto text = json_text(data, field);
  if (text) {
    // The match is exact, so for a table's shape "round" is kept while "Round" or "oval" ends up
    // as "square".
    for (std::string_view word : words)
      if (*text == word) return *text;
  }
  // The list must hold at least one word, as the first is read without a check.
  return std::string(*words.begin());
}

// None for a missing text and for one that is empty or only white space; otherwise the text as sent.
std::optional<std::string> unless_blank(const Json& data, std::string_view field) {
  auto text = json_text(data, field);
  if (text && repo::changes::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

// Shared by options and sold-out marks. "item_uuid" is looked at only when "catalogue_item_uuid"
// gives no text.
std::optional<std::string> item_uuid_of(const Json& data) {
  auto item = json_text(data, "catalogue_item_uuid");
  return item ? item : json_text(data, "item_uuid");
}

// ---- upserts ----------------------------------------------------------------------------------------

std::expected<void, db::DbError> upsert_floor_plan(db::Connection& conn, std::string_view key, const Json& data,
                                                   std::int64_t seq) {
  // Values are bound by position and must follow the statement's numbering. A plan without a size
  // becomes 24 by 16, and neither side goes below 1.
  return conn.run(UPSERT_FLOOR_PLAN, uuid_or_key(data, key), json_text(data, "name").value_or(""),
                  at_least(data, "width", 1, 24), at_least(data, "height", 1, 16),
                  json_i64(data, "sort_order").value_or(0), active_flag(data), seq);
}

std::expected<void, db::DbError> upsert_dining_table(db::Connection& conn, std::string_view key, const Json& data,
                                                     std::int64_t seq) {
  // Only lower limits are applied: an x of -3 is stored as 0, seats may be 0, but width and height
  // are at least 1. A record without these fields gives a square 2 by 2 table with four seats.
  return conn.run(UPSERT_DINING_TABLE, uuid_or_key(data, key), json_text(data, "floor_plan_uuid").value_or(""),
                  json_text(data, "name").value_or(""), at_least(data, "seats", 0, 4),
                  one_of(data, "shape", {"square", "round", "rect"}), at_least(data, "x", 0, 0),
                  at_least(data, "y", 0, 0), at_least(data, "width", 1, 2), at_least(data, "height", 1, 2),
                  active_flag(data), seq);
}

std::expected<void, db::DbError> upsert_kitchen_station(db::Connection& conn, std::string_view key,
                                                        const Json& data, std::int64_t seq) {
  // Only 58 and 80 are ever stored. A missing width is an empty optional, which does not equal 58,
  // so it gives 80, as do 57 and 72.
  const std::int64_t paper_width = json_i64(data, "paper_width_mm") == 58 ? 58 : 80;
  // Kept within 1 to 9: 0 becomes 1, 12 becomes 9, and a missing number means one copy.
  const std::int64_t copies = std::clamp<std::int64_t>(json_i64(data, "copies").value_or(1), 1, 9);
  // A blank printer address or screen device is bound as no value, while print_from_device_uuid
  // gets no such blank test. The seq goes in tenth place, ahead of the ticket output.
  return conn.run(UPSERT_KITCHEN_STATION, uuid_or_key(data, key), json_text(data, "name").value_or(""),
                  one_of(data, "printer_connection", {"network", "usb", "serial"}),
                  unless_blank(data, "printer_address"), paper_width, copies,
                  json_text(data, "print_from_device_uuid"), active_flag(data),
                  json_i64(data, "sort_order").value_or(0), seq,
                  one_of(data, "ticket_output", {"print", "screen", "both"}),
                  unless_blank(data, "screen_device_uuid"));
}

// Writes one option under the group uuid passed in; the element is not asked for a group of its
// own.
std::expected<void, db::DbError> write_modifier(db::Connection& conn, std::string_view group_uuid,
                                                const Json& element) {
  // Present and not null; a value that is no quantity then reads as zero.
  const auto quantity = element.is_object() ? element.find("quantity_per_parent") : element.end();
  // The end test must come first, since an end iterator cannot be dereferenced. A missing or null
  // quantity then becomes "1.000" below, whereas a present one is read even if it turns out to be
  // zero.
  const bool has_quantity = quantity != element.end() && !quantity->is_null();
  // A price is never stored below zero: -50 cents and a missing price both become 0.
  return conn.run(REPLACE_MODIFIER, json_text(element, "uuid").value_or(""), group_uuid,
                  json_text(element, "name").value_or(""),
                  std::max<std::int64_t>(repo::changes::json_cents(element, "price_cents").value_or(0), 0),
                  item_uuid_of(element), json_text(element, "variant_uuid"),
                  has_quantity ? repo::changes::json_quantity(element, "quantity_per_parent") : std::string("1.000"),
                  json_text(element, "kitchen_station_uuid"), json_text(element, "kitchen_station_name"),
                  json_i64(element, "sort_order").value_or(0));
}

// The group's options are replaced whole by the record's "modifiers", in array order.
std::expected<void, db::DbError> upsert_modifier_group(db::Connection& conn, std::string_view key,
                                                       const Json& data, std::int64_t seq) {
  // The group row, the delete and the new options must all use this one uuid, which may be the
  // record's own rather than the key.
  const std::string uuid = uuid_or_key(data, key);
  // A maximum of 0 or less is treated like a missing one and bound as no value; 3 stays 3.
  const auto max_select = json_i64(data, "max_select");
  if (auto r = conn.run(UPSERT_MODIFIER_GROUP, uuid, json_text(data, "name").value_or(""),
                        at_least(data, "min_select", 0, 0),
                        max_select && *max_select > 0 ? max_select : std::nullopt,
                        json_i64(data, "sort_order").value_or(0), seq);
      !r)
    return r;
  // Must run before the inserts, or it would remove the new options too; without it, options
  // dropped from the record would linger. It comes before the array is looked at, so a record
  // without a "modifiers" array leaves the group with no options.
  if (auto r = conn.run(DELETE_GROUP_MODIFIERS, uuid); !r) return r;
  if (!data.is_object()) return {};
  const auto modifiers = data.find("modifiers");
  if (modifiers == data.end() || !modifiers->is_array()) return {};
  // If two elements share a uuid, the later one stays. The first failing write ends the loop with
  // the old options already deleted, so the caller has to roll back to get them back.
  for (const Json& element : *modifiers) {
    if (auto r = write_modifier(conn, uuid, element); !r) return r;
  }
  return {};
}

// Unlike a mark made on this till, a server mark leaves the item's other marks alone.
std::expected<void, db::DbError> upsert_sold_out(db::Connection& conn, std::string_view key, const Json& data,
                                                 std::int64_t seq) {
  // An unknown or missing "until" counts as "end_of_day". A missing business date is stored as
  // empty text and a missing mark time as 0.
  return conn.run(UPSERT_SOLD_OUT, uuid_or_key(data, key), item_uuid_of(data), json_text(data, "variant_uuid"),
                  json_text(data, "modifier_uuid"), one_of(data, "until", {"end_of_day", "manual"}),
                  json_text(data, "business_date").value_or(""), json_time_ms(data, "marked_at").value_or(0), seq);
}

}  // namespace

// Leaves the row's other columns as they were, and a later upsert of the same uuid can switch it
// on again.
std::expected<void, db::DbError> switch_off(db::Connection& conn, RestaurantTable table, std::string_view uuid,
                                            std::int64_t seq) {
  return conn.run(switch_off_sql(table), uuid, seq);
}

std::expected<void, db::DbError> apply_change(db::Connection& conn, std::string_view entity, bool is_upsert,
                                              std::string_view key, const Json& data, std::int64_t seq) {
  const auto chosen = entity_named(entity);
  if (!chosen) return {};
  switch (*chosen) {
    case Entity::Tab: {
      // Bills are judged by their own version there; the change's seq plays no part.
      const std::int64_t now = server::now_ms();
      // A delete passes the key on, but a snapshot is handed over without it, so the bill's
      // identity has to come from the data.
      if (!is_upsert) return close_tab_elsewhere(conn, key, now);
      // What the call yields on success is dropped; only its error reaches the caller.
      auto stored = store_server_snapshot(conn, data, now);
      if (!stored) return std::unexpected(stored.error());
      return {};
    }
    case Entity::FloorPlan:
      return is_upsert ? upsert_floor_plan(conn, key, data, seq)
                       : switch_off(conn, RestaurantTable::FloorPlans, key, seq);
    case Entity::DiningTable:
      return is_upsert ? upsert_dining_table(conn, key, data, seq)
                       : switch_off(conn, RestaurantTable::DiningTables, key, seq);
    case Entity::KitchenStation:
      return is_upsert ? upsert_kitchen_station(conn, key, data, seq)
                       : switch_off(conn, RestaurantTable::KitchenStations, key, seq);
    case Entity::ModifierGroup:
      // A switched-off group keeps its options.
      return is_upsert ? upsert_modifier_group(conn, key, data, seq)
                       : switch_off(conn, RestaurantTable::ModifierGroups, key, seq);
    case Entity::SoldOutItem:
      // The seq is used by the upsert only.
      return is_upsert ? upsert_sold_out(conn, key, data, seq) : conn.run(DELETE_SOLD_OUT, key);
  }
  // Every case above returns, so only a value outside the enum gets here.
  return {};
}

}  // namespace repo::restaurant
