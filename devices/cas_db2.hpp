#pragma once
// CAS scales speaking DB-II: framed packets addressed by a one-byte scale ID, so several scales may share
// a line; the till listens only to its own ID. The scale says nothing about stability, so the driver
// judges it with the scale's stability rule.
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

namespace scale {

namespace cas_db2 {

// The scale accepted the command key.
struct Ack {
  std::uint8_t scale_id = 0;
  std::uint8_t key = 0;
  bool operator==(const Ack&) const = default;
};
// The scale refused it.
struct Nak {
  std::uint8_t scale_id = 0;
  std::uint8_t key = 0;
  std::optional<std::uint8_t> error;
  bool operator==(const Nak&) const = default;
};
// Weight data: its first ten bytes are the weight as ASCII digits.
struct Data {
  std::optional<std::uint8_t> scale_id;
  std::vector<std::uint8_t> data;
  bool operator==(const Data&) const = default;
};

inline constexpr std::uint8_t weight_key = 0xF2;
inline constexpr std::uint8_t zero_key = 0x40;
inline constexpr std::uint8_t tare_key = 0x20;

}  // namespace cas_db2

using CasDb2Reply = std::variant<cas_db2::Ack, cas_db2::Nak, cas_db2::Data>;

namespace cas_db2 {

// SOH STX payload ETX EOT LEN, LEN being the count of bytes before it (at most 255).
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload);
// Takes the first whole packet off the buffer, dropping what lies before it. With none, drops starts
// that have 64 or more bytes behind them and noise, keeping a final SOH.
std::optional<std::vector<std::uint8_t>> take_frame(std::vector<std::uint8_t>& buffer);
// A packet of a known shape, else a ProtocolError showing its bytes.
std::expected<CasDb2Reply, ScaleError> parse_reply(std::span<const std::uint8_t> packet);
// Why the scale refused; `what` is "command" or "weight request".
std::string refusal_text(std::uint8_t scale_id, std::optional<std::uint8_t> error, std::string_view what);
// "Ack { scale_id: 1, key: 32 }", for error texts.
std::string render(const CasDb2Reply& reply);

}  // namespace cas_db2

class CasDb2Driver final : public ScaleDriver {
 public:
  CasDb2Driver(serial::SerialLink link, std::string description, std::int64_t capacity_grams, StabilityRule stability,
               std::uint8_t scale_id);

  // Asks for the weight every 150 ms until the stability rule holds.
  std::expected<ScaleWeight, ScaleError> read_weight(std::chrono::milliseconds limit) override;
  std::expected<void, ScaleError> zero() override;
  std::expected<void, ScaleError> tare() override;
  const std::string& description() const override { return description_; }

 private:
  struct NoAnswer {};
  using Answer = std::variant<CasDb2Reply, NoAnswer>;

  // Sends a request and waits up to 1 s (or the deadline) for a reply of this scale; replies of other
  // IDs are skipped.
  std::expected<Answer, ScaleError> exchange(std::span<const std::uint8_t> payload, serial::Clock::time_point deadline);
  std::expected<void, ScaleError> command(std::uint8_t key);

  serial::SerialLink link_;
  std::vector<std::uint8_t> received_;
  std::string description_;
  std::int64_t capacity_grams_;
  StabilityRule stability_;
  std::uint8_t scale_id_;
};

}  // namespace scale
