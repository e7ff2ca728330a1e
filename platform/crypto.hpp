#pragma once
// AES-256-GCM, HKDF-SHA-256 and the system's random source, over OpenSSL. Keys and plaintexts come
// back in wiping buffers; the cipher contexts are freed (and so wiped) on every path.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/secure.hpp"

namespace platform::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// OpenSSL's description of its failure and its error code.
struct CryptoError {
  std::string text;
  unsigned long code = 0;
};

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

// Appends the ciphertext (as long as the plaintext) and then the 16-byte tag to out.
std::expected<void, CryptoError> seal(std::span<const std::uint8_t, kKeySize> key,
                                      std::span<const std::uint8_t, kNonceSize> nonce,
                                      std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
                                      std::vector<std::uint8_t>& out);

// Decrypts ciphertext-and-tag; nothing when it is shorter than a tag or does not authenticate.
std::optional<secure::Bytes> open(std::span<const std::uint8_t, kKeySize> key,
                                  std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> sealed,
                                  std::span<const std::uint8_t> aad);

// HKDF with SHA-256 (RFC 5869).
std::expected<secure::Bytes, CryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                      std::span<const std::uint8_t> salt,
                                                      std::span<const std::uint8_t> info, std::size_t length);

}  // namespace platform::crypto
