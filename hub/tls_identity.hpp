#pragma once
// The store hub's TLS identity: a self-signed certificate made once per device and kept in its secrets;
// the tills trust it by the fingerprint the hub reports to the back office. ServerError is the error of
// starting or running the hub server.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/secure.hpp"

namespace server {

struct ServerError {
  enum class Kind { Core, Certificate, Network, Mdns };
  Kind kind = Kind::Certificate;
  std::optional<errors::PosError> core;  // Core only
  std::string text;                      // the others

  static ServerError from_core(errors::PosError error) { return {Kind::Core, std::move(error), {}}; }
  static ServerError certificate(std::string text) { return {Kind::Certificate, std::nullopt, std::move(text)}; }
  static ServerError network(std::string text) { return {Kind::Network, std::nullopt, std::move(text)}; }
  static ServerError mdns(std::string text) { return {Kind::Mdns, std::nullopt, std::move(text)}; }

  // "till core: ...", "certificate: ...", "network: ...", "mdns: ...".
  std::string message() const;
};

struct TlsIdentity {
  std::string certificate_pem;
  secure::String key_pem;  // PKCS #8
  std::string fingerprint;  // SHA-256 of the certificate's DER, 64 lower-case hex digits
};

// The subject alternative names of a hub certificate: the device uuid with this suffix, then "localhost".
inline constexpr std::string_view HUB_NAME_SUFFIX = ".vorlek-hub.local";

// The stored identity, or a new one made and saved when the secrets hold no complete pair. One caller at a
// time in the process, so two first starts make one certificate. Blocks: not for the server's threads.
std::expected<TlsIdentity, ServerError> tls_setup(till::Till& till);

// An ECDSA P-256 certificate for "Vorlek hub <uuid>", valid 2024-01-01 to 2046-01-01; PEM in lines of 64
// characters ending in CR LF. A further name that reads as an IP address becomes an address entry.
std::expected<TlsIdentity, std::string> self_signed_certificate(std::string_view device_uuid,
                                                                std::span<const std::string> further_names = {});

// SHA-256 of the DER a certificate PEM holds; none unless its body is canonical base64.
std::optional<std::string> pem_fingerprint(std::string_view pem);

}  // namespace server
