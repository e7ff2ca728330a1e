#pragma once
// Inside the hub server: what a peer's first bytes say before the TLS handshake takes them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace server {

// The data of extension `type` in the ClientHello that begins `bytes` (a TLS record of the handshake, whole in
// `bytes`); none when the bytes hold no such extension, or not yet all of the record.
std::optional<std::span<const std::uint8_t>> client_hello_extension(std::span<const std::uint8_t> bytes,
                                                                    unsigned type);

// How many bytes the TLS handshake record that `bytes` begin takes, its header included (while they hold less than
// the header, the header's); none when they are not the start of a handshake record.
std::optional<std::size_t> handshake_record_length(std::span<const std::uint8_t> bytes);

}  // namespace server
