#include "printing/network_transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "printing/status_request.hpp"
#include "records/try.hpp"

namespace transport {

namespace pe = printing::print_error;
using printing::PrintError;

namespace {


PrintError bad_address(std::string_view address, std::string_view why) {
  return PrintError{pe::BadAddress{std::string(address) + ": " + std::string(why)}};
}

struct HostPort {
  std::string host;
  std::string port;
};

// Split at the last ":"; brackets around an IPv6 literal are dropped.
std::expected<HostPort, PrintError> split_address(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(bad_address(address, "invalid socket address"));
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  bool numeric = !port.empty() && port.size() <= 5 &&
                 port.find_first_not_of("0123456789") == std::string_view::npos;
  if (!numeric || std::stoul(std::string(port)) > 65535)
    return std::unexpected(bad_address(address, "invalid port number"));
  return HostPort{std::string(host), std::string(port)};
}

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

std::expected<void, PrintError> connect_within(int fd, const addrinfo& to, std::chrono::milliseconds limit) {
  if (::connect(fd, to.ai_addr, to.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return std::unexpected(PrintError::from_errno(errno));
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(PrintError::from_errno(errno));
    if (n == 0) return std::unexpected(PrintError{pe::Timeout{}});
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(PrintError::from_errno(errno));
  if (err != 0) return std::unexpected(PrintError::from_errno(err));
  return {};
}

std::expected<void, PrintError> set_limit(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv = to_timeval(limit);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(PrintError::from_errno(errno));
  return {};
}

}  // namespace

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Socket, PrintError> connect(std::string_view address, const NetworkLimits& limits) {
  VORLEK_TRY(auto parts, split_address(address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // A host with ":" can only be an IPv6 literal: never asked of the name servers.
  if (parts.host.find(':') != std::string::npos) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? platform::IoError::from_errno(errno).message() : ::gai_strerror(rc);
    return std::unexpected(bad_address(address, why));
  }
  if (found == nullptr) return std::unexpected(PrintError{pe::BadAddress{std::string(address)}});
  const addrinfo first = *found;
  int fd = ::socket(first.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, first.ai_protocol);
  if (fd < 0) {
    int err = errno;
    ::freeaddrinfo(found);
    return std::unexpected(PrintError::from_errno(err));
  }
  Socket socket(fd);
  auto connected = connect_within(fd, first, limits.connect);
  ::freeaddrinfo(found);
  VORLEK_TRY_VOID(connected);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(PrintError::from_errno(errno));
  VORLEK_TRY_VOID(set_limit(fd, SO_SNDTIMEO, limits.send));
  VORLEK_TRY_VOID(set_limit(fd, SO_RCVTIMEO, limits.receive));
  return socket;
}

std::expected<void, PrintError> NetworkTransport::send(std::span<const std::uint8_t> document) {
  VORLEK_TRY(auto socket, connect(address_, limits_));
  std::size_t done = 0;
  while (done < document.size()) {
    // MSG_NOSIGNAL: a printer that hangs up must not end the till with SIGPIPE.
    ssize_t n = ::send(socket.fd(), document.data() + done, document.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PrintError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(PrintError{pe::Io{"failed to write whole buffer"}});
    done += static_cast<std::size_t>(n);
  }
  if (::shutdown(socket.fd(), SHUT_WR) != 0) return std::unexpected(PrintError::from_errno(errno));
  return {};
}

std::expected<printing::PrinterStatus, PrintError> NetworkTransport::status() {
  VORLEK_TRY(auto socket, connect(address_, limits_));
  int fd = socket.fd();
  return judge_status([fd](std::span<const std::uint8_t> request) -> std::optional<std::uint8_t> {
    std::size_t done = 0;
    while (done < request.size()) {
      ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    std::uint8_t answer = 0;
    for (;;) {
      ssize_t n = ::recv(fd, &answer, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return std::nullopt;
      return answer;
    }
  });
}

}  // namespace transport
