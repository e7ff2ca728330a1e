/*
 * A background thread owns the conversation: it waits for a datagram, logs it, runs the handler
 * and sends the replies, while the test reads the port and the log from its own thread. Only the
 * log and the stop flag change while both threads run, so the one has a mutex and the other is
 * atomic. The handler runs on the background thread, so whatever it captures must outlive this
 * object.
 */
#pragma once
// A multicast-DNS responder stand-in on a UDP port of 127.0.0.1: answers each datagram with the packets
// its handler gives, sent back to the asking socket, and keeps what it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "printing/mdns_browser.hpp"

namespace testing_support {

class MdnsResponder {
 public:
  using Packet = std::vector<std::uint8_t>;
  using Handler = std::function<std::vector<Packet>(const Packet& query)>;

  explicit MdnsResponder(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&here), sizeof here);
    socklen_t length = sizeof here;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&here), &length);
    port_ = ntohs(here.sin_port);
    // Started last, because serve() uses the socket at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~MdnsResponder() {
    stop_ = true;
    // The join comes before the close, since serve() may still be using the descriptor.
    thread_.join();
    ::close(fd_);
  }
  MdnsResponder(const MdnsResponder&) = delete;
  MdnsResponder& operator=(const MdnsResponder&) = delete;

  mdns::Destination destination() const { return {"127.0.0.1", port_}; }
  std::vector<Packet> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      // The 20 ms timeout bounds how long an idle thread takes to notice stop_.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      Packet packet(9000);
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      const auto size = ::recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
      if (size < 0) continue;
      packet.resize(static_cast<std::size_t>(size));
      {
        // Logged before the replies go out, so a test that has seen an answer also finds its
        // question in received(). The lock ends before the handler runs.
        std::lock_guard lock(mutex_);
        received_.push_back(packet);
      }
      for (const auto& reply : handler_(packet))
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&sender), length);
    }
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards received_
  std::vector<Packet> received_;
  std::thread thread_;
};

}  // namespace testing_support
