/*
 * Flattens a back office JSON record into column values and upserts them by uuid, with updated_seq
 * set to the change's seq. For a membership, membership_row does all the reading and JSON writing
 * first, so a record that cannot be written as JSON returns an error before any SQL runs;
 * apply_reward dumps its payload ahead of its statement to the same effect. A missing field takes
 * a default or becomes NULL rather than failing the record. Neither upsert compares seq with the
 * stored updated_seq, so the record applied last wins and the caller decides the order.
 */
#include "db/membership_changes.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "db/change_fields.hpp"
#include "records/change_values.hpp"
#include "records/memberships.hpp"
#include "records/server_clock.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;

// Values for the INSERT in apply_membership, in its column order. An empty optional is stored as
// NULL; covered_items, item_uses, branch_uuids, recent_uses and freezes hold finished JSON text.
struct MembershipRow {
  std::string uuid;
  std::optional<std::string> customer_uuid;
  std::optional<std::string> number_plate;
  std::string status;
  bool is_active = true;
  bool vehicle_bound = false;
  bool renewable = false;
  std::optional<std::int64_t> usage_limit;
  std::string covered_items;
  std::string item_uses;
  std::string branch_uuids;
  std::optional<std::int64_t> term_starts_at;
  std::optional<std::int64_t> term_ends_at;
  std::int64_t term_uses = 0;
  std::optional<std::int64_t> daily_limit;
  std::optional<std::int64_t> min_minutes_between_uses;
  std::optional<std::string> plan_name;
  std::optional<std::int64_t> grace_ends_at;
  std::optional<double> points_multiplier;
  std::string recent_uses;
  std::string freezes;
};

// Throws nlohmann's exception when a text cannot be written as JSON (not UTF-8).
MembershipRow membership_row(const Json& data) {
  MembershipRow row;
  row.uuid = json_text(data, "uuid").value_or("");
  row.customer_uuid = json_text(data, "customer_uuid");
  row.number_plate = json_text(data, "number_plate");
  row.status = json_text(data, "status").value_or("active");
  // Derived, not sent: a missing status has just become "active" and so counts as active, while a
  // value other than these two hides the row from the queries that filter on is_active = 1.
  row.is_active = row.status == "active" || row.status == "grace";
  // An absent binding compares unequal, so it gives false.
  row.vehicle_bound = json_text(data, "binding") == "vehicle";
  row.renewable = json_bool(data, "is_renewable", false);
  row.usage_limit = json_i64(data, "usage_limit_per_term");

  // Keyed by item uuid, so a later element for the same item replaces the earlier one.
  Json covered = Json::object();
  // Item "a" with a limit of 5 and 2 uses gives covered_items {"a":5} and item_uses {"a":2}.
  Json uses = Json::object();
  if (const Json& items = field_or_null(data, "covered_items"); items.is_array()) {
    for (const Json& element : items) {
      if (!element.is_object()) continue;
      const auto item_uuid = json_text(element, "catalogue_item_uuid");
      if (!item_uuid) continue;
      // The limit is copied as sent, null included; the uses become an integer, 0 when absent.
      // Both objects end up with the same keys.
      covered[*item_uuid] = field_or_null(element, "usage_limit_per_term");
      uses[*item_uuid] = json_i64(element, "uses_this_term").value_or(0);
    }
  }
  row.covered_items = covered.dump();
  row.item_uses = uses.dump();

  const Json& branches = field_or_null(data, "branch_uuids");
  // Anything but a list becomes an empty list, because parse_stored in memberships_store.cpp
  // leaves out a membership whose branch_uuids does not read as one.
  row.branch_uuids = branches.is_array() ? branches.dump() : "[]";

  row.term_starts_at = json_timestamp_ms(field_or_null(data, "term_starts_at"));
  row.term_ends_at = json_timestamp_ms(field_or_null(data, "term_ends_at"));
  row.term_uses = json_i64(data, "uses_this_term").value_or(0);
  row.daily_limit = json_i64(data, "daily_limit");
  row.min_minutes_between_uses = json_i64(data, "min_minutes_between_uses");
  row.plan_name = json_text(data, "plan_name");
  row.grace_ends_at = json_timestamp_ms(field_or_null(data, "grace_ends_at"));
  // A missing or non-numeric multiplier stays empty, and the points_multiplier query then skips
  // the row.
  if (const Json& multiplier = field_or_null(data, "points_multiplier"); multiplier.is_number())
    row.points_multiplier = multiplier.get<double>();
  // Converted from the change's form to the text that from_json_text reads back when memberships
  // are loaded.
  row.recent_uses = MembershipUse::to_json_text(MembershipUse::from_change(field_or_null(data, "recent_uses")));
  row.freezes = MembershipFreeze::to_json_text(MembershipFreeze::from_change(field_or_null(data, "freezes")));
  return row;
}

}  // namespace

