#pragma once
// A TLS connection to a hub on 127.0.0.1 that sends whatever the test writes, without checking the
// hub's certificate.
#include <openssl/ssl.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Offers the given application protocols; connects from the address of 127.0.0.0/8 given, else 127.0.0.1.
class RawClient {
 public:
  RawClient(std::uint16_t port, const std::vector<std::string>& protocols = {"http/1.1"}, const std::string& from = {})
      : RawClient(port, Unshaken{}, from, protocols) {
    stream_.handshake(boost::asio::ssl::stream_base::client);
  }

  // Begins the TLS handshake, or goes on with it: whether it has ended within `wait`; throws when it failed (the
  // hub closed the connection).
  bool handshake_within(std::chrono::milliseconds wait) {
    if (!shaking_) {
      shaking_ = true;
      stream_.async_handshake(boost::asio::ssl::stream_base::client,
                              [this](const boost::beast::error_code& error) { shaken_ = error; });
    }
    io_.restart();
    io_.run_for(wait);
    if (shaken_ && *shaken_) throw boost::system::system_error(*shaken_);
    return shaken_.has_value();
  }

  // Connected, its TLS handshake left to handshake_within.
  struct Unshaken {};
  RawClient(std::uint16_t port, Unshaken, const std::string& from = {},
            const std::vector<std::string>& protocols = {"http/1.1"})
      : tls_(boost::asio::ssl::context::tls_client), stream_(io_, tls_) {
    std::string wire;
    for (const auto& p : protocols) wire += static_cast<char>(p.size()) + p;
    SSL_set_alpn_protos(stream_.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
    auto& socket = boost::beast::get_lowest_layer(stream_).socket();
    if (!from.empty()) {
      socket.open(boost::asio::ip::tcp::v4());
      socket.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(from), 0));
    }
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  // Its end of the TCP connection, under the TLS.
  boost::asio::ip::tcp::socket& socket() { return boost::beast::get_lowest_layer(stream_).socket(); }

  std::string protocol() {
    const unsigned char* chosen = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &chosen, &length);
    return chosen ? std::string(reinterpret_cast<const char*>(chosen), length) : "";
  }

  void write(const std::string& bytes) { boost::asio::write(stream_, boost::asio::buffer(bytes)); }
  // What of `bytes` went before the connection failed.
  std::size_t send(const std::string& bytes) {
    boost::system::error_code error;
    return boost::asio::write(stream_, boost::asio::buffer(bytes), error);
  }

  boost::beast::http::response<boost::beast::http::string_body> read(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.skip(head);
    boost::beast::http::read(stream_, buffer_, parser);
    return parser.release();
  }

  // The answer within `wait`, or none when nothing whole came; throws as read does when the hub closes first.
  std::optional<boost::beast::http::response<boost::beast::http::string_body>> read_within(
      std::chrono::milliseconds wait) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    std::optional<boost::beast::error_code> done;
    boost::beast::http::async_read(stream_, buffer_, parser,
                                   [&](const boost::beast::error_code& error, std::size_t) { done = error; });
    if (!ended_within(wait, done)) return std::nullopt;
    if (*done) throw boost::system::system_error(*done);
    return parser.release();
  }

  // Whether the hub sent something (or closed) within `wait`.
  bool readable(std::chrono::milliseconds wait) {
    pollfd watched{boost::beast::get_lowest_layer(stream_).socket().native_handle(), POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
  }

  // Whether the hub closes the connection within `wait` (reads end without data; the TLS records it may still send
  // carry none for the test).
  bool closed_within(std::chrono::milliseconds wait) {
    std::optional<boost::beast::error_code> done;
    char byte;
    stream_.async_read_some(boost::asio::buffer(&byte, 1),
                            [&](const boost::beast::error_code& error, std::size_t) { done = error; });
    return ended_within(wait, done) && done->failed();
  }

  // Runs the read begun for up to `wait`: whether it ended, `done` then set; else it is cancelled.
  bool ended_within(std::chrono::milliseconds wait, const std::optional<boost::beast::error_code>& done) {
    io_.restart();
    io_.run_for(wait);
    if (done) return true;
    boost::beast::get_lowest_layer(stream_).socket().cancel();
    io_.restart();
    io_.run();
    return false;
  }

  // Whether the hub closed the connection (a read ends without data).
  bool closed() {
    boost::beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    char byte;
    boost::beast::error_code error;
    stream_.read_some(boost::asio::buffer(&byte, 1), error);
    return error.failed();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
  bool shaking_ = false;
  std::optional<boost::beast::error_code> shaken_;
};

}  // namespace testing_support
