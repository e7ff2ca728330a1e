#pragma once
// Scales of other makes that print a text frame with the weight, on their own over and over or when
// asked. The frame's shape comes from the scale's ContinuousFormat; stability from the frame's markers,
// or from the stability rule when the format names none.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/scale_driver.hpp"
#include "devices/serial_link.hpp"
#include "devices/stability.hpp"
#include "records/scale_protocol.hpp"

namespace scale {

namespace continuous {

struct FrameWeight {
  std::int64_t grams = 0;
  std::optional<bool> stable;  // none: the frame does not say
  std::optional<bool> net;     // none: the format has no net marker
  bool operator==(const FrameWeight&) const = default;
};
struct FrameOverload {
  bool operator==(const FrameOverload&) const = default;
};
struct FrameUnderload {
  bool operator==(const FrameUnderload&) const = default;
};

}  // namespace continuous

// What one frame says.
using FrameReading = std::variant<continuous::FrameWeight, continuous::FrameOverload, continuous::FrameUnderload>;

namespace continuous {

// Frames end within 128 bytes of their first byte.
inline constexpr std::size_t longest_frame = 128;

// Takes the first frame off the buffer and answers its content (without start byte and terminator).
// A frame whose terminator lies 128 bytes or more on is dropped with it.
std::optional<std::vector<std::uint8_t>> take_frame(const ContinuousFormat& format, std::vector<std::uint8_t>& buffer);
// The runs of ASCII letters of the text, lower-cased.
std::vector<std::string> letter_words(std::string_view text);
// Reads a frame's content by the format; a frame that cannot be read is a ProtocolError showing its
// bytes, one in pounds or ounces WrongUnit.
std::expected<FrameReading, ScaleError> parse_frame(const ContinuousFormat& format,
                                                    std::span<const std::uint8_t> content);

}  // namespace continuous

class ContinuousDriver final : public ScaleDriver {
 public:
  ContinuousDriver(serial::SerialLink link, std::string description, std::int64_t capacity_grams,
                   StabilityRule stability, ContinuousFormat format);

  // Listens (or asks, when the format has a request) until a frame shows a stable weight. Frames that
  // cannot be read do not end the wait; the last such failure is the answer at the deadline unless a
  // moving weight was seen.
  std::expected<ScaleWeight, ScaleError> read_weight(std::chrono::milliseconds limit) override;
  // Send the format's command bytes; the scale does not answer them.
  std::expected<void, ScaleError> zero() override;
  std::expected<void, ScaleError> tare() override;
  const std::string& description() const override { return description_; }

 private:
  std::expected<void, ScaleError> send_command(std::span<const std::uint8_t> command, std::string_view what);

  serial::SerialLink link_;
  std::vector<std::uint8_t> received_;
  std::string description_;
  std::int64_t capacity_grams_;
  StabilityRule stability_;
  ContinuousFormat format_;
};

}  // namespace scale
