#pragma once
// Enrolment at the back office (start, then poll with the device code until approved) and the refresh
// of the device token.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "records/record_json.hpp"
#include "records/secure.hpp"
#include "sync/api_client.hpp"
#include "sync/device_calls.hpp"

namespace api {

// The body of the start call; every key is written, none as null.
struct EnrolmentRequest {
  std::string kind;  // "hub" or "till"
  std::optional<std::string> name;
  std::string platform;
  std::optional<std::string> os_version;  // sent cut to its first 60 characters
  std::string app_version;
  std::optional<std::string> hardware_id_hash;
};

struct EnrolmentStart {
  std::string user_code;
  std::string device_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds between polls
};

struct DeviceToken {
  secure::String access_token;
  std::string token_type;        // not interpreted; the token always goes as a bearer token
  std::int64_t expires_at_ms = 0;  // UTC
  DeviceEntity device;
};

// An RFC 3339 date-time text with any offset, held as ms since 1970 in UTC.
struct DateTimeMs {
  static constexpr std::string_view wanted = "an RFC 3339 formatted date and time string";
  static json::Result read_text(json::Reader& reader, std::int64_t& out);
};

struct EnrolmentPoll {
  struct Pending {};
  struct SlowDown {};  // no new interval: the caller waits longer
  struct Denied {};
  struct Expired {};
  struct Token {
    DeviceToken token;
  };
  std::variant<Pending, SlowDown, Denied, Expired, Token> outcome;
};

// The start call's body: compact, keys in order, absent values as null.
std::string enrolment_request_body(const EnrolmentRequest& request);

// Whole answer bodies read as their records (bare objects, never wrapped).
std::expected<EnrolmentStart, ApiError> read_enrolment_start(std::string_view body);
std::expected<DeviceToken, ApiError> read_device_token(std::string_view body);

// The outcome of a poll answered with this status and body text.
std::expected<EnrolmentPoll, ApiError> poll_outcome(std::uint16_t status, std::string_view body);

// POST "/pos/enrolments"; the bearer token only when the client holds one.
std::expected<EnrolmentStart, ApiError> begin_enrolment(const ApiClient& client, const EnrolmentRequest& request);

// POST "/pos/enrolments/token" with the device code; never sends the client's token and reads no server
// headers.
std::expected<EnrolmentPoll, ApiError> poll_enrolment(const ApiClient& client, std::string_view device_code);

// POST "/pos/device/token/refresh" with the client's token.
std::expected<Answer<DeviceToken>, ApiError> refresh_token(const ApiClient& client);

}  // namespace api

template <>
struct json::Table<api::EnrolmentRequest> {
  using R = api::EnrolmentRequest;
  static constexpr std::string_view name = "struct EnrolmentRequest";
  static constexpr auto fields = std::tuple{
      json::field("kind", &R::kind),
      json::field("name", &R::name),
      json::field("platform", &R::platform),
      json::field("os_version", &R::os_version),
      json::field("app_version", &R::app_version),
      json::field("hardware_id_hash", &R::hardware_id_hash),
  };
};

template <>
struct json::Table<api::EnrolmentStart> {
  using R = api::EnrolmentStart;
  static constexpr std::string_view name = "struct EnrolmentStart";
  static constexpr auto fields = std::tuple{
      json::field("user_code", &R::user_code),
      json::field("device_code", &R::device_code),
      json::field("verification_uri", &R::verification_uri),
      json::field("verification_uri_complete", &R::verification_uri_complete),
      json::field("expires_in", &R::expires_in),
      json::field("interval", &R::interval),
  };
};

template <>
struct json::Table<api::DeviceToken> {
  using R = api::DeviceToken;
  static constexpr std::string_view name = "struct DeviceToken";
  static constexpr auto fields = std::tuple{
      json::field_as<api::SecretText>("access_token", &R::access_token),
      json::field("token_type", &R::token_type),
      json::field_as<api::DateTimeMs>("expires_at", &R::expires_at_ms),
      json::field_as<api::ObjectOnly<api::DeviceEntity>>("device", &R::device),
  };
};
