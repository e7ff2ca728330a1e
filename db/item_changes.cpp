/*
 * Writes back office item and variant changes into the catalogue tables and brings the search rows
 * into line afterwards. The apply functions first build the JSON text columns that can fail, then
 * run one upsert that overwrites the stored row, then refresh the search rows of the item
 * concerned. The delete functions go through deactivate instead of an upsert and end in the same
 * refresh. The first error is returned at once with earlier statements left in place, so undoing
 * them rests on the caller's rollback.
 */
#include "db/item_changes.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "db/catalogue_search.hpp"
#include "db/change_fields.hpp"
#include "db/change_records.hpp"
#include "db/rows.hpp"
#include "records/lower_case.hpp"
#include "records/packages.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;
using OptText = std::optional<std::string>;

// Placeholders are positional, so the column list, the values and the arguments in
// apply_catalogue_item must keep one order from ?1 to ?34. On a known uuid the row is updated in
// place with every other column replaced, so a field absent from the change falls back to its
// default rather than keeping its old value. updated_seq is overwritten without a comparison,
// which means the change applied last wins whatever its number.
constexpr std::string_view kItemUpsert =
    "INSERT INTO catalogue_items (uuid, kind, name, description, category_uuid, sku, barcode, plu_code, "
    "price_cents, pricing_type, price_unit, max_price_cents, min_charge_cents, stock_unit_uuid, tracks_stock, "
    "low_stock_threshold, tax_code, earns_points, counts_as_visit, is_active, is_custom, sort_order, image_url, "
    "search_text, updated_seq, age_restricted, is_deposit, deposit_item_uuid, deposit_quantity, package_items, "
    "vehicle_prices, kitchen_station_uuid, kitchen_station_name, modifier_groups) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34) "
    "ON CONFLICT (uuid) DO UPDATE SET kind = excluded.kind, name = excluded.name, "
    "description = excluded.description, category_uuid = excluded.category_uuid, sku = excluded.sku, "
    "barcode = excluded.barcode, plu_code = excluded.plu_code, price_cents = excluded.price_cents, "
    "pricing_type = excluded.pricing_type, price_unit = excluded.price_unit, "
    "max_price_cents = excluded.max_price_cents, min_charge_cents = excluded.min_charge_cents, "
    "stock_unit_uuid = excluded.stock_unit_uuid, tracks_stock = excluded.tracks_stock, "
    "low_stock_threshold = excluded.low_stock_threshold, tax_code = excluded.tax_code, "
    "earns_points = excluded.earns_points, counts_as_visit = excluded.counts_as_visit, "
    "is_active = excluded.is_active, is_custom = excluded.is_custom, sort_order = excluded.sort_order, "
    "image_url = excluded.image_url, search_text = excluded.search_text, updated_seq = excluded.updated_seq, "
    "age_restricted = excluded.age_restricted, is_deposit = excluded.is_deposit, "
    "deposit_item_uuid = excluded.deposit_item_uuid, deposit_quantity = excluded.deposit_quantity, "
    "package_items = excluded.package_items, vehicle_prices = excluded.vehicle_prices, "
    "kitchen_station_uuid = excluded.kitchen_station_uuid, kitchen_station_name = excluded.kitchen_station_name, "
    "modifier_groups = excluded.modifier_groups";

// Follows the same scheme as the item upsert, with eleven positional values and every column but
// uuid replaced on conflict.
constexpr std::string_view kVariantUpsert =
    "INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, sku, barcode, plu_code, price_cents, "
    "tax_code, is_active, updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (uuid) DO UPDATE SET item_uuid = excluded.item_uuid, name = excluded.name, "
    "attributes = excluded.attributes, sku = excluded.sku, barcode = excluded.barcode, "
    "plu_code = excluded.plu_code, price_cents = excluded.price_cents, tax_code = excluded.tax_code, "
    "is_active = excluded.is_active, updated_seq = excluded.updated_seq";

