/*
 * Applies one change record from the server to the local tables. apply_change looks up the
 * record's entity name in kEntities, and the row it finds decides the route: waitlist, reservation
 * and restaurant entities go to their own modules, the others to upsert or remove here, depending
 * on the operation. The same table answers is_catalogue_entity. The result is true for a record
 * ignored because its entity is unknown, false for one that was routed, and an error when its
 * handler failed.
 */
#include "db/apply_change.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "db/branch_changes.hpp"
#include "db/device_changes.hpp"
#include "db/item_changes.hpp"
#include "db/membership_changes.hpp"
#include "db/offers.hpp"
#include "db/promotion_changes.hpp"
#include "db/reservation_changes.hpp"
#include "db/restaurant_changes.hpp"
#include "db/structure_changes.hpp"
#include "db/waitlist_changes.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;

// The route of a change, not its exact kind: several names may share one value. "birthday_grant"
// travels as Reservation and six names travel as Restaurant, which is why the handlers of those
// two are also given the record's entity name.
enum class Entity {
  CatalogueItem,
  CatalogueVariant,
  CatalogueCategory,
  Unit,
  CatalogueItemUnit,
  ScaleBarcodeFormat,
  QuickKeyLayout,
  QuickKey,
  Offer,
  Promotion,
  TaxRate,
  TenantSettings,
  LoyaltyRules,
  Membership,
  Reward,
  Branch,
  Staff,
  Device,
  Customer,
  StockLevel,
  WaitlistEntry,
  Reservation,
  Restaurant,
};

struct EntityRow {
  std::string_view name;
  Entity entity;
  // Independent of the route: "modifier_group" and "tab" both go to the restaurant module, but
  // only the first counts as catalogue.
  bool catalogue;
};

// The size has to be raised together with the list. One row too many does not compile, while a
// size that is too large leaves rows with an empty name at the end.
constexpr std::array<EntityRow, 29> kEntities{{
    {"catalogue_item", Entity::CatalogueItem, true},
    {"catalogue_variant", Entity::CatalogueVariant, true},
    {"catalogue_category", Entity::CatalogueCategory, true},
    {"unit", Entity::Unit, true},
    {"catalogue_item_unit", Entity::CatalogueItemUnit, true},
    {"scale_barcode_format", Entity::ScaleBarcodeFormat, true},
    {"quick_key_layout", Entity::QuickKeyLayout, true},
    {"quick_key", Entity::QuickKey, true},
    {"offer", Entity::Offer, true},
    {"promotion", Entity::Promotion, true},
    {"tax_rate", Entity::TaxRate, true},
    {"tenant_settings", Entity::TenantSettings, true},
    {"loyalty_rules", Entity::LoyaltyRules, false},
    {"membership", Entity::Membership, false},
    {"reward", Entity::Reward, false},
    {"branch", Entity::Branch, false},
    {"staff", Entity::Staff, false},
    {"device", Entity::Device, false},
    {"customer", Entity::Customer, false},
    {"stock_level", Entity::StockLevel, false},
    {"waitlist_entry", Entity::WaitlistEntry, false},
    {"reservation", Entity::Reservation, false},
    {"birthday_grant", Entity::Reservation, false},
    {"tab", Entity::Restaurant, false},
    {"floor_plan", Entity::Restaurant, false},
    {"dining_table", Entity::Restaurant, false},
    {"kitchen_station", Entity::Restaurant, false},
    {"modifier_group", Entity::Restaurant, true},
    {"sold_out_item", Entity::Restaurant, true},
}};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole run; nullptr means that the name is unknown.
const EntityRow* find_entity(std::string_view name) {
  auto it = std::find_if(kEntities.begin(), kEntities.end(), [&](const EntityRow& row) { return row.name == name; });
  return it == kEntities.end() ? nullptr : &*it;
}

