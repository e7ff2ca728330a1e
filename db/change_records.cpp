#include "db/change_records.hpp"

#include <utility>

namespace repo::changes {
namespace {

using Json = nlohmann::json;

std::optional<Json> data_unless_null(Json value) {
  if (value.is_null()) return std::nullopt;
  return std::optional<Json>(std::move(value));
}

// One fixed statement per table: no table name is ever put together from text.
std::string_view deactivate_sql(ServerTable table) {
  switch (table) {
    case ServerTable::CatalogueItems:
      return "UPDATE catalogue_items SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::CatalogueVariants:
      return "UPDATE catalogue_variants SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::CatalogueCategories:
      return "UPDATE catalogue_categories SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::Units:
      return "UPDATE units SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::CatalogueItemUnits:
      return "UPDATE catalogue_item_units SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::ScaleBarcodeFormats:
      return "UPDATE scale_barcode_formats SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::Offers:
      return "UPDATE offers SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::Promotions:
      return "UPDATE promotions SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::CustomerMemberships:
      return "UPDATE customer_memberships SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::Rewards:
      return "UPDATE rewards SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::Branches:
      return "UPDATE branches SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
    case ServerTable::Staff:
      return "UPDATE staff SET is_active = 0, updated_seq = ?2 WHERE uuid = ?1";
  }
  return {};
}

}  // namespace

const Json& data_of(const ChangeRecord& record) {
  static const Json empty = Json::object();
  return record.data && !record.data->is_null() ? *record.data : empty;
}

ChangeOperation operation_from_text(std::string_view text) {
  return text == "delete" ? ChangeOperation::Delete : ChangeOperation::Upsert;
}

ChangeRecord from_change(api::Change change) {
  ChangeRecord record;
  record.entity = std::move(change.entity);
  record.key = std::move(change.key);
  if (change.data) record.data = data_unless_null(std::move(*change.data));
  record.seq = change.seq;
  record.operation = operation_from_text(change.operation);
  return record;
}

ChangeRecord from_page_record(std::string entity, Json record, std::int64_t seq) {
  ChangeRecord out;
  out.key = record_key(entity, record);
  out.entity = std::move(entity);
  out.data = data_unless_null(std::move(record));
  out.seq = seq;
  return out;
}

ChangeRecord from_staff_pin_check(Json staff, std::int64_t seq) {
  return from_page_record("staff", std::move(staff), seq);
}

std::string record_key(std::string_view entity, const Json& record) {
  if (auto key = json_text(record, "key")) return *std::move(key);
  if (entity == "stock_level") {
    return json_text(record, "catalogue_item_uuid").value_or("") + ":" +
           json_text(record, "catalogue_variant_uuid").value_or("-") + ":" +
           json_text(record, "branch_uuid").value_or("");
  }
  if (entity == "tab")
    if (auto key = json_text(record, "sale_uuid")) return *std::move(key);
  if (auto key = json_text(record, "uuid")) return *std::move(key);
  if (auto key = json_text(record, "code")) return *std::move(key);
  return "tenant";
}

std::string_view table_name(ServerTable table) {
  switch (table) {
    case ServerTable::CatalogueItems: return "catalogue_items";
    case ServerTable::CatalogueVariants: return "catalogue_variants";
    case ServerTable::CatalogueCategories: return "catalogue_categories";
    case ServerTable::Units: return "units";
    case ServerTable::CatalogueItemUnits: return "catalogue_item_units";
    case ServerTable::ScaleBarcodeFormats: return "scale_barcode_formats";
    case ServerTable::Offers: return "offers";
    case ServerTable::Promotions: return "promotions";
    case ServerTable::CustomerMemberships: return "customer_memberships";
    case ServerTable::Rewards: return "rewards";
    case ServerTable::Branches: return "branches";
    case ServerTable::Staff: return "staff";
  }
  return {};
}

std::expected<void, db::DbError> deactivate(db::Connection& conn, ServerTable table, std::string_view key,
                                            std::int64_t seq) {
  auto changed = conn.execute(deactivate_sql(table), key, seq);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::expected<void, db::DbError> store_setting(db::Connection& conn, std::string_view key, const Json& value,
                                               std::int64_t seq) {
  std::string text;
  try {
    // nlohmann keeps object members in a std::map, so keys come out in ascending byte order.
    text = value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  auto changed = conn.execute(
      "INSERT INTO settings (key, value, updated_seq) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_seq = excluded.updated_seq",
      key, text, seq);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace repo::changes
