#pragma once
// Scales speaking the Mettler Toledo 8217 protocol: the till sends a one-letter command, the scale
// answers one STX ... CR frame. The scale judges stability itself: it answers a weight only when the
// weight is steady, else a status byte. The line is 7 data bits with even parity.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "devices/scale_driver.hpp"
#include "devices/serial_link.hpp"

namespace scale {

namespace mettler8217 {

struct Weight {
  std::int64_t value = 0;     // the digits on both sides of the point as one number
  bool two_decimals = false;  // pounds; three decimals are kilograms, so the value is grams
  bool net = false;
  bool operator==(const Weight&) const = default;
};
struct Status {
  std::uint8_t byte = 0;
  bool operator==(const Status&) const = default;
};
struct NoAnswer {
  bool operator==(const NoAnswer&) const = default;
};

// Status bits.
inline constexpr std::uint8_t moving = 0x01;
inline constexpr std::uint8_t over_capacity = 0x02;
inline constexpr std::uint8_t under_zero = 0x04;
inline constexpr std::uint8_t outside_zero_range = 0x08;
inline constexpr std::uint8_t showing_net = 0x20;
inline constexpr std::uint8_t valid_status = 0x40;

// Takes the first STX ... CR frame of at most 32 bytes off the buffer; bytes before it go, and an STX
// with no CR in reach is given up.
std::optional<std::vector<std::uint8_t>> take_frame(std::vector<std::uint8_t>& buffer);

}  // namespace mettler8217

using Mettler8217Answer = std::variant<mettler8217::Weight, mettler8217::Status, mettler8217::NoAnswer>;

namespace mettler8217 {
// A weight or status frame; anything else is a ProtocolError showing the frame's bytes.
std::expected<Mettler8217Answer, ScaleError> parse_frame(std::span<const std::uint8_t> frame);
}  // namespace mettler8217

class Mettler8217Driver final : public ScaleDriver {
 public:
  Mettler8217Driver(serial::SerialLink link, std::string description, std::int64_t capacity_grams);

  // Asks with "W" until the scale answers a weight or the deadline is near; a moving scale answers a
  // status, so the deadline then gives Unstable.
  std::expected<ScaleWeight, ScaleError> read_weight(std::chrono::milliseconds limit) override;
  std::expected<void, ScaleError> zero() override;
  std::expected<void, ScaleError> tare() override;
  const std::string& description() const override { return description_; }

 private:
  // One command and its answer. Commands go out at least 200 ms apart; after a command that got no
  // answer the line is drained first, so a late answer is not taken for this one. With status wanted a
  // weight frame is skipped.
  std::expected<Mettler8217Answer, ScaleError> exchange(std::span<const std::uint8_t> command, bool status_wanted,
                                                        std::chrono::milliseconds limit);
  std::expected<void, ScaleError> drain();

  serial::SerialLink link_;
  std::vector<std::uint8_t> received_;
  std::string description_;
  std::int64_t capacity_grams_;
  std::optional<serial::Clock::time_point> last_send_;
  bool stale_ = false;  // a command went unanswered; its answer may still come
};

}  // namespace scale
