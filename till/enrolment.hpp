#pragma once
// Enrolment of this till (or hub) as a device of a branch: the back office hands out a code that a person
// confirms there, the core polls until it is decided, and on approval creates and opens the new device.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/json_reader.hpp"
#include "records/record_json.hpp"
#include "records/secure.hpp"
#include "sync/enrolment.hpp"

namespace till {

// What the setup screens show while the person confirms the code; the poll reads only device_code.
struct EnrolmentCode {
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::int64_t expires_at = 0;  // ms since 1970, local clock
  std::uint64_t interval_seconds = 0;
  std::string device_code;
};

struct EnrolmentPoll {
  struct Pending {
    static constexpr std::string_view tag = "pending";
    std::uint64_t retry_after_seconds = 0;
  };
  struct Denied {
    static constexpr std::string_view tag = "denied";
  };
  struct Expired {
    static constexpr std::string_view tag = "expired";
  };
  struct Approved {
    static constexpr std::string_view tag = "approved";
    std::string device_uuid;
    std::string device_name;
    std::string receipt_prefix;
  };
  std::variant<Pending, Denied, Expired, Approved> status;
};

// The approved device as the installation needs it.
struct EnrolledDevice {
  std::int64_t token_expires_at = 0;  // ms since 1970
  std::string device_uuid;
  std::string device_code;
  std::string device_name;
  std::string branch_uuid;
  std::string receipt_prefix;
  std::string tenant_uuid;  // empty: the token answer carries no tenant
  std::string tenant_name;
  std::string api_base_url;
  secure::String access_token;
  std::int64_t first_receipt_counter = 1;
};

// The start request as this host sends it; the machine id, when known, goes as its SHA-256.
api::EnrolmentRequest enrolment_request(const HostConfig& config, const std::optional<std::string>& machine_id);

// The device of an approval; the first receipt counter from the record or its settings, never below 1.
EnrolledDevice enrolled_device(const api::DeviceToken& token, std::string api_base_url);

// already_enrolled while a device is open; the failure of a device that could not be opened again
// (Till::keep_reopen_failure), whose folder must not be left behind for a new one.
std::expected<void, errors::PosError> refuse_enrolment(Till& till);

// already_enrolled while a device is open; the back office's refusals converted.
std::expected<EnrolmentCode, errors::PosError> begin_enrolment(Till& till, std::string_view api_base_url);

// enrolment_unknown for a code not begun in this run or already finished. On approval the new device is
// installed and open.
std::expected<EnrolmentPoll, errors::PosError> poll_enrolment(Till& till, const EnrolmentCode& code);

// Creates <data_dir>/<device uuid> with its secrets, database and device record, points "current-device" at
// it and opens it. A failure part way leaves what was made on disk, without "current-device".
std::expected<void, errors::PosError> install_enrolled_device(Till& till, const EnrolledDevice& device);

// stored_json_invalid with the JSON error's text: a record that cannot be written as JSON cannot be stored.
errors::PosError json_error(const json::Error& error);

}  // namespace till

template <>
struct json::Table<till::EnrolmentCode> {
  using R = till::EnrolmentCode;
  static constexpr std::string_view name = "struct EnrolmentCode";
  static constexpr auto fields = std::tuple{
      json::field("user_code", &R::user_code),
      json::field("verification_uri", &R::verification_uri),
      json::field("verification_uri_complete", &R::verification_uri_complete),
      json::field("expires_at", &R::expires_at),
      json::field("interval_seconds", &R::interval_seconds),
      json::field("device_code", &R::device_code),
  };
};

template <>
struct json::Table<till::EnrolmentPoll::Pending> {
  using R = till::EnrolmentPoll::Pending;
  static constexpr std::string_view name = "struct variant EnrolmentPoll::Pending";
  static constexpr auto fields = std::tuple{json::field("retry_after_seconds", &R::retry_after_seconds)};
};

template <>
struct json::Table<till::EnrolmentPoll::Approved> {
  using R = till::EnrolmentPoll::Approved;
  static constexpr std::string_view name = "struct variant EnrolmentPoll::Approved";
  static constexpr auto fields = std::tuple{
      json::field("device_uuid", &R::device_uuid),
      json::field("device_name", &R::device_name),
      json::field("receipt_prefix", &R::receipt_prefix),
  };
};

template <>
struct json::Tagged<till::EnrolmentPoll> {
  static constexpr std::string_view key = "status";
  static constexpr std::string_view name = "internally tagged enum EnrolmentPoll";
  static constexpr auto member = &till::EnrolmentPoll::status;
};
