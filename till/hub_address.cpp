/*
 * Records which store hub the till talks to and decides whether a server's certificate is the
 * expected one. The fingerprint is stored beside the address, and a certificate is accepted only
 * when its hash gives exactly the pinned text. The comparison is byte for byte, so a pin in
 * upper-case hexadecimal would never match.
 */
#include "till/hub_address.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "db/branch_devices.hpp"
#include "db/device_state.hpp"

namespace hub_link {

std::expected<void, errors::PosError> remember_hub(till::Till& till, std::string_view address) {
  auto device = till.opened_ready();
  if (!device) return std::unexpected(std::move(device.error()));
  return (*device)->database().write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    auto fingerprint = repo::branch_devices::hub_fingerprint(conn, std::nullopt);
    if (!fingerprint) return std::unexpected(errors::PosError::from_db_error(std::move(fingerprint.error())));
    auto stored = repo::device_state::set_hub(conn, std::string(address), *fingerprint);
    if (!stored) return std::unexpected(errors::PosError::from_db_error(std::move(stored.error())));
    return {};
  });
}

// Answers an empty text when the digest fails, so callers have to test for that before comparing.
std::string certificate_fingerprint(std::span<const std::uint8_t> der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 gives 'a' and then '7'.
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 0x0f]);
  }
  return text;
}

CertificateVerdict PinnedCertificate::check_server_certificate(std::span<const std::uint8_t> end_entity,
                                                               std::span<const std::vector<std::uint8_t>>,
                                                               std::string_view, std::span<const std::uint8_t>,
                                                               std::int64_t) const {
  // Empty means that hashing failed, and that is refused even against an empty pin. The sizes have
  // to agree first because the comparison reads presented.size() bytes from both texts.
  const std::string presented = certificate_fingerprint(end_entity);
  // Compared without stopping at the first difference, so the time taken tells nothing about the pin.
  const bool matches = !presented.empty() && presented.size() == fingerprint.size() &&
                       CRYPTO_memcmp(presented.data(), fingerprint.data(), presented.size()) == 0;
  if (matches) return CertificateVerdict::Accepted;
  // The flag is optional; without it a mismatch shows only in the verdict.
  if (mismatched) mismatched->store(true);
  return CertificateVerdict::InvalidCertificate;
}

}  // namespace hub_link