std::expected<void, db::DbError> apply_membership(db::Connection& conn, const Json& data, std::int64_t seq) {
  MembershipRow row;
  try {
    row = membership_row(data);
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  // The load adds already pushed local sales only from this moment on, since earlier ones are
  // taken as counted in the record. Each applied change therefore resets that cut-off.
  const std::int64_t received_at = server::now_ms();
  // The arguments follow the placeholders by position, with seq as ?22 and received_at as ?23.
  // Columns absent from the update list keep their values on an existing row.
  auto stored = conn.execute(
      "INSERT INTO customer_memberships (uuid, customer_uuid, number_plate, status, is_active, vehicle_bound, "
      "renewable, usage_limit, covered_items, item_uses, branch_uuids, term_starts_at, term_ends_at, term_uses, "
      "daily_limit, min_minutes_between_uses, plan_name, grace_ends_at, points_multiplier, recent_uses, freezes, "
      "updated_seq, received_at, is_frozen) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, 0) "
      "ON CONFLICT (uuid) DO UPDATE SET customer_uuid = excluded.customer_uuid, "
      "number_plate = excluded.number_plate, status = excluded.status, is_active = excluded.is_active, "
      "vehicle_bound = excluded.vehicle_bound, renewable = excluded.renewable, usage_limit = excluded.usage_limit, "
      "covered_items = excluded.covered_items, item_uses = excluded.item_uses, "
      "branch_uuids = excluded.branch_uuids, term_starts_at = excluded.term_starts_at, "
      "term_ends_at = excluded.term_ends_at, term_uses = excluded.term_uses, daily_limit = excluded.daily_limit, "
      "min_minutes_between_uses = excluded.min_minutes_between_uses, plan_name = excluded.plan_name, "
      "grace_ends_at = excluded.grace_ends_at, points_multiplier = excluded.points_multiplier, "
      "recent_uses = excluded.recent_uses, freezes = excluded.freezes, updated_seq = excluded.updated_seq, "
      "received_at = excluded.received_at, is_frozen = 0",
      row.uuid, row.customer_uuid, row.number_plate, row.status, row.is_active, row.vehicle_bound, row.renewable,
      row.usage_limit, row.covered_items, row.item_uses, row.branch_uuids, row.term_starts_at, row.term_ends_at,
      row.term_uses, row.daily_limit, row.min_minutes_between_uses, row.plan_name, row.grace_ends_at,
      row.points_multiplier, row.recent_uses, row.freezes, seq, received_at);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

std::expected<void, db::DbError> apply_reward(db::Connection& conn, const Json& data, std::int64_t seq) {
  auto item_uuid = json_text(data, "catalogue_item_uuid");
  // Fallback for records that carry the item under the shorter key; with neither key the column is
  // NULL.
  if (!item_uuid) item_uuid = json_text(data, "item_uuid");
  std::string payload;
  // dump throws on text that is not UTF-8 anywhere in the record, even in a field with no column
  // of its own.
  try {
    payload = data.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  // The key type goes to reward_type, and expires_at goes to expires_on as text. A record without
  // is_active switches the reward on, including one that was switched off before.
  auto stored = conn.execute(
      "INSERT INTO rewards (uuid, name, reward_type, reward_value, reward_value_type, item_uuid, points_required, "
      "qualification_type, branch_uuid, expires_on, is_active, payload, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, reward_type = excluded.reward_type, "
      "reward_value = excluded.reward_value, reward_value_type = excluded.reward_value_type, "
      "item_uuid = excluded.item_uuid, points_required = excluded.points_required, "
      "qualification_type = excluded.qualification_type, branch_uuid = excluded.branch_uuid, "
      "expires_on = excluded.expires_on, is_active = excluded.is_active, payload = excluded.payload, "
      "updated_seq = excluded.updated_seq",
      json_text(data, "uuid").value_or(""), json_text(data, "name").value_or(""),
      json_text(data, "type").value_or("item"), json_i64(data, "reward_value").value_or(0),
      json_text(data, "reward_value_type"), item_uuid, json_i64(data, "points_required").value_or(0),
      json_text(data, "qualification_type").value_or("points"), json_text(data, "branch_uuid"),
      json_text(data, "expires_at"), json_bool(data, "is_active", true), payload, seq);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace repo::changes
