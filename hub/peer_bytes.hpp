#pragma once
// Inside the hub server: what the kernel counts of a connection's bytes, and whether it has closed. A file of its
// own: the kernel's TCP header, which has the count the C library's lacks, clashes with the C library's.
#include <cstdint>
#include <optional>

namespace server {

// The bytes the kernel has received in order from the peer of TCP socket `socket` since it connected, those the
// hub has not read included; none when it cannot tell.
std::optional<std::uint64_t> bytes_received(int socket);

// Whether the connection of TCP socket `socket` has closed for good (reset, or ended both ways): what it sent and
// the peer did not acknowledge is gone, though the kernel still counts it.
bool connection_closed(int socket);

// Whether the peer of TCP socket `socket` has ended its side (or the connection is gone): no more will come from it.
bool peer_ended(int socket);

}  // namespace server