// On a conflict the email is the one column that keeps its stored value when the record brings
// none; name, tier and the rest are overwritten even with NULL. So a stored customer with a name
// and an email, updated by a record with neither, keeps the email and loses the name. The update
// also revives a deleted or merged customer and marks it as no longer created locally, but leaves
// synced_at alone.
constexpr std::string_view kCustomerUpsert =
    "INSERT INTO customers (uuid, phone, name, email, points_balance, tier_name, total_visits, date_of_birth, "
    "member_multiplier, credit_enabled, credit_limit_cents, credit_balance_cents, credit_available_cents, "
    "marketing_opt_in, is_placeholder_phone, is_walk_in, is_active, merged_into_uuid, created_locally, synced_at, "
    "updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 1, NULL, 0, NULL, "
    "?17) "
    "ON CONFLICT (uuid) DO UPDATE SET phone = excluded.phone, name = excluded.name, "
    "email = COALESCE(excluded.email, customers.email), points_balance = excluded.points_balance, "
    "tier_name = excluded.tier_name, total_visits = excluded.total_visits, date_of_birth = excluded.date_of_birth, "
    "member_multiplier = excluded.member_multiplier, credit_enabled = excluded.credit_enabled, "
    "credit_limit_cents = excluded.credit_limit_cents, credit_balance_cents = excluded.credit_balance_cents, "
    "credit_available_cents = excluded.credit_available_cents, marketing_opt_in = excluded.marketing_opt_in, "
    "is_placeholder_phone = excluded.is_placeholder_phone, is_walk_in = excluded.is_walk_in, is_active = 1, "
    "merged_into_uuid = NULL, created_locally = 0, updated_seq = excluded.updated_seq";

std::expected<void, db::DbError> apply_customer(db::Connection& conn, const Json& data, std::int64_t seq) {
  static const Json kNoCredit = Json::object();
  const auto credit_member = data.is_object() ? data.find("credit") : data.end();
  // A missing credit member, or one that is not an object, is replaced by an empty object, so the
  // reads below need no test of their own and `enabled` falls back to false.
  const Json& credit =
      credit_member != data.end() && credit_member->is_object() ? *credit_member : kNoCredit;

  auto tier = json_text(data, "tier");
  // The second name is read only when "tier" yields no text, so "tier" wins when both are present.
  if (!tier) tier = json_text(data, "tier_name");
  // Multiplier and opt-in stay empty unless the member has the right JSON type, which keeps "not
  // stated" apart from a real value. The number 2 gives 2.0, while the string "2" gives nothing;
  // an absent opt-in is not turned into a refusal.
  std::optional<double> multiplier;
  if (data.is_object()) {
    if (auto m = data.find("member_multiplier"); m != data.end() && m->is_number()) multiplier = m->get<double>();
  }
  std::optional<bool> opt_in;
  if (data.is_object()) {
    if (auto o = data.find("marketing_opt_in"); o != data.end() && o->is_boolean()) opt_in = o->get<bool>();
  }
  return conn.run(kCustomerUpsert, json_text(data, "uuid").value_or(""), json_text(data, "phone").value_or(""),
                  json_text(data, "name"), json_text(data, "email"), json_i64(data, "total_points").value_or(0),
                  tier, json_i64(data, "total_visits"), json_text(data, "date_of_birth"), multiplier,
                  json_bool(credit, "enabled", false), json_cents(credit, "limit_cents"),
                  json_cents(credit, "balance_cents"), json_cents(credit, "available_cents"), opt_in,
                  json_bool(data, "is_placeholder_phone", false), json_bool(data, "is_walk_in", false), seq);
}

// A delete carries the customer it was merged into, when it was a merge.
std::expected<void, db::DbError> delete_customer(db::Connection& conn, const ChangeRecord& record) {
  std::optional<std::string> merged_into;
  if (record.data) merged_into = json_text(*record.data, "merged_into_uuid");
  // The row stays and is only marked inactive. A plain delete passes no merge target, which also
  // clears one stored earlier. An UPDATE that matches no row changes nothing, so deleting a
  // customer this till never had adds no row.
  return conn.run("UPDATE customers SET is_active = 0, merged_into_uuid = ?2, updated_seq = ?3 WHERE uuid = ?1",
                  record.key, merged_into, record.seq);
}

// Only the five bands "A" to "E" exist; any other code is skipped without a word.
std::expected<void, db::DbError> apply_tax_rate(db::Connection& conn, const Json& data, std::int64_t seq) {
  std::string code = json_text(data, "code").value_or("");
  // Folding the case first makes "b" and "B" the same row, since the code is the conflict key. The
  // cast matters because std::toupper is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (code.size() != 1 || code[0] < 'A' || code[0] > 'E') return {};
  return conn.run(
      "INSERT INTO tax_rates (code, name, rate_basis_points, updated_seq) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (code) DO UPDATE SET name = excluded.name, rate_basis_points = excluded.rate_basis_points, "
      "updated_seq = excluded.updated_seq",
      code, json_text(data, "name").value_or(""), json_i64(data, "rate_basis_points").value_or(0), seq);
}

