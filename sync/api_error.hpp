/*
 * Gives a failed back-office call one type that a caller can branch on and print. Every kind is a
 * small value struct with a static code, known without an instance, and a message() that builds
 * its text from the fields when asked. ApiError joins the kinds into one error, and callers pick a
 * case with is<Kind>(), as the change pull does for ResyncRequired. Fields that message() leaves
 * out reach only the code that opens the kind itself.
 */
#pragma once
// The back-office client's error. Each kind has a fixed code and a text without a full stop; the texts
// that come from the server (`message` of a conflict, `body`) are masked by the client before they get
// here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/coded_error.hpp"
#include <vector>

namespace api {

namespace api_error {
struct Network {
  static constexpr std::string_view code = "network";
  std::string detail;  // the HTTP client's description
  std::string message() const { return "the server cannot be reached: " + detail; }
};
struct Timeout {
  static constexpr std::string_view code = "timeout";
  std::string message() const { return "the server did not answer in time"; }
};
struct Unauthenticated {
  static constexpr std::string_view code = "unauthenticated";
  std::string message() const { return "the device token was refused"; }
};
struct DeviceRevoked {
  static constexpr std::string_view code = "device_revoked";
  std::string message() const { return "this device was revoked"; }
};
struct WipeRequired {
  static constexpr std::string_view code = "wipe_required";
  std::string message() const { return "the server asked this device to wipe itself"; }
};
// Not a link failure: the change pull tests for this kind before it notes the device offline, and
// answers it with a new first download or, when that is barred, passes it on.
struct ResyncRequired {
  static constexpr std::string_view code = "resync_required";
  std::string message() const { return "the change log no longer has this device's position"; }
};
struct ValidationFailed {
  static constexpr std::string_view code = "validation_failed";
  std::string message_text;
  // message() does not include these, so code that shows which field was refused has to read the
  // map.
  std::map<std::string, std::vector<std::string>> errors;  // field name to its problems; may be empty
  std::string message() const { return "the server refused the request as invalid: " + message_text; }
};
struct NotFound {
  static constexpr std::string_view code = "not_found";
  std::string message_text;
  std::string message() const { return "not found: " + message_text; }
};
struct Conflict {
  static constexpr std::string_view code = "conflict";
  // The server's own reason, apart from the static code, which is "conflict" for every value here.
  // message() puts it in the brackets.
  std::string conflict_code;
  std::string message_text;
  // Absent from message(); none and an empty string are different values.
  std::optional<std::string> holder;
  std::string message() const {
    return "the server refused because of the record's state (" + conflict_code + "): " + message_text;
  }
};
struct RateLimited {
  static constexpr std::string_view code = "rate_limited";
  // None means no waiting time is known, which is not the same as 0. The text is the same either
  // way, so a caller that wants to wait reads the field.
  std::optional<std::uint64_t> retry_after_seconds;
  std::string message() const { return "too many requests"; }
};
struct ServerError {
  static constexpr std::string_view code = "server_error";
  // Printed as a decimal number: 503 gives "the server failed with status 503".
  std::uint16_t status = 0;
  std::string message() const { return "the server failed with status " + std::to_string(status); }
};
struct UnexpectedResponse {
  static constexpr std::string_view code = "unexpected_response";
  std::uint16_t status = 0;
  // Goes into message() whole, so the text grows with the body and whatever records the message
  // records the body too.
  std::string body;
  std::string message() const { return "unexpected response " + std::to_string(status) + ": " + body; }
};
struct DecodeFailed {
  static constexpr std::string_view code = "decode_failed";
  std::string detail;  // the reader's description
  std::string message() const { return "the response could not be read: " + detail; }
};
}  // namespace api_error

// A named struct rather than an alias, so it is a type of its own; it adds no members to the base.
// A new kind has to be defined above and also listed here before an ApiError can hold it.
struct ApiError
    : coded::Error<
      api_error::Network, api_error::Timeout, api_error::Unauthenticated, api_error::DeviceRevoked,
      api_error::WipeRequired, api_error::ResyncRequired, api_error::ValidationFailed, api_error::NotFound,
      api_error::Conflict, api_error::RateLimited, api_error::ServerError, api_error::UnexpectedResponse,
      api_error::DecodeFailed> {};

}  // namespace api
