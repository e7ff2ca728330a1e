#pragma once
// An HTTP/2 client over TLS 1.2 from an address of 127.0.0.0/8 of the test's choosing, with its frames and
// HPACK written by hand.
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/time_util.hpp"
#include "tests/hub/hub_fixture.hpp"
#include "tests/support/h2_wire.hpp"

namespace testing_support {

// Signed for the body as the tills sign, at the time of the call unless told otherwise.
inline std::string signed_block(const std::string& method, const std::string& target, std::string body = {},
                                std::optional<Signing> signing = {}) {
  const auto request =
      signed_request(method, target, std::move(body), signing.value_or(Signing{.timestamp = time_util::now_ms()}));
  std::string block = request_block(method, target);
  for (const auto& [name, value] : request.headers) block += plain_field(name, value);
  return block;
}

// Sends only what the test writes. It acknowledges the hub's settings, and decodes the status of each answer.
class H2Peer {
 public:
  H2Peer(std::uint16_t port, const std::string& from, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& ours = {})
      : tls_(boost::asio::ssl::context::tls_client), stream_(io_, tls_) {
    SSL_set_max_proto_version(stream_.native_handle(), TLS1_2_VERSION);
    static const unsigned char h2[] = {2, 'h', '2'};
    SSL_set_alpn_protos(stream_.native_handle(), h2, sizeof h2);
    auto& socket = stream_.next_layer();
    socket.open(boost::asio::ip::tcp::v4());
    socket.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(from), 0));
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    stream_.handshake(boost::asio::ssl::stream_base::client);
    send(std::string(PREFACE) + settings(ours));
  }
  H2Peer(const H2Peer&) = delete;
  H2Peer& operator=(const H2Peer&) = delete;

  // What of it went before the connection failed.
  std::size_t send(const std::string& bytes) {
    boost::system::error_code error;
    const std::size_t sent = boost::asio::write(stream_, boost::asio::buffer(bytes), error);
    if (error) closed_ = true;
    return sent;
  }
  void headers(std::int32_t id, const std::string& block, bool end_stream) {
    send(header_frames(id, block, end_stream));
  }
  void ping(std::uint32_t n) { send(frame(PING, 0, 0, be32(0) + be32(n))); }

  // The next frame within `wait`; none when nothing came or the hub closed the connection.
  std::optional<Frame> next(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (auto f = reader_.next()) {
        if (const std::string owed = reader_.owed(); !owed.empty()) send(owed);
        return f;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (closed_ || left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }
  // Frames until one for which `wanted` holds, within `wait`.
  std::optional<Frame> until(const std::function<bool(const Frame&)>& wanted, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      auto f = next(std::max(left, std::chrono::milliseconds(1)));
      if (f && wanted(*f)) return f;
      if (!f && closed_) return std::nullopt;
    }
    return std::nullopt;
  }

  bool closed() const { return closed_; }
  // Its end of the TCP connection, under the TLS.
  boost::asio::ip::tcp::socket& socket() { return stream_.next_layer(); }

 private:
  H2Reader reader_;

 public:
  std::map<std::int32_t, int>& statuses = reader_.statuses;
  std::map<std::int32_t, std::uint32_t>& resets = reader_.resets;
  std::optional<std::uint32_t>& goaway = reader_.goaway;
  std::map<std::uint16_t, std::uint32_t>& advertised = reader_.advertised;

 private:
  // Through the TLS layer: one socket read may bring several records, and those after the first wait in the
  // stream's buffers, where the socket does not show them.
  bool fill(std::chrono::milliseconds wait) {
    char chunk[16384];
    std::optional<boost::system::error_code> error;
    std::size_t n = 0;
    stream_.async_read_some(boost::asio::buffer(chunk), [&](const boost::system::error_code& e, std::size_t got) {
      error = e;
      n = got;
    });
    io_.restart();
    io_.run_for(wait);
    if (!error) {
      stream_.next_layer().cancel();
      io_.restart();
      io_.run();
    }
    if (*error == boost::asio::error::operation_aborted) return false;
    if (*error) {
      closed_ = true;
      return false;
    }
    reader_.add(std::string_view(chunk, n));
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  bool closed_ = false;
};

}  // namespace testing_support
