/*
 * Signs requests with HMAC-SHA256 over a canonical text and checks such signatures. Signing and
 * verifying share `signature_bytes`, so both sides cover the same fields. `verify_request` does
 * not consult NonceCache, so a caller that wants each request used once must call its `check` as
 * well.
 */
#include "hub_link/lan_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

namespace lan_auth {

namespace {

using Digest = std::array<std::uint8_t, 32>;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(HEX_DIGITS[b >> 4]);
    text.push_back(HEX_DIGITS[b & 0x0f]);
  }
  return text;
}

// Takes upper-case digits too, so a signature sent in capitals decodes to the same bytes as the
// lower-case form `to_hex` writes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body enters the canonical text as 64 hex digits, so line breaks inside it cannot shift the
// fields that follow.
std::string body_digest(std::string_view body) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return to_hex(digest);
}

Digest signature_bytes(const SignedRequest& request, std::span<const std::uint8_t> key) {
  const std::string text = canonical_text(request);
  // OpenSSL takes a null key for "none given"; an empty secret is still a key, of zero bytes.
  static constexpr std::uint8_t no_bytes[1] = {0};
  const std::uint8_t* key_bytes = key.empty() ? no_bytes : key.data();
  Digest mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &length);
  return mac;
}

// Clock window, nonce length, then the signature's bytes as given.
std::expected<Digest, AuthError> read_signing(const SignedRequest& request, std::int64_t now_ms) {
  // Computed in 128 bits because the timestamp comes from the request and an extreme one would
  // overflow 64. A request exactly CLOCK_WINDOW_MS off, early or late, still passes.
  const __int128 off = static_cast<__int128>(now_ms) - request.timestamp;
  if (off > CLOCK_WINDOW_MS || off < -CLOCK_WINDOW_MS) return std::unexpected(AuthError::OutOfWindow);
  if (request.nonce.size() < SHORTEST_NONCE) return std::unexpected(AuthError::NotSigned);

  const std::string_view hex = request.signature;
  if (hex.size() != 2 * std::tuple_size_v<Digest>) return std::unexpected(AuthError::BadSignature);
  Digest given{};
  for (std::size_t i = 0; i < given.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(AuthError::BadSignature);
    // The pair "3f" gives 3 and 15, so the byte is 3 * 16 + 15 = 63.
    given[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return given;
}

}  // namespace

std::string message(AuthError error) {
  switch (error) {
    case AuthError::NotSigned: return "the request is not signed";
    case AuthError::OutOfWindow: return "the request time is more than two minutes off";
    case AuthError::BadSignature: return "the signature does not match";
    case AuthError::Replayed: return "the request was already used";
  }
  return {};
}

// Seven fields in a fixed order, each but the last ended by LF. Only the method is normalised, so
// "get" and "GET" sign alike, while path and query must be byte for byte the same on both sides.
std::string canonical_text(const SignedRequest& request) {
  std::string method(request.method);
  std::ranges::transform(method, method.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  std::string text;
  // The extra 100 covers 64 digest digits, 6 line ends and up to 20 characters of timestamp.
  text.reserve(method.size() + request.path.size() + request.query.size() + request.device.size() +
               request.nonce.size() + 100);
  text.append(method).push_back('\n');
  text.append(request.path).push_back('\n');
  text.append(request.query).push_back('\n');
  text.append(body_digest(request.body)).push_back('\n');
  text.append(request.device).push_back('\n');
  text.append(std::to_string(request.timestamp)).push_back('\n');
  text.append(request.nonce);
  return text;
}

std::string signature(const SignedRequest& request, std::span<const std::uint8_t> key) {
  return to_hex(signature_bytes(request, key));
}

std::expected<void, AuthError> verify_request(std::span<const std::uint8_t> key, const SignedRequest& request,
                                              std::int64_t now_ms) {
  const auto given = read_signing(request, now_ms);
  if (!given) return std::unexpected(given.error());
  const Digest expected = signature_bytes(request, key);
  // The comparison's time does not depend on where the first differing byte stands.
  if (CRYPTO_memcmp(given->data(), expected.data(), given->size()) != 0) return std::unexpected(AuthError::BadSignature);
  return {};
}

// Success means only that time, nonce length and signature format are acceptable; without a key
// the signature itself is not compared.
std::expected<void, AuthError> check_signing(const SignedRequest& request, std::int64_t now_ms) {
  const auto given = read_signing(request, now_ms);
  if (!given) return std::unexpected(given.error());
  return {};
}

std::expected<void, AuthError> NonceCache::check(std::string_view device, std::string_view nonce,
                                                 std::int64_t timestamp, std::int64_t now_ms) {
  auto guard = mutex_.lock();
  // If the lock cannot be had the request is refused, since its nonce could not be looked up.
  if (!guard) return std::unexpected(AuthError::Replayed);
  // Drops the oldest entries first and stops at the first that is still kept. The name must leave
  // `used_` while the `by_time_` entry still points to its key.
  while (!by_time_.empty() && static_cast<__int128>(now_ms) - by_time_.begin()->first > NONCE_KEPT_MS) {
    used_.erase(*by_time_.begin()->second);
    by_time_.erase(by_time_.begin());
  }
  std::string key;
  key.reserve(device.size() + 1 + nonce.size());
  // With the device in front, two devices may use the same nonce without clashing.
  key.append(device).push_back(':');
  key.append(nonce);
  // A timestamp ahead of the clock stays acceptable for longer, so its nonce is kept from that
  // later time: at now 1000 with timestamp 61000 it counts from 61000, a minute longer than from
  // its arrival.
  const std::int64_t counts_from = std::max(timestamp, now_ms);
  const auto [entry, fresh] = used_.try_emplace(std::move(key), counts_from);
  if (!fresh) return std::unexpected(AuthError::Replayed);
  // A node's key stays where it is while the map grows.
  by_time_.emplace(counts_from, &entry->first);
  return {};
}

}  // namespace lan_auth
