// Peers that attack a hub on 127.0.0.1, for the hub's benchmarks and its attack rig: each shape from many
// loopback addresses of its own, every connection opened again a moment after the hub ends it, until stopped.
// Over HTTP/2 with frames written by hand, so that a peer sends only what it means to.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/h2_wire.hpp"

namespace hub_attack {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// HTTP/2 written by hand, as the hub's tests write it.
using namespace testing_support;

// A loopback address by number: 127.0.0.0 + n.
inline asio::ip::address_v4 loopback(std::uint32_t n) { return asio::ip::address_v4(0x7F000000u + n); }

// The calling thread on these cores; left where it is when none are given.
inline void pin_to(const std::vector<int>& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int core : cores) CPU_SET(core, &set);
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

enum class Shape {
  NoRead,           // HTTP/2 requests, `requests` of them, never reading
  Ping,             // PING frames without end, never reading
  Settings,         // SETTINGS frames of two entries without end, never reading
  WindowUpdate,     // WINDOW_UPDATE frames of one byte without end, never reading
  SlowRead,         // a hundred HTTP/2 requests, then one byte read a second
  Pipelined,        // a hundred HTTP/1.1 requests in one write, then one byte read a second
  SilentHandshake,  // connected, and nothing sent
  Storm,            // TLS handshakes completed and closed at once, again and again, as fast as they go
  StormPreface,     // the same with the HTTP/2 preface and SETTINGS sent before closing
  Health,           // one unsigned HTTP/1.1 health request a connection, its answer read, then a close
  HealthH2,         // the same over HTTP/2
  Partial,          // the first 5 bytes of a TLS record, then nothing for 9.5 s, then a close
  Hello,            // a whole ClientHello, the hub's flight read, then a close without a Finished
};

struct Attack {
  Shape shape = Shape::NoRead;
  int addresses = 64;
  int per_address = 8;
  int requests = 10'000;
  std::uint32_t first = 2;  // the first address: 127.0.0.0 + first, then the next ones
  int threads = 2;          // the attacker's own
  // More than 0: each connection from the next of so many addresses in turn, `addresses` connections at once.
  int cycle = 0;
  int tls = 0;  // TLS1_2_VERSION or TLS1_3_VERSION alone; 0: either, TLS 1.3 for the storms
};

// The shapes by name, each at the size it is run at: 64 addresses x 8 peers that never read, PING, SETTINGS and
// WINDOW_UPDATE floods, 500 slow readers of each protocol, 600 silent handshakes, and handshake storms from 600
// addresses on 6 threads, more addresses than the hub has places.
struct Named {
  const char* name;
  Attack attack;
};
inline const std::vector<Named>& shapes() {
  static const std::vector<Named> known = {
      {"noread", {Shape::NoRead, 64, 8, 10'000, 2}},
      {"ping", {Shape::Ping, 64, 8, 0, 2}},
      {"settings", {Shape::Settings, 64, 2, 0, 2}},
      {"window", {Shape::WindowUpdate, 64, 8, 0, 2}},
      {"slowread", {Shape::SlowRead, 500, 1, 0, 0x10001}},
      {"pipelined", {Shape::Pipelined, 500, 1, 0, 0x10001}},
      {"silent", {Shape::SilentHandshake, 600, 1, 0, 0x10001}},
      {"storm", {Shape::Storm, 600, 1, 0, 0x10001, 6}},
      {"storm-h2", {Shape::StormPreface, 600, 1, 0, 0x10001, 6}},
      {"health", {Shape::Health, 600, 1, 0, 0x10001, 6}},
      {"health-h2", {Shape::HealthH2, 600, 1, 0, 0x10001, 6}},
      {"partial", {Shape::Partial, 600, 1, 0, 0x10001, 2}},
      {"hello", {Shape::Hello, 600, 1, 0, 0x10001, 6}},
  };
  return known;
}

// Runs the attack on threads of its own from its construction until it is destroyed.
class Attacker {
 public:
  // Its threads on `cores` when any are given.
  Attacker(std::uint16_t port, Attack attack, const std::vector<int>& cores = {})
      : port_(port), attack_(attack), tls_(asio::ssl::context::tls_client), io_(attack.threads) {
    tls_.set_verify_mode(asio::ssl::verify_none);
    if (attack.shape == Shape::Hello) {
      // The hub's certificate refused once its flight is in: the handshake ends there, no Finished sent.
      tls_.set_verify_mode(asio::ssl::verify_peer);
      tls_.set_verify_callback([](bool, asio::ssl::verify_context&) { return false; });
    }
    if (attack.tls != 0) {
      SSL_CTX_set_min_proto_version(tls_.native_handle(), attack.tls);
      SSL_CTX_set_max_proto_version(tls_.native_handle(), attack.tls);
    } else if (storm()) {
      SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION);
    }
    static const unsigned char h2[] = {2, 'h', '2'}, h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    if (attack.shape == Shape::Pipelined || attack.shape == Shape::Health)
      SSL_CTX_set_alpn_protos(tls_.native_handle(), h1, sizeof h1);
    else
      SSL_CTX_set_alpn_protos(tls_.native_handle(), h2, sizeof h2);
    for (int a = 0; a < attack.addresses; ++a)
      for (int c = 0; c < attack.per_address; ++c)
        asio::co_spawn(io_, peer(loopback(attack.first + static_cast<std::uint32_t>(a))), asio::detached);
    for (int i = 0; i < attack.threads; ++i)
      threads_.emplace_back([this, cores] {
        pin_to(cores);
        io_.run();
      });
  }
  ~Attacker() {
    stopping_ = true;
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Connections whose TCP connect succeeded, and of those, ended by the hub; in all since the start.
  int connected() const { return connected_.load(); }
  int ended() const { return ended_.load(); }
  // Connections whose TLS handshake completed.
  int handshaken() const { return handshaken_.load(); }

 private:
  using Stream = asio::ssl::stream<tcp::socket>;

  bool storm() const { return attack_.shape == Shape::Storm || attack_.shape == Shape::StormPreface; }

  // Whether the hub has closed or reset the connection, seen without reading from it.
  static bool hung_up(tcp::socket& socket) {
    pollfd watched{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  asio::awaitable<void> pause(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Waits without reading until the hub ends the connection.
  asio::awaitable<void> hold(tcp::socket& socket) {
    while (!stopping_ && !hung_up(socket)) co_await pause(std::chrono::milliseconds(200));
  }

  asio::awaitable<void> peer(asio::ip::address_v4 from) {
    const tcp::endpoint hub(asio::ip::make_address("127.0.0.1"), port_);
    while (!stopping_) {
      if (attack_.cycle > 0)
        from = loopback(attack_.first + static_cast<std::uint32_t>(next_.fetch_add(1) % attack_.cycle));
      Stream stream(co_await asio::this_coro::executor, tls_);
      auto& socket = stream.next_layer();
      error_code error;
      socket.open(tcp::v4(), error);
      if (!error && (attack_.shape == Shape::SlowRead || attack_.shape == Shape::Pipelined)) {
        // A small window, so that what the hub writes waits in its own buffers rather than in this one.
        const int small = 4096;
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      }
      if (!error) socket.bind(tcp::endpoint(from, 0), error);
      if (!error) co_await socket.async_connect(hub, asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        co_await pause(std::chrono::milliseconds(100));
        continue;
      }
      ++connected_;
      if (attack_.shape == Shape::SilentHandshake) {
        co_await hold(socket);
      } else if (attack_.shape == Shape::Partial) {
        static const unsigned char record[] = {22, 3, 1, 2, 0};
        co_await asio::async_write(socket, asio::buffer(record), asio::redirect_error(asio::use_awaitable, error));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(9'500);
        while (!error && !stopping_ && !hung_up(socket) && std::chrono::steady_clock::now() < until)
          co_await pause(std::chrono::milliseconds(200));
      } else {
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
        if (!error) ++handshaken_;
        if (!error) co_await speak(stream, error);
      }
      ++ended_;
      socket.close(error);
      if (!storm() && attack_.shape != Shape::Health && attack_.shape != Shape::HealthH2 &&
          attack_.shape != Shape::Hello)
        co_await pause(std::chrono::milliseconds(100));
    }
  }

  // One byte of the socket a second, under the TLS, until the hub ends the connection.
  asio::awaitable<void> trickle(Stream& stream, error_code& error) {
    char byte;
    while (!error && !stopping_) {
      co_await stream.next_layer().async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, error));
      co_await pause(std::chrono::seconds(1));
    }
  }

  asio::awaitable<void> speak(Stream& stream, error_code& error) {
    auto noted = asio::redirect_error(asio::use_awaitable, error);
    std::string batch;
    if (attack_.shape == Shape::Pipelined) {
      for (int i = 0; i < 100; ++i) batch += "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(batch), noted);
      co_await trickle(stream, error);
      co_return;
    }
    if (attack_.shape == Shape::Storm || attack_.shape == Shape::Hello) co_return;
    if (attack_.shape == Shape::Health) {
      const std::string request = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(request), noted);
      char answer[4096];
      while (!error) co_await stream.async_read_some(asio::buffer(answer), noted);
      co_return;
    }
    co_await asio::async_write(stream, asio::buffer(std::string(PREFACE) + frame(SETTINGS, 0, 0, {})), noted);
    if (attack_.shape == Shape::StormPreface) co_return;
    const std::string health = request_block("GET", "/hub/v1/health");
    switch (attack_.shape) {
      case Shape::HealthH2: {
        co_await asio::async_write(stream, asio::buffer(frame(HEADERS, END_STREAM | END_HEADERS, 1, health)), noted);
        // Until the answer's first bytes come back.
        char answer[4096];
        if (!error) co_await stream.async_read_some(asio::buffer(answer), noted);
        if (!error) co_await stream.async_read_some(asio::buffer(answer), noted);
        break;
      }
      case Shape::NoRead:
        for (int sent = 0; !error && !stopping_ && sent < attack_.requests;) {
          batch.clear();
          for (int i = 0; i < 64 && sent < attack_.requests; ++i, ++sent)
            batch += frame(HEADERS, END_STREAM | END_HEADERS, static_cast<std::uint32_t>(2 * sent + 1), health);
          co_await asio::async_write(stream, asio::buffer(batch), noted);
        }
        if (!error) co_await hold(stream.next_layer());
        break;
      case Shape::Ping:
      case Shape::Settings:
      case Shape::WindowUpdate: {
        // SETTINGS: an initial window and a largest frame size, each at what it is by default.
        const std::string one = attack_.shape == Shape::Ping ? frame(PING, 0, 0, "attacker")
                                : attack_.shape == Shape::Settings
                                    ? testing_support::settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 65535},
                                                                 {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384}})
                                    : frame(WINDOW_UPDATE, 0, 0, be32(1));
        while (batch.size() < (16 << 10)) batch += one;
        while (!error && !stopping_) co_await asio::async_write(stream, asio::buffer(batch), noted);
        break;
      }
      case Shape::SlowRead:
        for (int i = 0; i < 100; ++i)
          batch += frame(HEADERS, END_STREAM | END_HEADERS, static_cast<std::uint32_t>(2 * i + 1), health);
        co_await asio::async_write(stream, asio::buffer(batch), noted);
        co_await trickle(stream, error);
        break;
      case Shape::Pipelined:
      case Shape::SilentHandshake:
      case Shape::Storm:
      case Shape::StormPreface:
      case Shape::Health:
      case Shape::Partial:
      case Shape::Hello:
        break;
    }
  }

  const std::uint16_t port_;
  const Attack attack_;
  asio::ssl::context tls_;
  asio::io_context io_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connected_{0};
  std::atomic<int> ended_{0};
  std::atomic<int> handshaken_{0};
  std::atomic<std::uint64_t> next_{0};  // the next address of the cycle
  std::vector<std::thread> threads_;
};

}  // namespace hub_attack
