#pragma once
// The till hello: a short-lived token a till of the branch derives from the branch LAN secret for its own address
// and sends in an extension of its TLS ClientHello, so that the hub tells it from an unknown peer before it spends a
// key exchange on the connection. It is bound to the address it was made for, so a copy taken off the network
// helps no other address, and to a five-minute slot, so a copy helps the same address for ten minutes at most.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hub_link {

// A code point of the range kept for private use.
inline constexpr unsigned TILL_HELLO_EXTENSION = 0xff5a;
inline constexpr std::int64_t TILL_HELLO_SLOT_MS = 300'000;
// The slot (8 bytes, big-endian) and the first 16 bytes of its HMAC-SHA256.
inline constexpr std::size_t TILL_HELLO_SIZE = 24;

// The hello for a connection from `address` (an IP address's text; an IPv4-mapped IPv6 address counts as its IPv4
// address) at `now_ms`; none when the address does not read as one or there is no secret.
std::optional<std::vector<std::uint8_t>> till_hello(std::span<const std::uint8_t> secret, std::string_view address,
                                                    std::int64_t now_ms);

// Whether `hello` is one made with `secret` for `address` in the slot of `now_ms`, the one before it or the one
// after it (the tills' clocks may be a little off the hub's).
bool check_till_hello(std::span<const std::uint8_t> secret, std::string_view address,
                      std::span<const std::uint8_t> hello, std::int64_t now_ms);

}  // namespace hub_link
