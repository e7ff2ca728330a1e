/*
 * Takes a listening socket announced in the environment and checks whether a descriptor is the
 * listener wanted. Taking it parses and unsets the variables and marks the descriptors
 * close-on-exec, without looking at what they refer to. The check asks the kernel for type,
 * protocol, listening state and bound address, and answers with the first mismatch as text.
 * Neither step closes a descriptor.
 */
#include "hub/handed_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace server {

namespace {

// The whole text must be a decimal number from 0 up: "3" gives 3, while "", "3x", "-1" and a value
// too large for a long give none.
std::optional<long> number(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<int> option(int descriptor, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(descriptor, level, name, &value, &length) != 0) return std::nullopt;
  return value;
}

}  // namespace

HandedListener take_handed_listener() {
  const char* pid_text = std::getenv(LISTEN_PID_VARIABLE);
  const char* fds_text = std::getenv(LISTEN_FDS_VARIABLE);
  if (pid_text == nullptr && fds_text == nullptr) return {};
  // Both are parsed before the variables are unset, since the text getenv points to need not
  // outlive that.
  const auto pid = number(pid_text);
  const auto fds = number(fds_text);
  ::unsetenv(LISTEN_PID_VARIABLE);
  ::unsetenv(LISTEN_FDS_VARIABLE);
  ::unsetenv(LISTEN_FDNAMES_VARIABLE);
  if (!pid || !fds)
    return {.descriptor = std::nullopt, .note = "handed sockets ignored: LISTEN_PID or LISTEN_FDS is not a number"};
  if (*pid != ::getpid())
    return {.descriptor = std::nullopt, .note = "handed sockets ignored: they are for process " + std::to_string(*pid)};
  if (*fds < 1) return {};
  for (long i = 0; i < *fds && i < 1024; ++i) {
    const int descriptor = FIRST_HANDED_DESCRIPTOR + static_cast<int>(i);
    const int flags = ::fcntl(descriptor, F_GETFD);
    // A number in the range that is not open fails F_GETFD and is passed over; flags already set
    // are kept.
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
  }
  return {.descriptor = FIRST_HANDED_DESCRIPTOR,
          .note = *fds > 1 ? "handed sockets: " + std::to_string(*fds) + " given, the first is taken" : ""};
}

std::optional<std::string> unfit_listener(int descriptor, const std::string& address, std::uint16_t port) {
  if (::fcntl(descriptor, F_GETFD) < 0) return "descriptor " + std::to_string(descriptor) + ": " + std::strerror(errno);
  const auto type = option(descriptor, SOL_SOCKET, SO_TYPE);
  if (!type) return "not a socket";
  if (*type != SOCK_STREAM) return "not a stream socket";
  const auto protocol = option(descriptor, SOL_SOCKET, SO_PROTOCOL);
  // An option that could not be read is an empty optional, which equals no number, so here and in
  // the next check a failed query refuses the socket as well.
  if (protocol != IPPROTO_TCP) return "not a TCP socket";
  if (option(descriptor, SOL_SOCKET, SO_ACCEPTCONN) != 1) return "not listening";
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return std::string("its address: ") + std::strerror(errno);
  boost::asio::ip::address at;
  std::uint16_t at_port = 0;
  if (bound.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(bound);
    at = boost::asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
    at_port = ntohs(v4.sin_port);
  } else if (bound.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(bound);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
    // The scope id counts when addresses are compared, so a scoped address matches only with the
    // same scope.
    at = boost::asio::ip::address_v6(bytes, v6.sin6_scope_id);
    at_port = ntohs(v6.sin6_port);
  } else {
    return "not an IP socket";
  }
  boost::system::error_code error;
  const auto wanted = boost::asio::ip::make_address(address, error);
  const std::string bound_to = (at.is_v6() ? "[" + at.to_string() + "]" : at.to_string()) + ":" + std::to_string(at_port);
  if (error || at != wanted || (port != 0 && at_port != port))
    return "bound to " + bound_to + ", not " + address + ":" + std::to_string(port);
  return std::nullopt;
}

}  // namespace server
