/*
 * Asks the scale with one-letter commands and turns its STX to CR frames into a weight, a status
 * byte or an error. read_weight, zero and tare all go through exchange, which spaces the commands,
 * clears old input, sends, and reads until take_frame and parse_frame produce an answer or the
 * time runs out. A request left unanswered sets stale_, and the next exchange then drains the line
 * first, so a late answer is not taken for the reply to a newer command.
 */
#include "devices/mettler8217.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <thread>
#include <utility>

#include "records/try.hpp"

namespace scale {

namespace {

namespace e = scale_error;
using namespace std::chrono_literals;
using serial::Clock;

constexpr std::uint8_t stx = 0x02;
constexpr std::uint8_t cr = 0x0D;
// Counts the STX and the CR as well.
constexpr std::size_t longest_frame = 32;
// Least time between two sends; exchange waits it out, and read_weight does not start a round that
// it would carry past the deadline.
constexpr auto command_gap = 200ms;
constexpr auto longest_request = 1s;
constexpr auto command_limit = 2s;
constexpr auto drain_time = 1500ms;
constexpr auto quiet_time = 300ms;
constexpr std::size_t drain_block = 64;

constexpr std::array<std::uint8_t, 1> weight_command{'W'};
constexpr std::array<std::uint8_t, 1> zero_command{'Z'};
constexpr std::array<std::uint8_t, 2> tare_command{'T', cr};

bool digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

ScaleError protocol_error(std::string text) { return {e::ProtocolError{std::move(text)}}; }

// The digits of "ddd.ddd" as one number, with the count of digits after the point; nothing when the
// field has another form or a value too large for any scale.
std::optional<std::pair<std::int64_t, std::size_t>> weight_field(std::span<const std::uint8_t> field) {
  const auto point = std::ranges::find(field, '.');
  // An empty field is caught here too, as begin and end are then the same.
  if (point == field.begin() || point == field.end()) return std::nullopt;
  const auto before = field.first(static_cast<std::size_t>(point - field.begin()));
  const auto after = field.subspan(before.size() + 1);
  if (!std::ranges::all_of(before, digit) || !std::ranges::all_of(after, digit)) return std::nullopt;
  if (after.size() != 2 && after.size() != 3) return std::nullopt;
  std::int64_t value = 0;
  for (const auto byte : field) {
    if (byte == '.') continue;
    // Keeps the next step within the 64-bit range, since overflow would be undefined.
    if (value > (std::numeric_limits<std::int64_t>::max() - (byte - '0')) / 10) return std::nullopt;
    value = value * 10 + (byte - '0');
  }
  return std::pair{value, after.size()};
}

}  // namespace

namespace mettler8217 {

std::optional<std::vector<std::uint8_t>> take_frame(std::vector<std::uint8_t>& buffer) {
  for (;;) {
    const auto start = std::ranges::find(buffer, stx);
    if (start == buffer.end()) return std::nullopt;
    buffer.erase(buffer.begin(), start);
    const auto end = std::ranges::find(buffer.begin() + 1, buffer.end(), cr);
    if (end != buffer.end()) {
      // A CR further off than this cannot close the frame, so the STX is dropped below and a later
      // one gets its chance.
      if (end - buffer.begin() < static_cast<std::ptrdiff_t>(longest_frame)) {
        std::vector<std::uint8_t> frame(buffer.begin(), end + 1);
        buffer.erase(buffer.begin(), end + 1);
        return frame;
      }
    } else if (buffer.size() < longest_frame) {
      return std::nullopt;
    }
    // Removes just the STX, not what follows, because the real start may be among those bytes; it
    // also guarantees that the loop advances.
    buffer.erase(buffer.begin());
  }
}

std::expected<Mettler8217Answer, ScaleError> parse_frame(std::span<const std::uint8_t> frame) {
  const auto hex = [&] { return hex_bytes(frame); };
  // Tested first, so wrong line settings are reported as such and not as a malformed frame.
  if (std::ranges::any_of(frame, [](std::uint8_t byte) { return byte >= 0x80; }))
    return std::unexpected(
        protocol_error("a byte with its top bit set; the 8217 line is 7 data bits with even parity: " + hex()));
  if (frame.size() < 2 || frame.front() != stx || frame.back() != cr)
    return std::unexpected(protocol_error("not an STX \u2026 CR frame: " + hex()));
  if (frame.size() == 2)
    return std::unexpected(protocol_error("an empty STX CR frame; the 8217 sends it only after a confidence test"));
  if (frame.size() == 4 && frame[1] == '?') return Status{frame[2]};
  // At least one byte is left here, as shorter frames were answered above, so back() is valid. A
  // lone "N" leaves an empty field, which weight_field refuses.
  auto field = frame.subspan(1, frame.size() - 2);
  const bool net = field.back() == 'N';
  if (net) field = field.first(field.size() - 1);
  const auto weight = weight_field(field);
  if (!weight) return std::unexpected(protocol_error("not a weight: " + hex()));
  return Weight{weight->first, weight->second == 2, net};
}

}  // namespace mettler8217

Mettler8217Driver::Mettler8217Driver(serial::SerialLink link, std::string description, std::int64_t capacity_grams)
    : link_(std::move(link)), description_(std::move(description)), capacity_grams_(capacity_grams) {}

// Listens in windows of quiet_time and ends after one without a byte. On a line that never falls
// silent it gives up once drain_time has passed, which is checked only between windows.
std::expected<void, ScaleError> Mettler8217Driver::drain() {
  const auto drain_end = Clock::now() + drain_time;
  VORLEK_TRY_VOID(link_.discard_input());
  std::array<std::uint8_t, drain_block> block;
  for (;;) {
    const auto quiet_end = Clock::now() + quiet_time;
    bool heard = false;
    while (Clock::now() < quiet_end) {
      VORLEK_TRY(const auto count, link_.read_until(block, quiet_end));
      heard = heard || count > 0;
    }
    if (!heard || Clock::now() >= drain_end) break;
    VORLEK_TRY_VOID(link_.discard_input());
  }
  // Cleared only at the end, so a drain cut short by a link error is repeated before the next
  // command.
  stale_ = false;
  return {};
}

std::expected<Mettler8217Answer, ScaleError> Mettler8217Driver::exchange(std::span<const std::uint8_t> command,
                                                                         bool status_wanted,
                                                                         std::chrono::milliseconds limit) {
  // The gap is measured from the previous send, so a caller that has already waited long enough is
  // not held up.
  if (last_send_) std::this_thread::sleep_until(*last_send_ + command_gap);
  if (stale_) VORLEK_TRY_VOID(drain());
  VORLEK_TRY_VOID(link_.discard_input());
  received_.clear();
  VORLEK_TRY_VOID(link_.send(command));
  last_send_ = Clock::now();
  // The limit runs from the send; the waiting and draining before it come on top.
  const auto deadline = *last_send_ + limit;
  std::array<std::uint8_t, serial::read_block> block;
  for (;;) {
    auto frame = mettler8217::take_frame(received_);
    if (!frame) {
      // Time is checked only when no whole frame is buffered, so an answer that has already
      // arrived still counts after the deadline.
      if (Clock::now() >= deadline) {
        stale_ = true;
        return mettler8217::NoAnswer{};
      }
      VORLEK_TRY(const auto count, link_.read_until(block, deadline));
      serial::append_received(received_, std::span(block).first(count));
      continue;
    }
    VORLEK_TRY(auto answer, mettler8217::parse_frame(*frame));
    // zero and tare need a status, so a weight still on its way from an earlier request is
    // skipped. Their callers can therefore take a missing status to mean no answer.
    if (status_wanted && std::holds_alternative<mettler8217::Weight>(answer)) continue;
    return answer;
  }
}

std::expected<ScaleWeight, ScaleError> Mettler8217Driver::read_weight(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  bool motion_seen = false;
  do {
    // Rounds up, so a remainder below one millisecond does not become zero, and never goes
    // negative. The loop body runs at least once, so even a zero limit sends one request.
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
    VORLEK_TRY(const auto answer, exchange(weight_command, false, std::min<std::chrono::milliseconds>(left, longest_request)));
    if (const auto* weight = std::get_if<mettler8217::Weight>(&answer)) {
      // The unit is told by the decimals alone: two mean pounds, three mean kilograms, whose
      // digits read as grams.
      if (weight->two_decimals) return std::unexpected(ScaleError{e::WrongUnit{"lb"}});
      if (weight->value > capacity_grams_) return std::unexpected(ScaleError{e::Overload{}});
      return ScaleWeight{weight->value, std::chrono::system_clock::now(), weight->net, true};
    }
    if (const auto* status = std::get_if<mettler8217::Status>(&answer)) {
      const auto s = status->byte;
      // Judged before the other bits, which are used only when this one is set.
      if (!(s & mettler8217::valid_status))
        return std::unexpected(ScaleError{e::Refused{"the scale did not understand the weight request"}});
      // Range faults come before motion, so an overloaded scale ends the call at once instead of
      // being asked until the deadline.
      if (s & mettler8217::over_capacity) return std::unexpected(ScaleError{e::Overload{}});
      if (s & mettler8217::under_zero) return std::unexpected(ScaleError{e::Underload{}});
      if (!(s & mettler8217::moving))
        return std::unexpected(protocol_error("a status byte with no reason instead of a weight: " + hex_byte(s)));
      motion_seen = true;
    }
  } while (Clock::now() + command_gap < deadline);
  // One moving status is enough for Unstable, even if later requests went unanswered.
  if (motion_seen) return std::unexpected(ScaleError{e::Unstable{}});
  return std::unexpected(ScaleError{e::Timeout{}});
}

std::expected<void, ScaleError> Mettler8217Driver::zero() {
  VORLEK_TRY(const auto answer, exchange(zero_command, true, command_limit));
  const auto* status = std::get_if<mettler8217::Status>(&answer);
  if (!status) return std::unexpected(ScaleError{e::Timeout{}});
  const auto s = status->byte;
  if (!(s & mettler8217::valid_status))
    return std::unexpected(ScaleError{e::Refused{"the scale did not understand the command"}});
  if (s & mettler8217::outside_zero_range) return std::unexpected(ScaleError{e::OutOfZeroRange{}});
  if (s & mettler8217::moving) return std::unexpected(ScaleError{e::Unstable{}});
  // Zeroing is refused while a tare is active; in tare the same bit means success.
  if (s & mettler8217::showing_net)
    return std::unexpected(
        ScaleError{e::Refused{"the scale is showing a net weight; clear the tare before zeroing"}});
  return {};
}

std::expected<void, ScaleError> Mettler8217Driver::tare() {
  VORLEK_TRY(const auto answer, exchange(tare_command, true, command_limit));
  const auto* status = std::get_if<mettler8217::Status>(&answer);
  // Silence is reported as NotSupported here, unlike in zero, where it is a Timeout.
  if (!status)
    return std::unexpected(ScaleError{e::NotSupported{
        "the scale did not answer the tare command; tare may be turned off in its calibration settings"}});
  const auto s = status->byte;
  if (!(s & mettler8217::valid_status))
    return std::unexpected(ScaleError{e::Refused{"the scale did not understand the command"}});
  // Must come before the net test: a net display that is still moving is not accepted as a
  // finished tare.
  if (s & mettler8217::moving) return std::unexpected(ScaleError{e::Unstable{}});
  if (s & mettler8217::showing_net) return {};
  return std::unexpected(ScaleError{
      e::Refused{"the scale did not take the tare; start from gross zero with the container off, then put it on"}});
}

}  // namespace scale
