#pragma once
// The hub's end of a peer's TCP connection, for tests that run the hub in their own process: found by the
// peer's address, and what the kernel holds in it.
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace testing_support {

// Its descriptor, and its socket's inode, which tells it apart from a later socket given the same descriptor.
struct HubEnd {
  int descriptor = -1;
  ino_t inode = 0;
};

inline HubEnd hub_end_of(const boost::asio::ip::tcp::endpoint& peer) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    struct stat status {};
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == peer.port() &&
        ntohl(address.sin_addr.s_addr) == peer.address().to_v4().to_uint() && ::fstat(descriptor, &status) == 0)
      return {descriptor, status.st_ino};
  }
  return {};
}

// The hub has not closed it.
inline bool still_open(const HubEnd& end) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(end.descriptor), error) ==
         "socket:[" + std::to_string(end.inode) + "]";
}

// What a socket's send buffer has room for, as the kernel counts it: a write waits at none.
inline std::int64_t send_room(int descriptor) {
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0)
    return std::numeric_limits<std::int64_t>::max();
  return std::int64_t{memory[SK_MEMINFO_SNDBUF]} - memory[SK_MEMINFO_WMEM_QUEUED];
}

// What the kernel holds of a socket's input that its owner has not read yet.
inline int unread(int descriptor) {
  int bytes = 0;
  return ::ioctl(descriptor, SIOCINQ, &bytes) == 0 ? bytes : 0;
}

// What the kernel holds of a socket's output that its peer has not taken yet.
inline int unsent(int descriptor) {
  int bytes = 0;
  return ::ioctl(descriptor, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

}  // namespace testing_support