// The till's own movements (local_delta) survive every server update.
std::expected<void, db::DbError> apply_stock_level(db::Connection& conn, const ChangeRecord& record,
                                                   const Json& data) {
  // Without an item uuid in the data, the key's part before the first colon is used: "i1:v1:b1"
  // gives "i1". A key with no colon is taken whole, because substr cuts the npos length to what is
  // there.
  std::string item = json_text(data, "catalogue_item_uuid")
                         .value_or(std::string(std::string_view(record.key).substr(0, record.key.find(':'))));
  // No variant is stored as an empty string and not as NULL: SQLite treats NULLs in a unique key
  // as distinct, so the conflict would not be found and each update would add another row.
  // local_delta is left out of the SET list, and that is what preserves it.
  return conn.run(
      "INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (item_uuid, variant_uuid) DO UPDATE SET quantity = excluded.quantity, "
      "server_seq = excluded.server_seq",
      item, json_text(data, "catalogue_variant_uuid").value_or(""), json_quantity(data, "quantity"), record.seq);
}

// The key is item:variant:branch, "-" standing for no variant.
std::expected<void, db::DbError> delete_stock_level(db::Connection& conn, std::string_view key) {
  // The key "i1:-:b1" gives the item "i1" and the rest "-:b1", which is cut to "-" and then
  // emptied, to match how apply_stock_level stores a missing variant. A key without a colon is all
  // item, with an empty variant. The branch part is not used.
  const auto first = key.find(':');
  const std::string_view item = key.substr(0, first);
  std::string_view variant;
  if (first != std::string_view::npos) {
    variant = key.substr(first + 1);
    variant = variant.substr(0, variant.find(':'));
    if (variant == "-") variant = {};
  }
  // The quantity is set to zero and the row kept, so its other columns, server_seq among them,
  // hold their values.
  return conn.run("UPDATE stock_levels SET quantity = '0.000' WHERE item_uuid = ?1 AND variant_uuid = ?2", item,
                  variant);
}

// Hands the data to the one function that knows the entity's table. A new Entity value needs a
// case both here and in remove, or a route of its own in apply_change; otherwise the default
// reports success and nothing is stored.
std::expected<void, db::DbError> upsert(db::Connection& conn, Entity entity, const ChangeRecord& record,
                                        const Json& data) {
  const std::int64_t seq = record.seq;
  switch (entity) {
    case Entity::CatalogueItem: return apply_catalogue_item(conn, data, seq);
    case Entity::CatalogueVariant: return apply_catalogue_variant(conn, data, seq);
    case Entity::CatalogueCategory: return apply_category(conn, data, seq);
    case Entity::Unit: return apply_unit(conn, data, seq);
    case Entity::CatalogueItemUnit: return apply_item_unit(conn, data, seq);
    case Entity::ScaleBarcodeFormat: return apply_scale_barcode_format(conn, data, seq);
    case Entity::QuickKeyLayout: return apply_quick_key_layout(conn, data, seq);
    case Entity::QuickKey: return apply_quick_key(conn, data, seq);
    case Entity::Offer: return apply_offer(conn, data, seq);
    case Entity::Promotion: return apply_promotion(conn, data, seq);
    case Entity::TaxRate: return apply_tax_rate(conn, data, seq);
    // Tenant settings and loyalty rules have no table function here: the whole JSON value is
    // stored as one setting under its name.
    case Entity::TenantSettings: return store_setting(conn, "tenant_settings", data, seq);
    case Entity::LoyaltyRules: return store_setting(conn, "loyalty_rules", data, seq);
    case Entity::Membership: return apply_membership(conn, data, seq);
    case Entity::Reward: return apply_reward(conn, data, seq);
    case Entity::Branch: return apply_branch(conn, data, seq);
    case Entity::Staff: return apply_staff(conn, data, seq);
    case Entity::Device: return apply_device(conn, data, seq);
    case Entity::Customer: return apply_customer(conn, data, seq);
    // Gets the whole record, since the item may have to be read from its key.
    case Entity::StockLevel: return apply_stock_level(conn, record, data);
    default: return {};  // routed before
  }
}

