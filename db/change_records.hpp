#pragma once
// The back office's change records as the per-entity mappings read them, and what those mappings share:
// the lenient field readers, switching a server row off, and storing a server setting.
//
// Reading a record's fields: the readers of records/change_values.hpp, included here. Each takes the
// record's data (`data_of`) and a field name, and none of them fails; a field is missing when the data
// is no object or has no member of that name.
//   json_text         a text unchanged, a number as its decimal text (12, 0.5); else none.
//   json_i64          an integer; a fraction rounded half away from zero; a text that is, once trimmed,
//                     an optional sign and decimal digits; else none.
//   json_bool         true/false as they are; the texts "true" and "1"; an integer other than 0. Other
//                     texts and fractions are false; null, arrays, objects and missing give the fallback.
//   json_quantity     the field as json_text reads it, as a quantity text with three decimals; missing
//                     or unreadable gives "0.000".
//   json_timestamp_ms takes the value itself: an RFC 3339 text or an integer as ms since 1970; else none.
//
// All writers run inside the caller's write transaction and never begin, commit or roll it back; a
// DbError from them means the caller rolls back the whole page.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/back_office_changes.hpp"
#include "records/change_values.hpp"

namespace repo::changes {

enum class ChangeOperation { Upsert, Delete };

struct ChangeRecord {
  std::string entity;  // compared byte for byte with the dispatcher's entity names
  std::string key;
  std::optional<nlohmann::json> data;  // none and JSON null both read as an empty object
  std::int64_t seq = 0;                // written into updated_seq (server_seq of stock levels)
  ChangeOperation operation = ChangeOperation::Upsert;
};

// The record's data, or an empty object when it has none.
const nlohmann::json& data_of(const ChangeRecord& record);

// Delete only for exactly "delete"; any other text ("Delete", "remove", "upsert") is an upsert.
ChangeOperation operation_from_text(std::string_view text);

// A change of the change log: its entity, key, data and seq as they stand; the origin is dropped.
ChangeRecord from_change(api::Change change);

// One record of a first-download or re-fetch page, keyed by `record_key`, applied as an upsert with the
// seq the caller gives (the snapshot's, or the current cursor).
ChangeRecord from_page_record(std::string entity, nlohmann::json record, std::int64_t seq);

// The staff record that the back office returns with an online PIN check, applied as an upsert of
// "staff" with the current cursor of "changes" (0 when there is none).
ChangeRecord from_staff_pin_check(nlohmann::json staff, std::int64_t seq);

// The key of a record that arrives without one, first match wins: its "key"; for "stock_level"
// item:variant:branch ("-" for no variant); for "tab" its "sale_uuid"; its "uuid"; its "code"; else
// "tenant".
std::string record_key(std::string_view entity, const nlohmann::json& record);

// The tables whose rows a delete switches off rather than removes.
enum class ServerTable {
  CatalogueItems,
  CatalogueVariants,
  CatalogueCategories,
  Units,
  CatalogueItemUnits,
  ScaleBarcodeFormats,
  Offers,
  Promotions,
  CustomerMemberships,
  Rewards,
  Branches,
  Staff,
};

// The table's SQL name ("catalogue_items"), for logs.
std::string_view table_name(ServerTable table);

// Sets is_active = 0 and updated_seq = seq on the row with this uuid; no such row is no error.
std::expected<void, db::DbError> deactivate(db::Connection& conn, ServerTable table, std::string_view key,
                                            std::int64_t seq);

// Writes the value as compact JSON (object keys in ascending byte order) under the settings key,
// replacing the value and updated_seq of an existing row. A value that cannot be written as JSON text
// (a text that is not UTF-8) is the JSON error.
std::expected<void, db::DbError> store_setting(db::Connection& conn, std::string_view key,
                                               const nlohmann::json& value, std::int64_t seq);

}  // namespace repo::changes
