/*
 * Turns PIN lockouts, database health, device records and (text, count) pairs into nlohmann JSON
 * values. The json::Table specializations pair JSON keys with record members; the to_value()
 * methods below them pass a whole record to json::to_value, or a variant to json::tagged_value,
 * which work from those tables. The tables must stay above the methods, because C++ wants an
 * explicit specialization declared before the first use that would instantiate it. No state is
 * kept between calls.
 */
#include "records/status_records.hpp"

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

// Supplies the member that goes beside the tag: with 3 failures left the value dumps as
// {"failures_left_before_lock":3,"state":"open"}, since nlohmann's default object sorts its keys.
// LockedUntilManager has no members and so no table here.
template <>
struct json::Table<lockout::Open> {
  static constexpr std::string_view name = "struct variant LockoutState::Open";
  static constexpr auto fields = std::tuple{
      json::field("failures_left_before_lock", &lockout::Open::failures_left_before_lock),
  };
};

// A field key in a variant's table must differ from "state", the key that holds the tag, as the
// object can hold that key just once.
template <>
struct json::Table<lockout::LockedUntil> {
  static constexpr std::string_view name = "struct variant LockoutState::LockedUntil";
  static constexpr auto fields = std::tuple{
      json::field("until_ms", &lockout::LockedUntil::until_ms),
  };
};

template <>
struct json::Table<health::Damaged> {
  static constexpr std::string_view name = "struct variant DatabaseHealth::Damaged";
  static constexpr auto fields = std::tuple{
      json::field("detail", &health::Damaged::detail),
  };
};

// A member added to DeviceState needs a row here too. Without one the code still compiles and
// operator== compares the member, but the JSON lacks it.
template <>
struct json::Table<DeviceState> {
  static constexpr std::string_view name = "struct DeviceState";
  static constexpr auto fields = std::tuple{
      json::field("device_uuid", &DeviceState::device_uuid),
      json::field("device_code", &DeviceState::device_code),
      json::field("device_name", &DeviceState::device_name),
      json::field("branch_uuid", &DeviceState::branch_uuid),
      json::field("branch_code", &DeviceState::branch_code),
      json::field("tenant_uuid", &DeviceState::tenant_uuid),
      json::field("tenant_name", &DeviceState::tenant_name),
      json::field("api_base_url", &DeviceState::api_base_url),
      json::field("role", &DeviceState::role),
      json::field("receipt_prefix", &DeviceState::receipt_prefix),
      json::field("enrolled_at", &DeviceState::enrolled_at),
      json::field("token_expires_at", &DeviceState::token_expires_at),
      json::field("last_successful_sync_at", &DeviceState::last_successful_sync_at),
      json::field("last_push_at", &DeviceState::last_push_at),
      json::field("last_pull_at", &DeviceState::last_pull_at),
      json::field("revoked_at", &DeviceState::revoked_at),
      json::field("wipe_requested_at", &DeviceState::wipe_requested_at),
      json::field("wipe_discard_unsynced", &DeviceState::wipe_discard_unsynced),
      json::field("bootstrap_completed_at", &DeviceState::bootstrap_completed_at),
      json::field("bootstrap_snapshot_seq", &DeviceState::bootstrap_snapshot_seq),
      json::field("server_latest_seq", &DeviceState::server_latest_seq),
      json::field("server_clock_offset_ms", &DeviceState::server_clock_offset_ms),
      json::field("min_app_version", &DeviceState::min_app_version),
      json::field("hub_address", &DeviceState::hub_address),
      json::field("hub_fingerprint", &DeviceState::hub_fingerprint),
      json::field("diagnostics_flag", &DeviceState::diagnostics_flag),
      json::field("schema_version", &DeviceState::schema_version),
      json::field("app_version", &DeviceState::app_version),
  };
};

// `settings` and `offline` are JSON values already, so an object held there nests as an object and
// not as quoted text.
template <>
struct json::Table<DeviceEntity> {
  static constexpr std::string_view name = "struct DeviceEntity";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &DeviceEntity::uuid),
      json::field("tenant_id", &DeviceEntity::tenant_id),
      json::field("name", &DeviceEntity::name),
      json::field("code", &DeviceEntity::code),
      json::field("kind", &DeviceEntity::kind),
      json::field("branch_uuid", &DeviceEntity::branch_uuid),
      json::field("receipt_prefix", &DeviceEntity::receipt_prefix),
      json::field("settings", &DeviceEntity::settings),
      json::field("wipe_requested", &DeviceEntity::wipe_requested),
      json::field("next_receipt_counter", &DeviceEntity::next_receipt_counter),
      json::field("last_device_seq", &DeviceEntity::last_device_seq),
      json::field("branch_lan_secret", &DeviceEntity::branch_lan_secret),
      json::field("tls_fingerprint", &DeviceEntity::tls_fingerprint),
      json::field("runs_store_hub", &DeviceEntity::runs_store_hub),
      json::field("hub_address", &DeviceEntity::hub_address),
      json::field("offline", &DeviceEntity::offline),
      json::field("updated_at", &DeviceEntity::updated_at),
  };
};
// The alternative held by the variant decides both the tag and the further keys.
nlohmann::json LockoutState::to_value() const { return json::tagged_value("state", state); }

nlohmann::json DatabaseHealth::to_value() const { return json::tagged_value("state", state); }

// Takes the optional itself, so a caller need not test for a missing record first.
nlohmann::json DeviceState::to_value(const std::optional<DeviceState>& state) { return json::to_value(state); }

// The json:: qualifier is needed: a bare to_value would find this member, which takes no argument.
nlohmann::json DeviceEntity::to_value() const { return json::to_value(*this); }

// Keeps list order and repeated texts: ("sent", 2), ("sent", 1) gives [["sent",2],["sent",1]],
// where an object would hold one "sent".
nlohmann::json pair_list_to_value(std::span<const std::pair<std::string, std::int64_t>> pairs) {
  // Starts as an explicit array, so an empty span gives [] and not null.
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [text, count] : pairs) array.push_back(nlohmann::json::array({text, count}));
  return array;
}
