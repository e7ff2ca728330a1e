/*
 * Talks to a scale over a serial link in framed packets, to zero it, tare it or read a settled
 * weight. Both command and read_weight go through exchange, which sends one request and collects
 * bytes in received_ until take_frame cuts out a packet and parse_reply classifies it. Each
 * exchange begins by emptying the input, so requests must run one after another on a driver. A
 * command is sent once, while read_weight repeats its request until the readings settle or the
 * time is up.
 */
#include "devices/cas_db2.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "records/try.hpp"

namespace scale {

namespace {

namespace e = scale_error;
using namespace std::chrono_literals;
using serial::Clock;

constexpr std::uint8_t soh = 0x01;
constexpr std::uint8_t stx = 0x02;
constexpr std::uint8_t etx = 0x03;
constexpr std::uint8_t eot = 0x04;
constexpr std::uint8_t ack = 0x06;
constexpr std::uint8_t nak = 0x15;
// Limits how long an unfinished packet start is waited on. The longest reply parse_reply accepts
// is 27 bytes, so a start with 64 or more bytes behind it is taken for noise.
constexpr std::size_t given_up_after = 64;
constexpr std::size_t weight_digits = 10;
// Upper bound for one exchange; the caller's deadline can shorten it but not extend it.
constexpr auto reply_wait = 1s;
// Smallest distance between the starts of two weight requests, not a pause after each reply.
constexpr auto attempt_gap = 150ms;

ScaleError protocol_error(std::string text) { return {e::ProtocolError{std::move(text)}}; }

std::string optional_text(std::optional<std::uint8_t> value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// Data without an ID gives nullopt, which exchange accepts as coming from its own scale.
std::optional<std::uint8_t> reply_id(const CasDb2Reply& reply) {
  return std::visit([](const auto& r) -> std::optional<std::uint8_t> { return r.scale_id; }, reply);
}

}  // namespace

namespace cas_db2 {

// The last byte is the number of bytes before it. A two-byte payload gives 01 02 p p 03 04, six
// bytes, so the last byte is 06. The min keeps the narrowing cast from wrapping.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet{soh, stx};
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet.push_back(etx);
  packet.push_back(eot);
  packet.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(packet.size(), 255)));
  return packet;
}

// Returns the first complete packet and removes it together with everything before it; later bytes
// stay for the next call. Every start pair is tried, because noise can contain one ahead of the
// real packet.
std::optional<std::vector<std::uint8_t>> take_frame(std::vector<std::uint8_t>& buffer) {
  const auto size = buffer.size();
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 1 < size; ++i)
    if (buffer[i] == soh && buffer[i + 1] == stx) starts.push_back(i);
  for (const auto start : starts) {
    // LEN is one byte, so an end more than 255 bytes on can never match.
    for (std::size_t end = start + 2; end + 2 < size && end + 2 - start <= 255; ++end) {
      // The end bytes count only when the length agrees too, so the same pair inside the data does
      // not cut a packet short. With a start at 0 and ETX at 4, the length byte at 6 must be 6.
      if (buffer[end] != etx || buffer[end + 1] != eot || buffer[end + 2] != end + 2 - start) continue;
      std::vector<std::uint8_t> packet(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                                       buffer.begin() + static_cast<std::ptrdiff_t>(end + 3));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(end + 3));
      return packet;
    }
  }
  // Keeps the oldest start still worth waiting for. In a buffer of 100 bytes with starts at 10 and
  // 50, the first has 90 bytes behind it and is given up; the second has 50, so the first 50 bytes
  // are dropped.
  const auto kept = std::ranges::find_if(starts, [&](std::size_t start) { return size - start < given_up_after; });
  if (kept != starts.end()) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*kept));
  } else if (!buffer.empty() && buffer.back() == soh) {
    // A trailing SOH may be the first half of a start pair split across two reads, so it must
    // survive.
    buffer = {soh};
  } else {
    buffer.clear();
  }
  return std::nullopt;
}

