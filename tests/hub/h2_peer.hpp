#pragma once
// An HTTP/2 client over TLS 1.2 from an address of 127.0.0.0/8 of the test's choosing, with its frames and
// HPACK written by hand.
#include <nghttp2/nghttp2.h>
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

namespace testing_support {

// HPACK written by hand, so that a test says byte for byte what the peer sends (RFC 7541).
inline std::string hpack_number(unsigned char first, int prefix_bits, std::size_t value) {
  const std::size_t most = (std::size_t{1} << prefix_bits) - 1;
  std::string out;
  if (value < most) return std::string(1, static_cast<char>(first | value));
  out += static_cast<char>(first | most);
  for (value -= most; value >= 128; value /= 128) out += static_cast<char>(value % 128 + 128);
  out += static_cast<char>(value);
  return out;
}
inline std::string hpack_text(std::string_view text) { return hpack_number(0, 7, text.size()) + std::string(text); }
// A field that joins no table.
inline std::string plain_field(std::string_view name, std::string_view value) {
  return std::string(1, '\0') + hpack_text(name) + hpack_text(value);
}
// A field added to the dynamic table, where it is number 62 until another is added.
inline std::string table_field(std::string_view name, std::string_view value) {
  return std::string(1, '\x40') + hpack_text(name) + hpack_text(value);
}
inline constexpr char NEWEST_IN_TABLE = static_cast<char>(0x80 | 62);

inline std::string request_block(const std::string& method, const std::string& target) {
  return plain_field(":method", method) + plain_field(":scheme", "https") + plain_field(":path", target) +
         plain_field(":authority", "hub");
}
// Signed for the body as the tills sign, at the time of the call unless told otherwise.
inline std::string signed_block(const std::string& method, const std::string& target, std::string body = {},
                                std::optional<Signing> signing = {}) {
  const auto request =
      signed_request(method, target, std::move(body), signing.value_or(Signing{.timestamp = time_util::now_ms()}));
  std::string block = request_block(method, target);
  for (const auto& [name, value] : request.headers) block += plain_field(name, value);
  return block;
}

enum FrameType : std::uint8_t {
  DATA = 0,
  HEADERS = 1,
  RST_STREAM = 3,
  SETTINGS = 4,
  PING = 6,
  GOAWAY = 7,
  WINDOW_UPDATE = 8,
  CONTINUATION = 9
};
inline constexpr std::uint8_t END_STREAM = 1;
inline constexpr std::uint8_t END_HEADERS = 4;
inline constexpr std::uint8_t ACK = 1;
inline constexpr std::size_t FRAME_MOST = 16384;

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::uint32_t read_be32(std::string_view b) {
  return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) | (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[3])};
}
inline std::string frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return std::string{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                     static_cast<char>(type), static_cast<char>(flags)} +
         be32(static_cast<std::uint32_t>(stream)) + payload;
}
inline std::string settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  std::string payload;
  for (const auto& [id, value] : entries) payload += std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + be32(value);
  return frame(SETTINGS, 0, 0, payload);
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::int32_t stream = 0;
  std::string payload;
  std::uint32_t code() const { return read_be32(type == GOAWAY ? std::string_view(payload).substr(4) : payload); }
};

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
    nghttp2_hd_inflate_new(&inflater_);
    send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings(ours));
  }
  ~H2Peer() { nghttp2_hd_inflate_del(inflater_); }
  H2Peer(const H2Peer&) = delete;
  H2Peer& operator=(const H2Peer&) = delete;

  // What of it went before the connection failed.
  std::size_t send(const std::string& bytes) {
    boost::system::error_code error;
    const std::size_t sent = boost::asio::write(stream_, boost::asio::buffer(bytes), error);
    if (error) closed_ = true;
    return sent;
  }
  // One header block, in a HEADERS frame and as many CONTINUATION frames as it needs.
  static std::string header_frames(std::int32_t id, const std::string& block, bool end_stream) {
    std::string out;
    for (std::size_t at = 0; at == 0 || at < block.size(); at += FRAME_MOST) {
      const bool last = at + FRAME_MOST >= block.size();
      const std::uint8_t flags = (last ? END_HEADERS : 0) | (at == 0 && end_stream ? END_STREAM : 0);
      out += frame(at == 0 ? HEADERS : CONTINUATION, flags, id, block.substr(at, FRAME_MOST));
    }
    return out;
  }
  void headers(std::int32_t id, const std::string& block, bool end_stream) {
    send(header_frames(id, block, end_stream));
  }
  void ping(std::uint32_t n) { send(frame(PING, 0, 0, be32(0) + be32(n))); }

  // The next frame within `wait`; none when nothing came or the hub closed the connection.
  std::optional<Frame> next(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (in_.size() >= 9) {
        const std::size_t length = (std::size_t{static_cast<unsigned char>(in_[0])} << 16) |
                                   (std::size_t{static_cast<unsigned char>(in_[1])} << 8) |
                                   static_cast<unsigned char>(in_[2]);
        if (in_.size() >= 9 + length) {
          Frame f{static_cast<std::uint8_t>(in_[3]), static_cast<std::uint8_t>(in_[4]),
                  static_cast<std::int32_t>(read_be32(std::string_view(in_).substr(5)) & 0x7fffffff),
                  in_.substr(9, length)};
          in_.erase(0, 9 + length);
          noted(f);
          return f;
        }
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
  std::map<std::int32_t, int> statuses;               // of the answers, by stream
  std::map<std::int32_t, std::uint32_t> resets;       // RST_STREAM codes, by stream
  std::optional<std::uint32_t> goaway;                // its code
  std::map<std::uint16_t, std::uint32_t> advertised;  // the hub's settings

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
    in_.append(chunk, n);
    return true;
  }

  void noted(const Frame& f) {
    if (f.type == SETTINGS && !(f.flags & ACK)) {
      for (std::size_t at = 0; at + 6 <= f.payload.size(); at += 6)
        advertised[static_cast<std::uint16_t>((static_cast<unsigned char>(f.payload[at]) << 8) |
                                              static_cast<unsigned char>(f.payload[at + 1]))] =
            read_be32(std::string_view(f.payload).substr(at + 2));
      send(frame(SETTINGS, ACK, 0, ""));
    } else if (f.type == HEADERS) {
      statuses[f.stream] = status_in(f.payload);
    } else if (f.type == RST_STREAM) {
      resets[f.stream] = f.code();
    } else if (f.type == GOAWAY) {
      goaway = f.code();
    }
  }

  int status_in(const std::string& block) {
    int status = 0;
    auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    while (true) {
      nghttp2_nv field;
      int flags = 0;
      const ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, in, left, 1);
      if (used < 0) return -1;
      in += used;
      left -= static_cast<std::size_t>(used);
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) &&
          std::string_view(reinterpret_cast<const char*>(field.name), field.namelen) == ":status")
        status = std::stoi(std::string(reinterpret_cast<const char*>(field.value), field.valuelen));
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(inflater_);
        return status;
      }
      if (used == 0 && left == 0) return status;
    }
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  nghttp2_hd_inflater* inflater_ = nullptr;
  std::string in_;
  bool closed_ = false;
};

}  // namespace testing_support
