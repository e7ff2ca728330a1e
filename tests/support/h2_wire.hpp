#pragma once
// HTTP/2 as a peer of the hub writes it by hand, so that a peer sends byte for byte what it means to (RFC 9113;
// HPACK of RFC 7541 without Huffman), and a reader of what comes back. The hub's tests and the peers of its
// benchmarks share it; each brings its own connection.
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

inline std::string hpack_number(unsigned char first, int prefix_bits, std::size_t value) {
  const std::size_t most = (std::size_t{1} << prefix_bits) - 1;
  if (value < most) return std::string(1, static_cast<char>(first | value));
  std::string out(1, static_cast<char>(first | most));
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

inline std::string request_block(const std::string& method, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  std::string block = plain_field(":method", method) + plain_field(":scheme", "https") +
                      plain_field(":path", target) + plain_field(":authority", "hub");
  for (const auto& [name, value] : fields) block += plain_field(name, value);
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
inline constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::uint32_t read_be32(std::string_view b) {
  return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) | (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[3])};
}
inline std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return std::string{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                     static_cast<char>(type), static_cast<char>(flags)} +
         be32(stream) + std::string(payload);
}
inline std::string settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  std::string payload;
  for (const auto& [id, value] : entries) payload += std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + be32(value);
  return frame(SETTINGS, 0, 0, payload);
}
// One header block, in a HEADERS frame and as many CONTINUATION frames as it needs.
inline std::string header_frames(std::uint32_t stream, const std::string& block, bool end_stream) {
  std::string out;
  for (std::size_t at = 0; at == 0 || at < block.size(); at += FRAME_MOST) {
    const bool last = at + FRAME_MOST >= block.size();
    const std::uint8_t flags = (last ? END_HEADERS : 0) | (at == 0 && end_stream ? END_STREAM : 0);
    out += frame(at == 0 ? HEADERS : CONTINUATION, flags, stream, std::string_view(block).substr(at, FRAME_MOST));
  }
  return out;
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::int32_t stream = 0;
  std::string payload;
  std::uint32_t code() const { return read_be32(type == GOAWAY ? std::string_view(payload).substr(4) : payload); }
};

// The hub's side of a connection as a peer reads it: whole frames out of the bytes as they come, and what the hub
// said in them. The hub's settings are owed an acknowledgement, which the peer sends (`owed`).
class H2Reader {
 public:
  H2Reader() { nghttp2_hd_inflate_new(&inflater_); }
  ~H2Reader() { nghttp2_hd_inflate_del(inflater_); }
  H2Reader(const H2Reader&) = delete;
  H2Reader& operator=(const H2Reader&) = delete;

  void add(std::string_view bytes) { in_.append(bytes); }
  // The next frame whose bytes have all come.
  std::optional<Frame> next() {
    if (in_.size() < 9) return std::nullopt;
    const std::size_t length = (std::size_t{static_cast<unsigned char>(in_[0])} << 16) |
                               (std::size_t{static_cast<unsigned char>(in_[1])} << 8) | static_cast<unsigned char>(in_[2]);
    if (in_.size() < 9 + length) return std::nullopt;
    Frame f{static_cast<std::uint8_t>(in_[3]), static_cast<std::uint8_t>(in_[4]),
            static_cast<std::int32_t>(read_be32(std::string_view(in_).substr(5)) & 0x7fffffff), in_.substr(9, length)};
    in_.erase(0, 9 + length);
    noted(f);
    return f;
  }
  // What the peer is to send for the frames read so far; given once.
  std::string owed() { return std::exchange(owed_, {}); }

  std::map<std::int32_t, int> statuses;               // of the answers, by stream
  std::map<std::int32_t, std::uint32_t> resets;       // RST_STREAM codes, by stream
  std::optional<std::uint32_t> goaway;                // its code
  std::int32_t goaway_last = 0;                       // the last stream it says the hub takes up
  std::map<std::uint16_t, std::uint32_t> advertised;  // the hub's settings

 private:
  void noted(const Frame& f) {
    if (f.type == SETTINGS && !(f.flags & ACK)) {
      for (std::size_t at = 0; at + 6 <= f.payload.size(); at += 6)
        advertised[static_cast<std::uint16_t>((static_cast<unsigned char>(f.payload[at]) << 8) |
                                              static_cast<unsigned char>(f.payload[at + 1]))] =
            read_be32(std::string_view(f.payload).substr(at + 2));
      owed_ += frame(SETTINGS, ACK, 0, "");
    } else if (f.type == HEADERS) {
      statuses[f.stream] = status_in(f.payload);
    } else if (f.type == RST_STREAM) {
      resets[f.stream] = f.code();
    } else if (f.type == GOAWAY) {
      goaway = f.code();
      if (f.payload.size() >= 4) goaway_last = static_cast<std::int32_t>(read_be32(f.payload) & 0x7fffffff);
    }
  }

  // The block's :status, through the one table the hub's blocks build on; -1 when it does not decode.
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

  nghttp2_hd_inflater* inflater_ = nullptr;
  std::string in_;
  std::string owed_;
};

}  // namespace testing_support