// Five bytes of every packet are framing, and the total length tells the reply shapes apart. A
// length of 17 is an ID, an ACK and ten data bytes; 15 is the ten bytes alone.
std::expected<CasDb2Reply, ScaleError> parse_reply(std::span<const std::uint8_t> packet) {
  const auto size = packet.size();
  // The size test comes first so that the subtractions below cannot wrap and no index runs past
  // the end.
  if (size <= 4 || packet[0] != soh || packet[1] != stx || packet[size - 3] != etx || packet[size - 2] != eot ||
      packet[size - 1] != size - 1)
    return std::unexpected(protocol_error("not a DB-II packet: " + hex_bytes(packet)));
  const auto p = packet.subspan(2, size - 5);
  // Each test checks the size before p[1], since a packet of 5 or 6 bytes has no p[1].
  if (size == 9 && p[1] == nak) return Nak{p[0], p[2], p[3]};
  if (size == 8 && p[1] == ack) return Ack{p[0], p[2]};
  if (size == 8 && p[1] == nak) return Nak{p[0], p[2], std::nullopt};
  if ((size == 17 || size == 27) && p[1] == ack) return Data{p[0], {p.begin() + 2, p.end()}};
  if (size == 15 || size == 25) return Data{std::nullopt, {p.begin(), p.end()}};
  return std::unexpected(protocol_error("a DB-II packet of unknown shape: " + hex_bytes(packet)));
}

std::string refusal_text(std::uint8_t scale_id, std::optional<std::uint8_t> error, std::string_view what) {
  if (!error) return "the scale refused the " + std::string(what);
  if (*error == 0xFF)
    return "wrong scale ID: no scale answers to ID " + hex_byte(scale_id) + "; check the ID set on the scale";
  return "the scale refused the " + std::string(what) + " with error code " + hex_byte(*error);
}

std::string render(const CasDb2Reply& reply) {
  if (const auto* a = std::get_if<Ack>(&reply))
    return "Ack { scale_id: " + std::to_string(a->scale_id) + ", key: " + std::to_string(a->key) + " }";
  if (const auto* n = std::get_if<Nak>(&reply))
    return "Nak { scale_id: " + std::to_string(n->scale_id) + ", key: " + std::to_string(n->key) +
           ", error: " + optional_text(n->error) + " }";
  const auto& d = std::get<Data>(reply);
  std::string bytes;
  for (const auto byte : d.data) bytes += (bytes.empty() ? "" : ", ") + std::to_string(byte);
  return "Data { scale_id: " + optional_text(d.scale_id) + ", data: [" + bytes + "] }";
}

}  // namespace cas_db2

CasDb2Driver::CasDb2Driver(serial::SerialLink link, std::string description, std::int64_t capacity_grams,
                           StabilityRule stability, std::uint8_t scale_id)
    : link_(std::move(link)),
      description_(std::move(description)),
      capacity_grams_(capacity_grams),
      stability_(stability),
      scale_id_(scale_id) {}

// Gives NoAnswer on silence, which lets read_weight try again, and an error for a link failure or
// a malformed packet.
std::expected<CasDb2Driver::Answer, ScaleError> CasDb2Driver::exchange(std::span<const std::uint8_t> payload,
                                                                       Clock::time_point deadline) {
  // Both the link's pending input and the bytes kept from the last exchange go before sending, or
  // a late reply to an earlier request could pass for the answer to this one.
  VORLEK_TRY_VOID(link_.discard_input());
  received_.clear();
  VORLEK_TRY_VOID(link_.send(cas_db2::frame(payload)));
  const auto own_deadline = std::min(Clock::now() + reply_wait, deadline);
  std::array<std::uint8_t, serial::read_block> block;
  for (;;) {
    // Looks in the buffer before reading, since one read can bring several packets and the wanted
    // one may already be there.
    auto packet = cas_db2::take_frame(received_);
    if (!packet) {
      if (Clock::now() >= own_deadline) return NoAnswer{};
      VORLEK_TRY(const auto count, link_.read_until(block, own_deadline));
      serial::append_received(received_, std::span(block).first(count));
      continue;
    }
    VORLEK_TRY(auto reply, cas_db2::parse_reply(*packet));
    const auto id = reply_id(reply);
    if (id && *id != scale_id_) continue;  // another scale on the line
    return reply;
  }
}

