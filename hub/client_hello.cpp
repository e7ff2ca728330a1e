#include "hub/client_hello.hpp"

#include <cstddef>

namespace server {

namespace {

// Reads the fields of one message in order; a read past the end leaves it failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == bytes_.size(); }
  std::size_t number(std::size_t size) {
    if (!take(size)) return 0;
    std::size_t value = 0;
    for (std::size_t i = at_ - size; i < at_; ++i) value = value << 8 | bytes_[i];
    return value;
  }
  std::span<const std::uint8_t> block(std::size_t size) {
    if (!take(size)) return {};
    return bytes_.subspan(at_ - size, size);
  }
  // A block preceded by its length in `length_size` bytes.
  std::span<const std::uint8_t> sized(std::size_t length_size) { return block(number(length_size)); }

 private:
  bool take(std::size_t size) {
    if (!ok_ || bytes_.size() - at_ < size) return ok_ = false;
    at_ += size;
    return true;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

constexpr std::uint8_t HANDSHAKE_RECORD = 22;
constexpr std::uint8_t CLIENT_HELLO = 1;
constexpr std::size_t RECORD_HEADER = 5;  // type, version, length
constexpr std::uint8_t RECORD_MAJOR = 3;  // of every TLS version's

}  // namespace

std::optional<std::span<const std::uint8_t>> client_hello_extension(std::span<const std::uint8_t> bytes,
                                                                    unsigned type) {
  Reader record(bytes);
  if (record.number(1) != HANDSHAKE_RECORD) return std::nullopt;
  record.number(2);  // the record's version
  Reader message(record.sized(2));
  if (!record.ok() || message.number(1) != CLIENT_HELLO) return std::nullopt;
  // A ClientHello longer than its record (split over several) is not looked into.
  Reader hello(message.sized(3));
  if (!message.ok()) return std::nullopt;
  hello.block(2 + 32);  // version, random
  hello.sized(1);       // session id
  hello.sized(2);       // cipher suites
  hello.sized(1);       // compression methods
  Reader extensions(hello.sized(2));
  while (hello.ok() && extensions.ok() && !extensions.done()) {
    const std::size_t found = extensions.number(2);
    const auto data = extensions.sized(2);
    if (extensions.ok() && found == type) return data;
  }
  return std::nullopt;
}

std::optional<std::size_t> handshake_record_length(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != HANDSHAKE_RECORD || (bytes.size() > 1 && bytes[1] != RECORD_MAJOR))
    return std::nullopt;
  if (bytes.size() < RECORD_HEADER) return RECORD_HEADER;
  return RECORD_HEADER + (std::size_t{bytes[3]} << 8 | bytes[4]);
}

}  // namespace server
