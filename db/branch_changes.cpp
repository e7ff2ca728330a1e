/*
 * Stores a branch or staff change by upserting the main row and then filling further columns with
 * separate updates that find the row by uuid, so the upsert has to come first. Each change is
 * treated as a full record, not a patch: a field without a usable value is written as its default
 * or as NULL over what was stored. The first failing statement ends the call and leaves the
 * earlier ones done, so the caller has to undo them if it wants all or nothing.
 */
#include "db/branch_changes.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "db/change_fields.hpp"
#include "records/change_values.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;

// Booleans and integers only: null, a fraction or a text ("true") leave the branch's choice unsaid.
std::optional<std::int64_t> shared_bills(const Json& data) {
  // The unsigned test comes first because the JSON library also counts unsigned numbers as
  // integers, and reading them unsigned keeps very large values from being converted. Any number
  // but zero means yes: 7 and -1 give 1, 0 gives 0.
  const Json& value = field_or_null(data, "shared_bills");
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0 ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0 ? 1 : 0;
  return std::nullopt;
}

// The top-level value wins unless it is missing or negative; then the one inside
// reservation_settings is tried. So -5 outside with 10 inside gives 10, and two negative values
// give none. Zero is a valid choice and is kept.
std::optional<std::int64_t> grace_minutes(const Json& data) {
  auto minutes = json_i64(data, "noshow_grace_minutes");
  if (!minutes || *minutes < 0) minutes = json_i64(field_or_null(data, "reservation_settings"), "noshow_grace_minutes");
  if (minutes && *minutes < 0) return std::nullopt;
  return minutes;
}

// The first key wins when both hold text, so the argument order at the call decides which name
// takes precedence.
std::optional<std::string> first_text(const Json& data, std::string_view key, std::string_view fallback_key) {
  if (auto text = json_text(data, key)) return text;
  return json_text(data, fallback_key);
}

// Only A to Z: the digest is hexadecimal, and nothing else of the text is changed.
std::optional<std::string> lower_ascii(std::optional<std::string> text) {
  if (text)
    for (char& c : *text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::expected<void, db::DbError> apply_branch(db::Connection& conn, const Json& data, std::int64_t seq) {
  const std::string uuid = json_text(data, "uuid").value_or("");
  auto stored = conn.execute(
      "INSERT INTO branches (uuid, name, code, is_hq, is_active, address, phone, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, code = excluded.code, is_hq = excluded.is_hq, "
      "is_active = excluded.is_active, address = excluded.address, phone = excluded.phone, "
      "updated_seq = excluded.updated_seq",
      uuid, json_text(data, "name").value_or(""), json_text(data, "code"), json_bool(data, "is_hq", false),
      json_bool(data, "is_active", true), json_text(data, "address"), json_text(data, "phone"), seq);
  if (!stored) return std::unexpected(stored.error());
  // Both columns are written on every call, so a branch change without a lookup key removes the
  // one stored before.
  auto sign_in = conn.execute("UPDATE branches SET pos_quick_sign_in = ?2, pin_lookup_key = ?3 WHERE uuid = ?1", uuid,
                              json_bool(data, "pos_quick_sign_in", false), json_text(data, "pin_lookup_key"));
  if (!sign_in) return std::unexpected(sign_in.error());
  auto bills = conn.execute("UPDATE branches SET shared_bills = ?2 WHERE uuid = ?1", uuid, shared_bills(data));
  if (!bills) return std::unexpected(bills.error());
  auto grace = conn.execute("UPDATE branches SET noshow_grace_minutes = ?2 WHERE uuid = ?1", uuid, grace_minutes(data));
  if (!grace) return std::unexpected(grace.error());
  return {};
}

std::expected<void, db::DbError> apply_staff(db::Connection& conn, const Json& data, std::int64_t seq) {
  const Json& permissions = field_or_null(data, "permissions");
  std::string permissions_text;
  try {
    // dump throws when a text inside the array is not valid UTF-8. This happens before the first
    // statement, so the error is returned with nothing written. Anything but an array is stored as
    // an empty list.
    permissions_text = permissions.is_array() ? permissions.dump() : "[]";
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  const std::string uuid = json_text(data, "uuid").value_or("");
  // Suspension outweighs is_active: suspended with is_active true gives inactive. With neither
  // field sent the member is active.
  const bool is_active = !json_bool(data, "is_suspended", false) && json_bool(data, "is_active", true);
  // excluded holds the values of the attempted insert, defaults included. A member stored with a
  // discount limit of 15 therefore drops to 0 when a later change carries no max_discount_percent,
  // and the role falls back to cashier in the same way.
  auto stored = conn.execute(
      "INSERT INTO staff (uuid, name, role, permissions, pin_hash, max_discount_percent, is_active, "
      "locked_branch_uuid, earns_commission, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
      "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, role = excluded.role, "
      "permissions = excluded.permissions, pin_hash = excluded.pin_hash, "
      "max_discount_percent = excluded.max_discount_percent, is_active = excluded.is_active, "
      "locked_branch_uuid = excluded.locked_branch_uuid, earns_commission = excluded.earns_commission, "
      "updated_seq = excluded.updated_seq",
      uuid, json_text(data, "name").value_or(""), json_text(data, "role").value_or("cashier"), permissions_text,
      first_text(data, "pos_pin_verifier", "pin_hash"), json_i64(data, "max_discount_percent").value_or(0),
      is_active, first_text(data, "location_uuid", "locked_branch_uuid"), json_bool(data, "earns_commission", false),
      seq);
  if (!stored) return std::unexpected(stored.error());
  // The digest is lower-cased on the way in so that the same digest is stored as the same text
  // whichever case it was sent in. A missing digest, length or job role clears the stored one.
  auto pin = conn.execute("UPDATE staff SET pin_lookup = ?2, pin_length = ?3, job_role = ?4 WHERE uuid = ?1", uuid,
                          lower_ascii(json_text(data, "pin_lookup")), json_i64(data, "pin_length"),
                          json_text(data, "job_role"));
  if (!pin) return std::unexpected(pin.error());
  return {};
}

}  // namespace repo::changes