// Succeeds only on an ACK that repeats the key sent; an ACK for another key ends as a protocol
// error. Silence gives Timeout without a second try, so the scale may have acted even then.
std::expected<void, ScaleError> CasDb2Driver::command(std::uint8_t key) {
  const std::array<std::uint8_t, 2> payload{scale_id_, key};
  VORLEK_TRY(const auto answer, exchange(payload, Clock::now() + reply_wait));
  const auto* reply = std::get_if<CasDb2Reply>(&answer);
  if (!reply) return std::unexpected(ScaleError{e::Timeout{}});
  if (const auto* a = std::get_if<cas_db2::Ack>(reply); a && a->key == key) return {};
  if (const auto* n = std::get_if<cas_db2::Nak>(reply))
    return std::unexpected(ScaleError{e::Refused{cas_db2::refusal_text(scale_id_, n->error, "command")}});
  return std::unexpected(protocol_error("expected an ACK, got " + cas_db2::render(*reply)));
}

std::expected<void, ScaleError> CasDb2Driver::zero() { return command(cas_db2::zero_key); }

std::expected<void, ScaleError> CasDb2Driver::tare() { return command(cas_db2::tare_key); }

// Silence leads to another attempt, but a refusal, a malformed reply or an overload ends the read
// at once.
std::expected<ScaleWeight, ScaleError> CasDb2Driver::read_weight(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  StabilityWindow window(stability_);
  const std::array<std::uint8_t, 3> request{scale_id_, cas_db2::weight_key, 0xE2};
  for (;;) {
    const auto attempt_start = Clock::now();
    VORLEK_TRY(const auto answer, exchange(request, deadline));
    if (const auto* reply = std::get_if<CasDb2Reply>(&answer)) {
      if (std::holds_alternative<cas_db2::Ack>(*reply))
        return std::unexpected(protocol_error("an ACK without weight data"));
      if (const auto* n = std::get_if<cas_db2::Nak>(reply))
        return std::unexpected(ScaleError{e::Refused{cas_db2::refusal_text(scale_id_, n->error, "weight request")}});
      const auto& data = std::get<cas_db2::Data>(*reply).data;
      // Only the first ten bytes are the weight; a reply with twenty data bytes has the rest
      // ignored.
      const auto digits = std::span(data).first(std::min(data.size(), weight_digits));
      if (digits.size() < weight_digits ||
          !std::ranges::all_of(digits, [](std::uint8_t byte) { return byte >= '0' && byte <= '9'; }))
        return std::unexpected(protocol_error(
            "the weight bytes W9\u2026W0 are not ten ASCII digits, which is the only form this till reads: " +
            hex_bytes(data)));
      // "0000001250" becomes 1250. Ten digits reach 9,999,999,999, which needs the 64-bit type.
      std::int64_t grams = 0;
      for (const auto digit : digits) grams = grams * 10 + (digit - '0');
      // A load of exactly the capacity is still accepted.
      if (grams > capacity_grams_) return std::unexpected(ScaleError{e::Overload{}});
      if (window.push(grams, Clock::now())) return ScaleWeight{grams, std::chrono::system_clock::now(), std::nullopt, true};
    }
    // Counted from the start of the attempt, so a slow exchange is followed by the next without a
    // pause. Breaking when the next start would reach the deadline avoids a sleep that could end
    // in no request.
    const auto next = attempt_start + attempt_gap;
    if (next >= deadline) break;
    std::this_thread::sleep_until(next);
  }
  // No reading in the window is reported as Timeout; readings that never settled are reported as
  // Unstable.
  if (window.empty()) return std::unexpected(ScaleError{e::Timeout{}});
  return std::unexpected(ScaleError{e::Unstable{}});
}

}  // namespace scale
