#pragma once
// Sending one signed request to the store hub through the pinned client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "hub_link/hub_link_error.hpp"
#include "hub_link/pinned_client.hpp"

namespace lan_auth {

struct HubAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;  // null when the answer's body is empty or not JSON
};

// Signs the method, the path and query (split at the first "?"), the body, the device, a fresh nonce and
// the current time with the client's secret, and sends them to the client's base URL followed by
// `path_and_query` exactly as signed. The time limit bounds the whole exchange. Every status is answered as
// it is; failures are CertificateMismatch (the pinned check refused the hub during this request) or
// Unreachable. Nothing is retried.
std::expected<HubAnswer, hub_link::HubLinkError> sign_request(const host::HubClient& client, std::string_view method,
                                                              std::string_view path_and_query, std::string_view body,
                                                              std::chrono::milliseconds time_limit);

// A random version-4 UUID as 32 lower-case hex digits; none when the random source fails.
std::optional<std::string> new_nonce();

}  // namespace lan_auth
