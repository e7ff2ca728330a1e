#pragma once
// The back office's record of this device and the calls around it: the heartbeat, the read of the
// record (GET "/pos/device", the connection check's probe) and the wipe confirmation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "records/json_reader.hpp"
#include "records/record_json.hpp"
#include "records/secure.hpp"
#include "sync/api_client.hpp"

namespace api {

struct DeviceEntity {
  std::string uuid;
  std::optional<std::int64_t> tenant_id;
  std::string name;
  std::string code;
  std::string kind;  // free text, as the back office records it
  std::string branch_uuid;
  std::string receipt_prefix;
  std::optional<json::Value> settings;  // kept whole, whatever JSON it is
  bool wipe_requested = false;
  std::optional<std::int64_t> next_receipt_counter;
  std::optional<std::int64_t> last_device_seq;
  std::optional<secure::String> branch_lan_secret;
  std::optional<std::string> tls_fingerprint;
  bool runs_store_hub = false;
  std::optional<std::string> hub_address;
  std::optional<std::string> updated_at;  // as sent
};

// The answer of the heartbeat and of GET "/pos/device".
struct DeviceWrapper {
  DeviceEntity device;
};

struct HeartbeatRequest {
  std::optional<std::string> app_version;
  std::optional<std::string> os_version;
  std::optional<std::int64_t> outbox_depth;
  std::optional<std::int64_t> last_pull_seq;
  std::optional<std::int64_t> clock_drift_ms;
  std::optional<std::string> tls_fingerprint;  // left out when none
  std::optional<std::string> hub_address;      // left out when none

  bool operator==(const HeartbeatRequest&) const = default;
};

// A record that must be a JSON object: the array form the table codec also knows is refused as a value
// of the wrong kind.
template <json::Described R>
struct ObjectOnly {
  static json::Result read_text(json::Reader& reader, R& out) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != json::Kind::Object) return std::unexpected(reader.unexpected_value(json::Table<R>::name));
    return json::Codec<R>::read_text(reader, out);
  }
};

// A secret text, read straight into a wiping buffer.
struct SecretText {
  static constexpr std::string_view wanted = "a string";
  static json::Result read_text(json::Reader& reader, secure::String& out);
};

// Reads a DeviceWrapper at the reader's place and keeps its device.
std::expected<void, json::Error> read_device_wrapper(json::Reader& reader, DeviceEntity& device);

// The heartbeat's body: compact, members in their order.
std::string heartbeat_body(const HeartbeatRequest& request);

// The sending shape of the calls that answer a DeviceWrapper.
std::expected<Answer<DeviceEntity>, ApiError> send_for_device(const ApiClient& client, const Request& request);

// POST "/pos/device/heartbeat".
std::expected<Answer<DeviceEntity>, ApiError> heartbeat(const ApiClient& client, const HeartbeatRequest& request);

// POST "/pos/device/wipe-confirmed", no body; any 2xx answer that is empty or JSON is success.
std::expected<void, ApiError> confirm_wipe(const ApiClient& client);

}  // namespace api

template <>
struct json::Table<api::DeviceEntity> {
  using R = api::DeviceEntity;
  static constexpr std::string_view name = "struct DeviceEntity";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &R::uuid),
      json::field("tenant_id", &R::tenant_id),
      json::field("name", &R::name),
      json::field("code", &R::code),
      json::field("kind", &R::kind),
      json::field("branch_uuid", &R::branch_uuid),
      json::field("receipt_prefix", &R::receipt_prefix),
      json::field("settings", &R::settings),
      json::field("wipe_requested", &R::wipe_requested, json::defaulted),
      json::field("next_receipt_counter", &R::next_receipt_counter),
      json::field("last_device_seq", &R::last_device_seq),
      json::field_as<json::OrNull<secure::String, api::SecretText>>("branch_lan_secret", &R::branch_lan_secret),
      json::field("tls_fingerprint", &R::tls_fingerprint),
      json::field("runs_store_hub", &R::runs_store_hub, json::defaulted),
      json::field("hub_address", &R::hub_address),
      json::field("updated_at", &R::updated_at),
  };
};

template <>
struct json::Table<api::DeviceWrapper> {
  static constexpr std::string_view name = "struct DeviceWrapper";
  static constexpr auto fields = std::tuple{
      json::field_as<api::ObjectOnly<api::DeviceEntity>>("device", &api::DeviceWrapper::device),
  };
};

template <>
struct json::Table<api::HeartbeatRequest> {
  using R = api::HeartbeatRequest;
  static constexpr std::string_view name = "struct HeartbeatRequest";
  static constexpr auto fields = std::tuple{
      json::field("app_version", &R::app_version),
      json::field("os_version", &R::os_version),
      json::field("outbox_depth", &R::outbox_depth),
      json::field("last_pull_seq", &R::last_pull_seq),
      json::field("clock_drift_ms", &R::clock_drift_ms),
      json::field("tls_fingerprint", &R::tls_fingerprint, json::unless_default),
      json::field("hub_address", &R::hub_address, json::unless_default),
  };
};
