#pragma once
// Inside the hub server: what a peer's first bytes say before the TLS handshake takes them.
#include <cstdint>
#include <optional>
#include <span>

namespace server {

// The data of extension `type` in the ClientHello that begins `bytes` (a TLS record of the handshake, whole in
// `bytes`); none when the bytes hold no such extension, or not yet all of the record.
std::optional<std::span<const std::uint8_t>> client_hello_extension(std::span<const std::uint8_t> bytes,
                                                                    unsigned type);

}  // namespace server
