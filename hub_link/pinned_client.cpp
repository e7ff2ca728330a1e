/*
 * Builds a client that talks to one hub and accepts one certificate. The address becomes a base
 * URL and the fingerprint a bare lower-case pin; a missing or wrongly sized pin stops the build
 * before any HTTPS client exists. The pin goes into the certificate check, while the LAN secret
 * goes into both the hello offer and the returned client. That check and the returned client share
 * one mismatch flag, which lets a sender tell a refused certificate from other failures.
 */
#include "hub_link/pinned_client.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "hub_link/till_hello.hpp"
#include "records/time_util.hpp"
#include "till/hub_address.hpp"

namespace host {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool ends_with_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(colon) + 1, text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string hub_base_url(std::string_view address) {
  std::string_view rest = trim(address);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  std::string url = "https://";
  url.append(rest);
  if (!ends_with_port(rest)) url.append(":").append(std::to_string(HUB_PORT));
  return url;
}

std::string normalise_fingerprint(std::string_view fingerprint) {
  std::string normal;
  for (const char c : trim(fingerprint)) {
    if (c == ':') continue;
    normal.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return normal;
}

https::HelloOffer offer_hello(std::span<const std::uint8_t> lan_secret) {
  // The callback runs later, when the caller's span may be gone, so it owns a copy. The shared
  // pointer lets copies of the callback use that one buffer instead of multiplying the secret.
  auto secret = std::make_shared<const secure::Bytes>(lan_secret.begin(), lan_secret.end());
  return {hub_link::TILL_HELLO_EXTENSION, [secret](std::string_view local) {
            // The clock is read at call time, so a connection opened later gets a hello for its
            // own time slot.
            return hub_link::till_hello(*secret, local, time_util::now_ms());
          }};
}

std::expected<HubClient, hub_link::HubLinkError> pinned_hub_client(std::string_view address,
                                                                   const std::optional<std::string>& fingerprint,
                                                                   std::string_view device_uuid,
                                                                   std::string_view app_version,
                                                                   std::span<const std::uint8_t> lan_secret) {
  if (!fingerprint) return std::unexpected(hub_link::HubLinkError::no_certificate());
  std::string pin = normalise_fingerprint(*fingerprint);
  // A SHA-256 value is 32 bytes, hence 64 hex digits; a colon-separated form of 95 characters has
  // lost its 31 colons by now and fits.
  if (pin.size() != 64) return std::unexpected(hub_link::HubLinkError::no_certificate());

  auto mismatched = std::make_shared<std::atomic<bool>>(false);
  hub_link::PinnedCertificate pinned{std::move(pin), mismatched};
  // Any verdict but Accepted makes the check answer false. The pin moves into the closure and
  // lives as long as the check does.
  https::CertificateCheck check = [pinned = std::move(pinned)](std::span<const std::uint8_t> der) {
    return pinned.check_server_certificate(der, {}, {}, {}, time_util::now_ms()) ==
           hub_link::CertificateVerdict::Accepted;
  };
  https::Limits limits;
  limits.connect = std::chrono::milliseconds(HUB_CONNECT_LIMIT_MS);
  limits.head = std::chrono::milliseconds(HUB_REQUEST_LIMIT_MS);
  limits.body = std::chrono::milliseconds(HUB_REQUEST_LIMIT_MS);
  auto http = https::Client::make_pinned("VorlekTill/" + std::string(app_version), limits, std::move(check),
                                         offer_hello(lan_secret));
  if (!http) return std::unexpected(hub_link::HubLinkError::unreachable(std::move(http.error().description)));

  HubClient client;
  client.base_url = hub_base_url(address);
  client.device_uuid = device_uuid;
  client.app_version = app_version;
  client.lan_secret.assign(lan_secret.begin(), lan_secret.end());
  client.http = std::move(*http);
  client.mismatched = std::move(mismatched);
  return client;
}

}  // namespace host
