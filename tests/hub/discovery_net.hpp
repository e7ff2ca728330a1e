#pragma once
// Loopback pieces for the hub search tests: free ports, a TCP listener that counts the connections it
// takes, the announcement of a hub on a test group, and the browse options that ask on that group.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hub/announcement.hpp"
#include "hub/discovery.hpp"

namespace discovery {

// For the test messages: the found hub's fields.
inline void PrintTo(const FoundHub& hub, std::ostream* out) {
  *out << "{" << hub.device_uuid << ", " << hub.address << ", " << hub.port << ", " << hub.version.value_or("-")
       << ", " << hub.fingerprint.value_or("-") << "}";
}

}  // namespace discovery

namespace testing_support {

inline constexpr const char* HUB_GROUP = "239.255.42.101";

// A port of 127.0.0.1 free at the time of asking, for the given socket type. It lies below the range the
// kernel hands out to connections and to binds of port 0, so that no other program's connection takes it while
// the test's server is not listening on it (between a stop and a start again).
inline std::uint16_t free_port(int type) {
  int handed_out_from = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &handed_out_from) != 1) handed_out_from = 32768;
    std::fclose(range);
  }
  constexpr int LOWEST = 20000;
  std::minstd_rand pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(LOWEST, std::max(LOWEST, handed_out_from - 1));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    here.sin_port = htons(static_cast<std::uint16_t>(ports(pick)));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0;
    ::close(fd);
    if (free) return ntohs(here.sin_port);
  }
  ADD_FAILURE() << "no free port below " << handed_out_from;
  return 0;
}

// Listens on 127.0.0.1 (a free port unless given); count() takes the waiting connections and answers how
// many came so far.
class CountingListener {
 public:
  explicit CountingListener(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(port);
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0 && ::listen(fd_, 16) == 0;
    socklen_t length = sizeof here;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&here), &length);
    port_ = ntohs(here.sin_port);
  }
  ~CountingListener() { close(); }
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int count() {
    for (;;) {
      const int taken = ::accept(fd_, nullptr, nullptr);
      if (taken < 0) break;
      ::close(taken);
      ++count_;
    }
    return count_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  int count_ = 0;
};

// A UDP port for the test group, and the search's options on it with short times.
struct HubGroup {
  std::uint16_t port = free_port(SOCK_DGRAM);

  mdns::ResponderOptions responder(std::vector<std::string> addresses) const {
    return mdns::ResponderOptions{HUB_GROUP, port, "127.0.0.1", std::move(addresses)};
  }
  discovery::FindOptions find(std::chrono::milliseconds browse = std::chrono::milliseconds(300)) const {
    discovery::FindOptions options;
    options.destination = mdns::Destination{HUB_GROUP, port, "127.0.0.1"};
    options.browse_time = browse;
    options.probe_time = std::chrono::milliseconds(500);
    options.first_repeat = std::chrono::milliseconds(100);
    return options;
  }
  // The hub of `identity` announced on the group at the port, with the addresses.
  discovery::Advertisement announce(const hub_link::HubIdentity& identity, std::uint16_t hub_port,
                                    std::vector<std::string> addresses, const std::string& fp = "f00d") const {
    auto made = discovery::advertise(identity, hub_port, fp, responder(std::move(addresses)));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return std::move(made.value());
  }
};

}  // namespace testing_support
