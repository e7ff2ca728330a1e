#pragma once
// The till's HTTPS client for its store hub. The hub's certificate is self-signed, so no authority vouches
// for it: the client accepts only the certificate whose SHA-256 fingerprint the back office published.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hub_link/hub_link_error.hpp"
#include "records/secure.hpp"
#include "sync/https.hpp"

namespace host {

inline constexpr int HUB_PORT = 8443;
inline constexpr std::int64_t HUB_CONNECT_LIMIT_MS = 2'000;  // TCP and TLS handshake
inline constexpr std::int64_t HUB_REQUEST_LIMIT_MS = 5'000;

// Built for one exchange with the hub and dropped after it; carries one request at a time.
struct HubClient {
  std::string base_url;  // "https://<host>:<port>", no trailing "/"
  std::string device_uuid;
  std::string app_version;
  secure::Bytes lan_secret;
  std::shared_ptr<https::Client> http;
  // Raised by the pinned check when the hub presents another certificate; the sender clears it before
  // each request.
  std::shared_ptr<std::atomic<bool>> mismatched;

  HubClient() = default;
  HubClient(HubClient&&) noexcept = default;
  HubClient& operator=(HubClient&&) noexcept = default;
  HubClient(const HubClient&) = delete;  // one secret copy per client
  HubClient& operator=(const HubClient&) = delete;
};

// NoCertificate when there is no fingerprint or it does not normalise to 64 characters (nothing is sent
// then); Unreachable when the HTTPS client cannot be built.
std::expected<HubClient, hub_link::HubLinkError> pinned_hub_client(std::string_view address,
                                                                   const std::optional<std::string>& fingerprint,
                                                                   std::string_view device_uuid,
                                                                   std::string_view app_version,
                                                                   std::span<const std::uint8_t> lan_secret);

// The till hello for each connection the client opens, from the address it opens it from: the hub ranks it with
// the tills it knows before it spends a key exchange on it.
https::HelloOffer offer_hello(std::span<const std::uint8_t> lan_secret);

// Trimmed, trailing "/" and one leading "https://" dropped; port 8443 unless the text ends in ":" and
// digits. "10.0.0.7" gives "https://10.0.0.7:8443", "[fe80::1]" "https://[fe80::1]:8443".
std::string hub_base_url(std::string_view address);

// Trimmed, ASCII letters in lower case, every ":" removed; nothing else is checked.
std::string normalise_fingerprint(std::string_view fingerprint);

}  // namespace host