// Null means that the key is missing or that data is no object; a key holding JSON null still
// gives a pointer, so callers that treat null as missing test is_null themselves. The pointer
// refers into data and is good only while data lives unchanged.
const Json* member(const Json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// nlohmann throws when a string is not valid UTF-8, and catching it here turns that into an error
// value, so the callers need no exception handling.
std::expected<std::string, db::DbError> dump(const Json& value) {
  try {
    // nlohmann keeps object members in a std::map, so keys come out in ascending byte order.
    return value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
}

// Both "service" and "package" are stored as "service"; any other text, and a missing kind,
// becomes "product".
std::string item_kind(const Json& data) {
  const auto kind = json_text(data, "kind");
  return kind && (*kind == "service" || *kind == "package") ? "service" : "product";
}

// Missing and null both leave the column without a value, which keeps "no threshold" distinct from
// a threshold of zero.
OptText low_stock_threshold(const Json& data) {
  const Json* value = member(data, "low_stock_threshold");
  if (value == nullptr || value->is_null()) return std::nullopt;
  return json_quantity(data, "low_stock_threshold");
}

// The result is at least 1: a sent 6 stays 6, while 1, 0, -3 or a missing value all give 1.
std::int64_t deposit_quantity(const Json& data) {
  const auto quantity = json_i64(data, "deposit_quantity");
  return quantity && *quantity >= 2 ? *quantity : 1;
}

// Only a missing key takes the shortcut to an empty list; a null or oddly typed value still goes
// through PackageItem, which decides what it yields.
std::string package_items(const Json& data) {
  const Json* value = member(data, "package_items");
  if (value == nullptr) return "[]";
  return PackageItem::to_json_text(PackageItem::from_change(*value));
}

// Vehicle type -> price in cents; members whose value is no integer are dropped.
std::expected<std::string, db::DbError> vehicle_prices(const Json& data) {
  const Json* value = member(data, "vehicle_prices");
  // A missing, non-object or empty value becomes "{}", so the column holds JSON object text in
  // every case.
  if (value == nullptr || !value->is_object() || value->empty()) return std::string("{}");
  Json prices = Json::object();
  if (value != nullptr && value->is_object())
    for (const auto& [vehicle, _] : value->items())
      if (auto cents = json_cents(*value, vehicle)) prices[vehicle] = *cents;
  return dump(prices);
}

// The uuids of the item's modifier groups, in the groups' sort order (ties keep the sent order).
std::expected<std::string, db::DbError> modifier_groups(const Json& data) {
  // Elements without a modifier_group_uuid are skipped and a missing sort_order counts as 0.
  // Groups sent as A with 2, B with none and C with 2 therefore come out as ["B","A","C"]. A uuid
  // sent twice is kept twice.
  const Json* value = member(data, "modifier_groups");
  if (value == nullptr || !value->is_array() || value->empty()) return std::string("[]");
  std::vector<std::pair<std::int64_t, std::string>> groups;
  if (value != nullptr && value->is_array())
    for (const auto& element : *value)
      if (auto uuid = json_text(element, "modifier_group_uuid"))
        groups.emplace_back(json_i64(element, "sort_order").value_or(0), std::move(*uuid));
  // The sort compares only the number, so it has to be a stable one for equal sort orders to keep
  // the sent order.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json uuids = Json::array();
  for (auto& [_, uuid] : groups) uuids.push_back(std::move(uuid));
  return dump(uuids);
}

// Missing and null become "{}"; any other value is stored as sent, without a check that it is an
// object.
std::expected<std::string, db::DbError> variant_attributes(const Json& data) {
  const Json* value = member(data, "attributes");
  if (value == nullptr || value->is_null()) return "{}";
  return dump(*value);
}

}  // namespace

// For example, name "Cola", sku "AB-1", no barcode and plu_code "40" give "cola ab-1 40"; the
// absent code adds no extra space.
std::string item_search_text(const Json& data) {
  std::string text = utf8::to_lower(json_text(data, "name").value_or(""));
  for (const std::string_view key : {"sku", "barcode", "plu_code"}) {
    if (auto piece = json_text(data, key)) {
      text += ' ';
      text += utf8::to_lower(*piece);
    }
  }
  return text;
}

// A failure in either built column returns before the upsert, and the search rows are refreshed
// only once the row itself is stored.
std::expected<void, db::DbError> apply_catalogue_item(db::Connection& conn, const Json& data, std::int64_t seq) {
  // The built JSON columns first, so a value that cannot be written runs no statement.
  auto vehicles = vehicle_prices(data);
  if (!vehicles) return std::unexpected(vehicles.error());
  auto groups = modifier_groups(data);
  if (!groups) return std::unexpected(groups.error());

  const std::string uuid = json_text(data, "uuid").value_or("");
  // The values the index rows are made of, written to the row and then to its index rows.
  const repo::catalogue::ItemSearchFields search{json_text(data, "name").value_or(""), json_text(data, "sku"),
                                                 json_text(data, "barcode"),
                                                 text_or(data, "category_uuid", "catalogue_category_uuid"),
                                                 json_bool(data, "is_active", true)};
  // The argument order is the placeholder order of kItemUpsert. A missing price_cents is stored as
  // 0, whereas the maximum price and minimum charge are passed on without a fallback, so "not set"
  // stays apart from zero.
  auto stored = conn.execute(
      kItemUpsert, uuid, item_kind(data), search.name, json_text(data, "description"), search.category_uuid,
      search.sku, search.barcode, json_text(data, "plu_code"), json_cents(data, "price_cents").value_or(0),
      json_text(data, "pricing_type").value_or("fixed"), json_text(data, "price_unit"),
      json_cents(data, "max_price_cents"), json_cents(data, "min_charge_cents"), json_text(data, "stock_unit_uuid"),
      json_bool(data, "tracks_stock", false), low_stock_threshold(data), text_or(data, "tax_type", "tax_code"),
      json_bool(data, "earns_points", true), json_bool(data, "counts_as_visit", true),
      search.is_active, json_bool(data, "is_custom", false),
      json_i64(data, "sort_order").value_or(0), json_text(data, "image_url"), item_search_text(data), seq,
      json_bool(data, "age_restricted", false), json_bool(data, "is_deposit", false),
      json_text(data, "deposit_item_uuid"), deposit_quantity(data), package_items(data), *vehicles,
      json_text(data, "kitchen_station_uuid"), json_text(data, "kitchen_station_name"), *groups);
  if (!stored) return std::unexpected(stored.error());

  // Passing the fields just stored keeps the index rows equal to the item row.
  return repo::catalogue::refresh_search_rows(conn, uuid, search);
}

// Search rows belong to the item, so a variant change ends by refreshing the item named in
// catalogue_item_uuid. The refresh comes after the upsert because it has to see the variant's new
// values.
std::expected<void, db::DbError> apply_catalogue_variant(db::Connection& conn, const Json& data, std::int64_t seq) {
  auto attributes = variant_attributes(data);
  if (!attributes) return std::unexpected(attributes.error());

  const std::string item_uuid = json_text(data, "catalogue_item_uuid").value_or("");
  // Unlike an item's, a variant's missing price_cents gets no fallback to 0, so a variant without
  // its own price can be told from one priced at zero.
  auto stored = conn.execute(kVariantUpsert, json_text(data, "uuid").value_or(""), item_uuid,
                             json_text(data, "name").value_or(""), *attributes, json_text(data, "sku"),
                             json_text(data, "barcode"), json_text(data, "plu_code"), json_cents(data, "price_cents"),
                             text_or(data, "tax_type", "tax_code"), json_bool(data, "is_active", true), seq);
  if (!stored) return std::unexpected(stored.error());

  return repo::catalogue::refresh_search_rows(conn, item_uuid);
}

// The item is switched off before the refresh, since the refresh goes by the stored state and
// would otherwise keep the rows.
std::expected<void, db::DbError> delete_catalogue_item(db::Connection& conn, std::string_view key, std::int64_t seq) {
  if (auto off = deactivate(conn, ServerTable::CatalogueItems, key, seq); !off) return off;
  return repo::catalogue::refresh_search_rows(conn, key);
}

std::expected<void, db::DbError> delete_catalogue_variant(db::Connection& conn, std::string_view key,
                                                          std::int64_t seq) {
  if (auto off = deactivate(conn, ServerTable::CatalogueVariants, key, seq); !off) return off;
  // The change carries only the variant's key, so the owning item is read from the variant's row,
  // which is still there because deactivation does not delete it.
  auto item = repo::query_one_row(
      conn, "SELECT item_uuid FROM catalogue_variants WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, key);
  if (!item) return std::unexpected(item.error());
  // An unknown variant has no item to refresh and counts as success.
  if (!*item) return {};
  return repo::catalogue::refresh_search_rows(conn, **item);
}

}  // namespace repo::changes
