#pragma once
// A peer that sends and takes nothing of what the hub writes back, over HTTP/2 or HTTP/1.1: what it sends is
// written on a thread of its own, once or again and again, which ends once the connection does.
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/hub/h2_peer.hpp"
#include "tests/hub/hub_end.hpp"
#include "tests/hub/raw_client.hpp"

namespace testing_support {

class UntakingPeer {
 public:
  enum class Speaks { Http2, Http1 };
  // Small: 16 KB socket buffers at both ends, so that what the hub writes soon waits for the peer; otherwise the
  // buffers of both ends as the kernel and the hub make them.
  enum class Buffers { AsMade, Small };

  UntakingPeer(std::uint16_t port, const std::string& from, Speaks speaks = Speaks::Http2,
               Buffers buffers = Buffers::Small) {
    if (speaks == Speaks::Http2)
      socket_ = &http2_.emplace(port, from).socket();
    else
      socket_ = &http1_.emplace(port, std::vector<std::string>{"http/1.1"}, from).socket();
    hub_end = hub_end_of(socket_->local_endpoint());
    if (buffers == Buffers::Small) {
      const int small = 16 << 10;
      for (const int descriptor : {socket_->native_handle(), hub_end.descriptor})
        for (const int option : {SO_SNDBUF, SO_RCVBUF}) ::setsockopt(descriptor, SOL_SOCKET, option, &small, sizeof small);
    }
  }
  // A shutdown, not a close, ends a write that waits on the socket.
  ~UntakingPeer() {
    ::shutdown(socket_->native_handle(), SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
  }
  UntakingPeer(const UntakingPeer&) = delete;
  UntakingPeer& operator=(const UntakingPeer&) = delete;

  void send(std::string bytes, bool again = false) {
    writer_ = std::thread([this, bytes = std::move(bytes), again] {
      for (bool more = true; more; more = again) {
        const std::size_t went = http2_ ? http2_->send(bytes) : http1_->send(bytes);
        sent += went;
        if (went < bytes.size()) return;
      }
    });
  }
  // `unit` without end, in writes of 64 KB or so.
  void flood(const std::string& unit) {
    std::string chunk = unit;
    while (chunk.size() < (64 << 10)) chunk += unit;
    send(std::move(chunk), true);
  }
  void wait_until_ended() {
    if (writer_.joinable()) writer_.join();
  }

  // The hub reads no more of it, or has ended it.
  bool held_back() {
    const auto asked = std::chrono::steady_clock::now();
    while (still_open(hub_end) && unread(hub_end.descriptor) < (8 << 10) &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return still_open(hub_end);
  }
  // Held back, and the hub's write to it waits: for half a second what the hub has written lies untaken in the
  // socket, unchanged. Until then the hub may still be between two answers, reading the next request.
  bool writes_wait() {
    const auto asked = std::chrono::steady_clock::now();
    int steady = 0;
    int last = -1;
    while (held_back() && steady < 5 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int waiting = unsent(hub_end.descriptor);
      steady = waiting > 0 && waiting == last ? steady + 1 : 0;
      last = waiting;
    }
    return still_open(hub_end) && steady == 5;
  }
  // The hub's write waits for the peer, and what the peer sent waits for the hub: in the hub's socket, unread, and
  // in the peer's, not taken by the hub's. Looked at for up to 60 s.
  bool full_both_ways() const {
    const auto full = [&] {
      return send_room(hub_end.descriptor) <= 0 && unread(hub_end.descriptor) > 0 &&
             unsent(socket_->native_handle()) > 0;
    };
    for (const auto began = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - began < std::chrono::seconds(60);) {
      if (full()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string state() const {
    return "peer unsent " + std::to_string(unsent(socket_->native_handle())) + ", hub unread " +
           std::to_string(unread(hub_end.descriptor)) + ", hub room " + std::to_string(send_room(hub_end.descriptor)) +
           ", hub unsent " + std::to_string(unsent(hub_end.descriptor));
  }
  // What the peer's kernel took of what the hub wrote.
  std::size_t received() const { return static_cast<std::size_t>(unread(socket_->native_handle())); }
  boost::asio::ip::tcp::socket& socket() { return *socket_; }

  HubEnd hub_end;
  std::atomic<std::size_t> sent{0};

 private:
  std::optional<H2Peer> http2_;
  std::optional<RawClient> http1_;
  boost::asio::ip::tcp::socket* socket_ = nullptr;
  std::thread writer_;
};

}  // namespace testing_support
