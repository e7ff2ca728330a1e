#pragma once
// Raw TCP to a network printer ("host:port", "[v6 literal]:port").
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "printing/transport.hpp"

namespace transport {

struct NetworkLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds send{10000};     // each socket send
  std::chrono::milliseconds receive{800};    // each status answer
};

// A connected socket, closed when dropped.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Resolves the address, connects to its first address within the connect limit and sets the send and
// receive limits. A resolver failure is BadAddress with the address, ": " and the resolver's text.
std::expected<Socket, printing::PrintError> connect(std::string_view address, const NetworkLimits& limits);

class NetworkTransport final : public PrinterTransport {
 public:
  explicit NetworkTransport(std::string address, NetworkLimits limits = {})
      : address_(std::move(address)), limits_(limits) {}

  // Writes the whole document, shuts the sending side and closes; nothing is read.
  std::expected<void, printing::PrintError> send(std::span<const std::uint8_t> document) override;
  std::expected<printing::PrinterStatus, printing::PrintError> status() override;

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  NetworkLimits limits_;
};

}  // namespace transport
