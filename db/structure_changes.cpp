/*
 * Writes the back office's category, unit, sale unit, scale format and quick-key data into their
 * tables. Each apply function reads the fields from the JSON object, fills in defaults and binds
 * them to one of the upsert statements below, whose numbered parameters follow the order of the
 * arguments. The seq passed in lands in updated_seq without being compared with the stored one, so
 * the last call wins and changes must be applied in order. Only apply_category goes on to other
 * work, because search rows depend on the category.
 */
#include "db/structure_changes.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "db/catalogue_search.hpp"
#include "db/change_fields.hpp"
#include "db/rows.hpp"
#include "records/change_values.hpp"
#include "records/decimal.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;
using OptText = std::optional<std::string>;

// Leaves out the kitchen station columns, which kCategoryKitchenStation writes afterwards. On a
// known uuid the other columns are all replaced, so a field missing from the data overwrites the
// old value with its default or null.
constexpr std::string_view kCategoryUpsert =
    "INSERT INTO catalogue_categories (uuid, parent_uuid, name, position, colour, is_active, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT (uuid) DO UPDATE SET parent_uuid = excluded.parent_uuid, name = excluded.name, "
    "position = excluded.position, colour = excluded.colour, is_active = excluded.is_active, "
    "updated_seq = excluded.updated_seq";

// An UPDATE alone changes nothing when the uuid has no row, so it must run after kCategoryUpsert.
constexpr std::string_view kCategoryKitchenStation =
    "UPDATE catalogue_categories SET kitchen_station_uuid = ?2, kitchen_station_name = ?3 WHERE uuid = ?1";

constexpr std::string_view kUnitUpsert =
    "INSERT INTO units (uuid, name, symbol, allows_decimals, etims_quantity_unit_code, is_active, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, symbol = excluded.symbol, "
    "allows_decimals = excluded.allows_decimals, etims_quantity_unit_code = excluded.etims_quantity_unit_code, "
    "is_active = excluded.is_active, updated_seq = excluded.updated_seq";

// is_active is a literal 1 in both the insert and the update, so a unit that was switched off
// becomes active again when it is sent anew. It takes no parameter, which is why ?11 is
// updated_seq and not is_active.
constexpr std::string_view kItemUnitUpsert =
    "INSERT INTO catalogue_item_units (uuid, item_uuid, variant_uuid, unit_uuid, factor_milli, price_cents, "
    "barcode, can_sell, is_default_sale, position, is_active, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11) "
    "ON CONFLICT (uuid) DO UPDATE SET item_uuid = excluded.item_uuid, variant_uuid = excluded.variant_uuid, "
    "unit_uuid = excluded.unit_uuid, factor_milli = excluded.factor_milli, price_cents = excluded.price_cents, "
    "barcode = excluded.barcode, can_sell = excluded.can_sell, is_default_sale = excluded.is_default_sale, "
    "position = excluded.position, is_active = 1, updated_seq = excluded.updated_seq";

constexpr std::string_view kScaleFormatUpsert =
    "INSERT INTO scale_barcode_formats (uuid, name, prefix, item_code_length, value_length, value_type, "
    "value_decimals, has_value_check_digit, is_active, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, prefix = excluded.prefix, "
    "item_code_length = excluded.item_code_length, value_length = excluded.value_length, "
    "value_type = excluded.value_type, value_decimals = excluded.value_decimals, "
    "has_value_check_digit = excluded.has_value_check_digit, is_active = excluded.is_active, "
    "updated_seq = excluded.updated_seq";

// Conflicts are settled on uuid alone: setting is_default on one layout does not clear it on
// another.
constexpr std::string_view kLayoutUpsert =
    "INSERT INTO quick_key_layouts (uuid, branch_uuid, name, columns, is_default, updated_seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (uuid) DO UPDATE SET branch_uuid = excluded.branch_uuid, name = excluded.name, "
    "columns = excluded.columns, is_default = excluded.is_default, updated_seq = excluded.updated_seq";

