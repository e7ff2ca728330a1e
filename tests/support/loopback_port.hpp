#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {

// A TCP socket bound to a free port of 127.0.0.1 and not listening: while it is open, connecting to the port is
// refused and nothing else takes it. The caller closes fd.
struct BoundLoopbackPort {
  int fd;
  std::uint16_t port;
};

inline BoundLoopbackPort bind_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

// A port of 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_loopback_port() {
  const BoundLoopbackPort bound = bind_loopback_port();
  ::close(bound.fd);
  return bound.port;
}

}  // namespace testing_support
