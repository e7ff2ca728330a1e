#include "hub/peer_bytes.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace server {

namespace {

// The kernel's TCP_ESTABLISHED and TCP_CLOSE states, which only the C library's header names.
constexpr std::uint8_t ESTABLISHED_STATE = 1;
constexpr std::uint8_t CLOSED_STATE = 7;

// The connection's TCP state; none when the kernel will not tell.
std::optional<std::uint8_t> state_of(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  return info.tcpi_state;
}

}  // namespace

std::optional<std::uint64_t> bytes_received(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return std::nullopt;
  return info.tcpi_bytes_received;
}

bool connection_closed(int socket) { return state_of(socket) == CLOSED_STATE; }

bool peer_ended(int socket) { return state_of(socket) != ESTABLISHED_STATE; }

}  // namespace server