// A uuid that is already stored is moved as well as changed, since layout, page and position are
// among the replaced columns.
constexpr std::string_view kQuickKeyUpsert =
    "INSERT INTO quick_keys (uuid, layout_uuid, page, position, item_uuid, variant_uuid, item_unit_uuid, "
    "category_uuid, label, colour, updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (uuid) DO UPDATE SET layout_uuid = excluded.layout_uuid, page = excluded.page, "
    "position = excluded.position, item_uuid = excluded.item_uuid, variant_uuid = excluded.variant_uuid, "
    "item_unit_uuid = excluded.item_unit_uuid, category_uuid = excluded.category_uuid, label = excluded.label, "
    "colour = excluded.colour, updated_seq = excluded.updated_seq";

// Falls back to the second key whenever the first gives no integer, and gives none when neither
// does, leaving the default to the caller.
std::optional<std::int64_t> i64_or(const Json& data, std::string_view key, std::string_view otherwise) {
  if (auto value = json_i64(data, key)) return value;
  return json_i64(data, otherwise);
}

// Drops the row count and keeps only the error, so a statement that changed no row still counts as
// success.
std::expected<void, db::DbError> ran(const std::expected<std::int64_t, db::DbError>& changed) {
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

// Tries the most exact source first. With no "factor_milli", a "factor" of "2.5" gives 2500, while
// "0" or text that does not parse gives 1000, one base unit. The above-zero test applies to
// "factor" only.
std::int64_t item_unit_factor_milli(const Json& data) {
  if (auto milli = json_i64(data, "factor_milli")) return *milli;
  // json_text gives a text as it stands and a number as its shortest decimal text.
  if (auto factor = json_text(data, "factor")) {
    auto quantity = pricing::decimal::parse_quantity(*factor);
    // Failing this test is not an error; control drops to the default below.
    if (quantity && quantity->thousandths > 0) return quantity->thousandths;
  }
  return 1000;
}

// The steps depend on their order: the row must exist before the station update can find it, and
// the new name must be stored before the search rows are refreshed. The first error ends the
// function with the earlier steps already executed, which is why the caller has to roll back.
std::expected<void, db::DbError> apply_category(db::Connection& conn, const Json& data, std::int64_t seq) {
  // Kept in a variable because the upsert, the station update and the item query must all use the
  // same uuid.
  const std::string uuid = json_text(data, "uuid").value_or("");
  if (auto r = ran(conn.execute(kCategoryUpsert, uuid, json_text(data, "parent_uuid"),
                                json_text(data, "name").value_or(""),
                                i64_or(data, "position", "sort_order").value_or(0), json_text(data, "colour"),
                                json_bool(data, "is_active", true), seq));
      !r)
    return r;
  // Runs on every call, even without station data, so that a category taken off a station loses
  // its old one.
  if (auto r = ran(conn.execute(kCategoryKitchenStation, uuid, json_text(data, "kitchen_station_uuid"),
                                json_text(data, "kitchen_station_name")));
      !r)
    return r;

  // Collected first, so no read is still open while the search rows are rewritten.
  auto stmt = conn.prepare("SELECT uuid FROM catalogue_items WHERE category_uuid = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(uuid); !b) return std::unexpected(b.error());
  auto items = db::collect_rows<std::string>(*stmt);
  if (!items) return std::unexpected(items.error());
  // The cost grows with the number of items in the category, as each one is refreshed by its own
  // call.
  for (const auto& [item_uuid] : *items)
    if (auto r = repo::catalogue::refresh_search_rows(conn, item_uuid); !r) return r;
  return {};
}

// Without the flags in the data a unit is active and takes whole quantities only. Missing name and
// symbol become empty text, while a missing eTIMS code is passed on as absent.
std::expected<void, db::DbError> apply_unit(db::Connection& conn, const Json& data, std::int64_t seq) {
  return ran(conn.execute(kUnitUpsert, json_text(data, "uuid").value_or(""), json_text(data, "name").value_or(""),
                          json_text(data, "symbol").value_or(""), json_bool(data, "allows_decimals", false),
                          json_text(data, "etims_quantity_unit_code"), json_bool(data, "is_active", true), seq));
}

// Item and variant are each looked up under two key names, the "catalogue_" one first. A missing
// item becomes '' but a missing variant stays absent. The "is_active" field is not read here,
// matching the fixed 1 in the statement.
std::expected<void, db::DbError> apply_item_unit(db::Connection& conn, const Json& data, std::int64_t seq) {
  return ran(conn.execute(kItemUnitUpsert, json_text(data, "uuid").value_or(""),
                          text_or(data, "catalogue_item_uuid", "item_uuid").value_or(""),
                          text_or(data, "catalogue_variant_uuid", "variant_uuid"),
                          json_text(data, "unit_uuid").value_or(""), item_unit_factor_milli(data),
                          json_cents(data, "price_cents"), json_text(data, "barcode"),
                          json_bool(data, "can_sell", true), json_bool(data, "is_default_sale", false),
                          json_i64(data, "position").value_or(0), seq));
}

std::expected<void, db::DbError> apply_scale_barcode_format(db::Connection& conn, const Json& data,
                                                            std::int64_t seq) {
  // Stays optional: a missing type compares unequal to "price" below and so is stored as "weight",
  // as is any other text. The column therefore receives only these two words from here.
  const auto value_type = text_or(data, "value_type", "value_kind");
  // Missing lengths default to 5 digits each and missing decimals to 3, so a weight value of 01250
  // would stand for 1.250.
  return ran(conn.execute(kScaleFormatUpsert, json_text(data, "uuid").value_or(""),
                          json_text(data, "name").value_or(""), json_text(data, "prefix").value_or(""),
                          json_i64(data, "item_code_length").value_or(5), json_i64(data, "value_length").value_or(5),
                          std::string_view(value_type == "price" ? "price" : "weight"),
                          json_i64(data, "value_decimals").value_or(3),
                          json_bool(data, "has_value_check_digit", false), json_bool(data, "is_active", true), seq));
}

// A missing branch is passed on as absent and not as '', while a missing column count becomes 5.
std::expected<void, db::DbError> apply_quick_key_layout(db::Connection& conn, const Json& data, std::int64_t seq) {
  return ran(conn.execute(kLayoutUpsert, json_text(data, "uuid").value_or(""),
                          text_or(data, "branch_uuid", "location_uuid"), json_text(data, "name").value_or(""),
                          json_i64(data, "columns").value_or(5), json_bool(data, "is_default", false), seq));
}

// Item, variant, sale unit and category are passed on as read, so one that is absent clears what
// the key pointed to before. The layout has no such freedom: when missing it becomes ''. Page
// counts from 1 by default and position from 0.
std::expected<void, db::DbError> apply_quick_key(db::Connection& conn, const Json& data, std::int64_t seq) {
  return ran(conn.execute(kQuickKeyUpsert, json_text(data, "uuid").value_or(""),
                          text_or(data, "layout_uuid", "quick_key_layout_uuid").value_or(""),
                          json_i64(data, "page").value_or(1), json_i64(data, "position").value_or(0),
                          text_or(data, "catalogue_item_uuid", "item_uuid"),
                          text_or(data, "catalogue_variant_uuid", "variant_uuid"),
                          text_or(data, "catalogue_item_unit_uuid", "item_unit_uuid"),
                          text_or(data, "catalogue_category_uuid", "category_uuid"), json_text(data, "label"),
                          json_text(data, "colour"), seq));
}

std::expected<void, db::DbError> delete_quick_key_layout(db::Connection& conn, std::string_view key) {
  // If this fails the layout is left in place, so its keys are never orphaned by a half-done
  // delete.
  if (auto r = ran(conn.execute("DELETE FROM quick_keys WHERE layout_uuid = ?1", key)); !r) return r;
  return ran(conn.execute("DELETE FROM quick_key_layouts WHERE uuid = ?1", key));
}

// A key uuid that is not stored is no error, so repeating a delete does no harm.
std::expected<void, db::DbError> delete_quick_key(db::Connection& conn, std::string_view key) {
  return ran(conn.execute("DELETE FROM quick_keys WHERE uuid = ?1", key));
}

}  // namespace repo::changes
