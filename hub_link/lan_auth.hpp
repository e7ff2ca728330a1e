#pragma once
// Requests on the shop network are signed with the branch LAN secret: the canonical text of a request,
// its HMAC-SHA256 signature, and the hub's checks of signature, clock window and replayed nonces.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/poison_mutex.hpp"

namespace lan_auth {

// How far a request's time may lie from the hub's clock, either way.
inline constexpr std::int64_t CLOCK_WINDOW_MS = 120'000;
// How long a used nonce is remembered after the later of its request time and its check.
inline constexpr std::int64_t NONCE_KEPT_MS = 240'000;
inline constexpr std::size_t SHORTEST_NONCE = 16;

// The parts of one request that its signature covers, borrowed from the request.
struct SignedRequest {
  std::string_view method;
  std::string_view path;   // without the query, exactly as sent
  std::string_view query;  // without its "?"; empty when there is none
  std::string_view body;   // the bytes as sent; empty when there is none
  std::string_view device;
  std::string_view nonce;
  std::string_view signature;  // read by the verifier only
  std::int64_t timestamp = 0;  // ms since 1970, UTC
};

enum class AuthError { NotSigned, OutOfWindow, BadSignature, Replayed };

// The text of the hub's refusal.
std::string message(AuthError error);

// Seven lines joined by "\n": the method in upper case, path, query, the body's SHA-256 in hex, device,
// timestamp in plain decimal, nonce.
std::string canonical_text(const SignedRequest& request);

// HMAC-SHA256 of the canonical text, keyed with the secret as it is, in 64 lower-case hex digits.
std::string signature(const SignedRequest& request, std::span<const std::uint8_t> key);

// Clock window, then the nonce's length, then the signature (hex of either case, compared in constant
// time); the first failing check decides. Never answers Replayed.
std::expected<void, AuthError> verify_request(std::span<const std::uint8_t> key, const SignedRequest& request,
                                              std::int64_t now_ms);

// The checks of verify_request that need neither the key nor the body, in its order: clock window, nonce
// length, and whether the signature reads as 32 bytes of hex.
std::expected<void, AuthError> check_signing(const SignedRequest& request, std::int64_t now_ms);

// The hub's replay guard: the nonces each device used lately.
class NonceCache {
 public:
  // Forgets the entries kept long enough, then records the nonce, or refuses it as Replayed when this
  // device used it before. A poisoned lock refuses too: a nonce is never let through unrecorded.
  std::expected<void, AuthError> check(std::string_view device, std::string_view nonce, std::int64_t timestamp,
                                       std::int64_t now_ms);

 private:
  guarded::PoisonMutex mutex_;  // guards used_ and by_time_
  std::unordered_map<std::string, std::int64_t> used_;  // "<device>:<nonce>" to the time it counts from
  // The keys of used_ by that time, so that forgetting looks only at the oldest entries.
  std::multimap<std::int64_t, const std::string*> by_time_;
};

}  // namespace lan_auth
