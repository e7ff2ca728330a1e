#pragma once
// The store hub's address as typed on the settings screen, and the pin that the till's hub client checks
// the hub's self-signed certificate against.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace hub_link {

// Stores the address with the fingerprint the back office published for the branch's hub (none when it
// published none) in the device record, both in one write transaction.
std::expected<void, errors::PosError> remember_hub(till::Till& till, std::string_view address);

// SHA-256 of a certificate's DER bytes as 64 lower-case hexadecimal digits.
std::string certificate_fingerprint(std::span<const std::uint8_t> der);

enum class CertificateVerdict { Accepted, InvalidCertificate };

// The hub client's only certificate check: the presented certificate must hash to the pinned fingerprint.
// Chain, name, validity period and revocation play no part.
struct PinnedCertificate {
  std::string fingerprint;  // 64 lower-case hexadecimal digits
  // Shared with the client's owner: set by a failed check, never cleared here, so that a wrong certificate
  // can be told from other connection failures.
  std::shared_ptr<std::atomic<bool>> mismatched;

  CertificateVerdict check_server_certificate(std::span<const std::uint8_t> end_entity,
                                              std::span<const std::vector<std::uint8_t>> intermediates,
                                              std::string_view server_name,
                                              std::span<const std::uint8_t> ocsp_response,
                                              std::int64_t now_ms) const;
};

}  // namespace hub_link
