#pragma once
// Inside the hub server: what the kernel counts of a connection's bytes. A file of its own: the kernel's TCP header,
// which has the count the C library's lacks, clashes with the C library's.
#include <cstdint>
#include <optional>

namespace server {

// The bytes the kernel has received in order from the peer of TCP socket `socket` since it connected, those the
// hub has not read included; none when it cannot tell.
std::optional<std::uint64_t> bytes_received(int socket);

}  // namespace server
