#pragma once
// Staff PIN check at the back office, and the shared bills it holds: the open bills of the branch, one
// bill's copy, and the payment hold that keeps other devices from taking payment for a bill meanwhile.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record_json.hpp"
#include "sync/api_client.hpp"

namespace api {

// The answer of a PIN check; not wrapped.
struct StaffPinCheck {
  bool valid = false;
  std::optional<json::Value> staff;  // the staff record in the form of a "staff" change's data
  bool operator==(const StaffPinCheck&) const = default;
};

// A hold as the back office grants it.
struct TabPaymentHold {
  std::string expires_at;  // passed on unread
  json::Value bill;        // the back office's copy after the hold; may be null
  bool operator==(const TabPaymentHold&) const = default;
};

}  // namespace api

template <>
struct json::Table<api::StaffPinCheck> {
  using R = api::StaffPinCheck;
  static constexpr std::string_view name = "struct StaffPinCheck";
  static constexpr auto fields = std::tuple{
      json::field("valid", &R::valid),
      json::field("staff", &R::staff),
  };
};

template <>
struct json::Table<api::TabPaymentHold> {
  using R = api::TabPaymentHold;
  static constexpr std::string_view name = "struct TabPaymentHold";
  static constexpr auto fields = std::tuple{
      json::field("expires_at", &R::expires_at),
      json::field("bill", &R::bill),
  };
};

namespace api {

inline std::expected<void, json::Error> read_staff_pin_check(json::Reader& reader, StaffPinCheck& out) {
  return json::Codec<StaffPinCheck>::read_text(reader, out);
}

// {"data": [bills]}; null in place of the list is refused.
inline std::expected<void, json::Error> read_open_tabs(json::Reader& reader, std::vector<json::Value>& out) {
  return read_data_wrapper(reader, out, json::Codec<std::vector<json::Value>>::read_text);
}

// {"data": bill}; the bill may be null.
inline std::expected<void, json::Error> read_server_tab(json::Reader& reader, json::Value& out) {
  return read_data_wrapper(reader, out, json::Codec<json::Value>::read_text);
}

// {"data": hold}.
inline std::expected<void, json::Error> read_tab_payment_hold(json::Reader& reader, TabPaymentHold& out) {
  return read_data_wrapper(reader, out, json::Codec<TabPaymentHold>::read_text);
}

// POST "/pos/staff/pin-check". The PIN goes into the request body, which is wiped after the call;
// libcurl's own send buffer also holds that body and is freed without wiping (see https::Client::exchange).
std::expected<Answer<StaffPinCheck>, ApiError> check_staff_pin(const ApiClient& client, std::string_view staff_uuid,
                                                                std::string_view pin);
// GET "/pos/tabs/open": the branch's open bills in the answer's order.
std::expected<Answer<std::vector<json::Value>>, ApiError> open_tabs(const ApiClient& client);
// GET "/pos/tabs/{uuid}": the back office's copy of the bill, null included.
std::expected<Answer<json::Value>, ApiError> server_tab(const ApiClient& client, std::string_view tab_uuid);
// POST "/pos/tabs/{uuid}/payment-hold": places or renews the hold.
std::expected<Answer<TabPaymentHold>, ApiError> hold_tab_for_payment(const ApiClient& client,
                                                                     std::string_view tab_uuid,
                                                                     std::span<const std::string> line_uuids,
                                                                     std::int64_t total_cents,
                                                                     std::optional<std::string_view> user_uuid);
// DELETE "/pos/tabs/{uuid}/payment-hold"; any JSON answer, or none, is success.
std::expected<void, ApiError> release_tab_hold(const ApiClient& client, std::string_view tab_uuid);

}  // namespace api
