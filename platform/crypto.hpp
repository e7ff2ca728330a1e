#pragma once
// AES-256-GCM, HKDF-SHA-256, PBKDF2, HMAC and the system's random source, over OpenSSL. Keys and plaintexts come
// back in wiping buffers; the cipher contexts are freed (and so wiped) on every path.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// PBKDF2 with HMAC over the digest named ("SHA512", "SHA256", "SHA1").
std::expected<secure::Bytes, CryptoError> pbkdf2_hmac(std::string_view digest, std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> salt, unsigned iterations,
                                                      std::size_t length);

// HMAC over a named digest with one key, for many messages in turn.
class Hmac {
 public:
  static std::expected<Hmac, CryptoError> make(std::string_view digest, std::span<const std::uint8_t> key);
  Hmac(Hmac&&) noexcept;
  Hmac& operator=(Hmac&&) noexcept;
  ~Hmac();

  // The length of a code.
  std::size_t size() const;
  // The code of `first` followed by `second`, into `out` (size() bytes).
  std::expected<void, CryptoError> code(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                                        std::span<std::uint8_t> out);

 private:
  struct Context;
  explicit Hmac(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace platform::crypto
