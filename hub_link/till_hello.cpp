/*
 * Makes and checks a short proof that the opener of a connection holds the LAN secret. The first 8
 * bytes are a time slot in clear, the rest a shortened HMAC-SHA256 over a label, the address and
 * that slot. The checker reads the slot from the hello, tests it against its own clock and
 * recomputes the hello through the same function, so both ends must use the same address.
 */
#include "hub_link/till_hello.hpp"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>
#include <string>

namespace hub_link {

namespace {

constexpr std::string_view LABEL = "vorlek till hello";

// The address's bytes: 4 for IPv4 (also when written as an IPv4-mapped IPv6 address), 16 for IPv6.
std::optional<std::vector<std::uint8_t>> address_bytes(std::string_view address) {
  // inet_pton reads up to a NUL byte, which a string_view does not promise.
  const std::string text(address);
  std::array<std::uint8_t, 16> v6{};
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return std::vector<std::uint8_t>(v4.begin(), v4.end());
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return std::nullopt;
  static constexpr std::array<std::uint8_t, 12> MAPPED = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.data(), MAPPED.data(), MAPPED.size()) == 0)
    return std::vector<std::uint8_t>(v6.begin() + 12, v6.end());
  return std::vector<std::uint8_t>(v6.begin(), v6.end());
}

std::optional<std::vector<std::uint8_t>> made(std::span<const std::uint8_t> secret,
                                              const std::vector<std::uint8_t>& address, std::uint64_t slot) {
  if (secret.empty()) return std::nullopt;
  std::vector<std::uint8_t> hello(8);
  // Most significant byte first, as check_till_hello reads it back: slot 258 ends in the bytes 1
  // and 2.
  for (int i = 0; i < 8; ++i) hello[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(slot >> (56 - 8 * i));
  std::vector<std::uint8_t> text(LABEL.begin(), LABEL.end());
  // The length, 4 or 16, fixes where the address ends and the slot begins.
  text.push_back(static_cast<std::uint8_t>(address.size()));
  text.insert(text.end(), address.begin(), address.end());
  text.insert(text.end(), hello.begin(), hello.end());
  std::array<unsigned char, 32> mac{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), text.data(), text.size(), mac.data(),
           &length) == nullptr)
    return std::nullopt;
  hello.insert(hello.end(), mac.begin(), mac.begin() + (TILL_HELLO_SIZE - 8));
  return hello;
}

std::uint64_t slot_of(std::int64_t now_ms) {
  return static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms / TILL_HELLO_SLOT_MS);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> till_hello(std::span<const std::uint8_t> secret, std::string_view address,
                                                    std::int64_t now_ms) {
  const auto bytes = address_bytes(address);
  if (!bytes) return std::nullopt;
  return made(secret, *bytes, slot_of(now_ms));
}

bool check_till_hello(std::span<const std::uint8_t> secret, std::string_view address,
                      std::span<const std::uint8_t> hello, std::int64_t now_ms) {
  if (hello.size() != TILL_HELLO_SIZE) return false;
  std::uint64_t slot = 0;
  for (std::size_t i = 0; i < 8; ++i) slot = slot << 8 | hello[i];
  const std::uint64_t now = slot_of(now_ms);
  // Takes the previous, current and next slot: at slot 10 these are 9, 10 and 11. Adding to slot
  // instead of subtracting from now avoids a wrap below zero when now is 0.
  if (slot + 1 < now || slot > now + 1) return false;
  const auto bytes = address_bytes(address);
  if (!bytes) return false;
  const auto expected = made(secret, *bytes, slot);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of a hello was right.
  return expected && CRYPTO_memcmp(expected->data(), hello.data(), TILL_HELLO_SIZE) == 0;
}

}  // namespace hub_link