// Works from the key, as a delete need not carry data; the customer is the exception and is given
// the record for its merge target. Entities that only need switching off share deactivate, with
// their table named.
std::expected<void, db::DbError> remove(db::Connection& conn, Entity entity, const ChangeRecord& record) {
  const std::string_view key = record.key;
  const std::int64_t seq = record.seq;
  switch (entity) {
    case Entity::CatalogueItem: return delete_catalogue_item(conn, key, seq);
    case Entity::CatalogueVariant: return delete_catalogue_variant(conn, key, seq);
    case Entity::CatalogueCategory: return deactivate(conn, ServerTable::CatalogueCategories, key, seq);
    case Entity::Unit: return deactivate(conn, ServerTable::Units, key, seq);
    case Entity::CatalogueItemUnit: return deactivate(conn, ServerTable::CatalogueItemUnits, key, seq);
    case Entity::ScaleBarcodeFormat: return deactivate(conn, ServerTable::ScaleBarcodeFormats, key, seq);
    case Entity::QuickKeyLayout: return delete_quick_key_layout(conn, key);
    case Entity::QuickKey: return delete_quick_key(conn, key);
    case Entity::Offer: return deactivate(conn, ServerTable::Offers, key, seq);
    case Entity::Promotion: return deactivate(conn, ServerTable::Promotions, key, seq);
    // Deletes of tax rates and tenant settings are accepted without effect: the stored values stay
    // in use, and apply_change still reports the record as routed.
    case Entity::TaxRate: return {};
    case Entity::TenantSettings: return {};
    // A delete stores an empty rule list under the same setting, with the delete's sequence
    // number, instead of taking the setting away.
    case Entity::LoyaltyRules: return store_setting(conn, "loyalty_rules", Json{{"rules", Json::array()}}, seq);
    case Entity::Membership: return deactivate(conn, ServerTable::CustomerMemberships, key, seq);
    case Entity::Reward: return deactivate(conn, ServerTable::Rewards, key, seq);
    case Entity::Branch: return deactivate(conn, ServerTable::Branches, key, seq);
    case Entity::Staff: return deactivate(conn, ServerTable::Staff, key, seq);
    case Entity::Device:
      // A deleted device is marked as revoked, so its row can still be found by uuid.
      return conn.run("UPDATE branch_devices SET is_revoked = 1, updated_seq = ?2 WHERE uuid = ?1", key, seq);
    case Entity::Customer: return delete_customer(conn, record);
    case Entity::StockLevel: return delete_stock_level(conn, key);
    default: return {};  // routed before
  }
}

}  // namespace

std::expected<bool, db::DbError> apply_change(db::Connection& conn, const ChangeRecord& record) {
  const Json& data = data_of(record);
  const EntityRow* row = find_entity(record.entity);
  const bool is_upsert = record.operation == ChangeOperation::Upsert;
  if (row == nullptr) {
    // An unknown entity is logged and reported as ignored, not as an error, so one such record
    // does not make the caller's work fail.
    SPDLOG_WARN("ignored a change for an entity this app does not know entity={} operation={}", record.entity,
                 is_upsert ? "Upsert" : "Delete");
    return true;
  }

  std::expected<void, db::DbError> done;
  // The three cases with their own modules must be caught here: upsert and remove answer them with
  // success and do nothing, so a change that reached the default branch would be lost without an
  // error.
  switch (row->entity) {
    case Entity::WaitlistEntry:
      done = repo::waitlist::apply_change(conn, record.operation, record.key, data, record.seq);
      break;
    case Entity::Reservation:
      done = repo::reservations::apply_change(conn, record.entity, record.operation, record.key, data, record.seq);
      break;
    case Entity::Restaurant:
      done = repo::restaurant::apply_change(conn, record.entity, is_upsert, record.key, data, record.seq);
      break;
    default: done = is_upsert ? upsert(conn, row->entity, record, data) : remove(conn, row->entity, record); break;
  }
  if (!done) return std::unexpected(done.error());
  return false;
}

// An unknown name gives false, the same as a known entity outside the catalogue; the two can be
// told apart only through apply_change.
bool is_catalogue_entity(std::string_view entity) {
  const EntityRow* row = find_entity(entity);
  return row != nullptr && row->catalogue;
}

}  // namespace repo::changes
