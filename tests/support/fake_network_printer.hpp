/*
 * One thread accepts connections and serves them one after another, collecting the bytes of each
 * and answering status requests found in them. A connection is added to the finished list when it
 * ends, which wakes a test waiting in connections(). Both loops poll for 20 ms at a time, so that
 * the destructor's stop flag is noticed soon.
 */
#pragma once
// A network printer on 127.0.0.1 with a free port: records the bytes of each connection, whether the sender
// shut its sending side, and answers ESC/POS status requests (DLE EOT n) from a script.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FakeNetworkPrinter {
 public:
  struct Connection {
    std::vector<std::uint8_t> bytes;
    bool sending_side_shut = false;  // the peer's end of stream came before any reset
  };

  explicit FakeNetworkPrinter(std::map<std::uint8_t, std::optional<std::uint8_t>> answers = {})
      : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one and getsockname reads it back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("fake printer cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeNetworkPrinter() {
    // The thread is joined before the listener is closed, because run() polls that descriptor
    // until it ends.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FakeNetworkPrinter(const FakeNetworkPrinter&) = delete;
  FakeNetworkPrinter& operator=(const FakeNetworkPrinter&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The finished connections once `count` of them have ended (fewer after 5 seconds).
  std::vector<Connection> connections(std::size_t count) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(5), [&] { return done_.size() >= count; });
    // A copy of everything finished so far; nothing is taken out, so `count` runs from the
    // printer's start and not from the last call.
    return done_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    Connection c;
    std::size_t scanned = 0;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) c.sending_side_shut = true;
      // A reset or other receive error ends the connection too, but leaves sending_side_shut
      // false.
      if (n <= 0) break;
      c.bytes.insert(c.bytes.end(), buffer, buffer + n);
      // `scanned` lasts across reads, so a request split between two packets is still found once
      // its third byte is in.
      for (; scanned + 3 <= c.bytes.size(); ++scanned) {
        if (c.bytes[scanned] != 0x10 || c.bytes[scanned + 1] != 0x04) continue;
        auto answer = answers_.find(c.bytes[scanned + 2]);
        // A number without an entry, or with an empty one, gets no reply, like a printer that
        // stays silent.
        if (answer != answers_.end() && answer->second) {
          std::uint8_t byte = *answer->second;
          ::send(fd, &byte, 1, MSG_NOSIGNAL);
        }
        // Together with the loop's own step this skips all three bytes: a request at 0 continues
        // the scan at 3.
        scanned += 2;
      }
    }
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(c));
    ended_.notify_all();
  }

  // Not changed once the thread runs, so it is read without the mutex.
  std::map<std::uint8_t, std::optional<std::uint8_t>> answers_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;  // guards done_
  std::condition_variable ended_;
  std::vector<Connection> done_;
  std::thread thread_;
};

}  // namespace testing_support
