/*
 * Makes two kinds of UUID text. new_uuid reads the clock and random words, then passes them to one
 * process-wide Generator, whose last_ms and counter carry the order from call to call. random_uuid
 * keeps no state and depends on the random source alone. Both fill 16 bytes and end in hex_text.
 */
#include "records/ids.hpp"

#include <openssl/rand.h>

#include <array>
#include <mutex>

#include "records/time_util.hpp"

namespace ids {
namespace {

// A fresh counter starts in the lower half of its 42 bits, leaving at least 2^41 steps before
// kCounterLimit.
constexpr std::uint64_t kCounterStartBound = std::uint64_t{1} << 41;
constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << 42;

// Two random words from one call of the system source.
std::array<std::uint64_t, 2> random_words() {
  std::array<std::uint64_t, 2> v{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(v.data()), sizeof v) != 1) {
    // The system source is broken; the counter and time still keep identifiers unique in this process.
    static std::uint64_t fallback = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t& word : v) {
      fallback = fallback * 6364136223846793005ULL + 1442695040888963407ULL;
      word = fallback;
    }
  }
  return v;
}

std::string hex_text(const std::array<std::uint8_t, 16>& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 0xf]);
  }
  return s;
}

}  // namespace

namespace detail {

std::string Generator::next(std::int64_t now_ms, std::uint64_t random_counter_start, std::uint32_t random_tail) {
  if (now_ms > last_ms) {
    last_ms = now_ms;
    counter = random_counter_start % kCounterStartBound;
  } else {
    // Same millisecond, or a clock behind last_ms: with last_ms 1005 and now_ms 1000 the time
    // stays 1005 and only the counter grows.
    ++counter;
    if (counter >= kCounterLimit) {
      // Counter used up: moving to the next millisecond keeps the order, though last_ms may then
      // run ahead of the clock.
      ++last_ms;
      counter = random_counter_start % kCounterStartBound;
    }
  }
  const auto ms = static_cast<std::uint64_t>(last_ms);
  std::array<std::uint8_t, 16> b{};
  // Highest byte first, so that text order follows time.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // Version 7, then the counter's top 12 bits.
  b[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 38) & 0x0f));
  b[7] = static_cast<std::uint8_t>(counter >> 30);
  // Variant 10, then the counter's low 30 bits.
  b[8] = static_cast<std::uint8_t>(0x80 | ((counter >> 24) & 0x3f));
  b[9] = static_cast<std::uint8_t>(counter >> 16);
  b[10] = static_cast<std::uint8_t>(counter >> 8);
  b[11] = static_cast<std::uint8_t>(counter);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(random_tail >> (24 - 8 * i));
  return hex_text(b);
}

}  // namespace detail

std::string new_uuid() {
  static std::mutex mutex;  // guards generator
  static detail::Generator generator;
  const std::int64_t now = time_util::now_ms();
  const auto [start, random_tail] = random_words();
  const auto tail = static_cast<std::uint32_t>(random_tail);
  // Threads may arrive with an older now than the last one used; next treats that like a clock
  // stepping back.
  std::lock_guard lock(mutex);
  return generator.next(now, start, tail);
}

std::optional<std::string> random_uuid() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return std::nullopt;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return hex_text(b);
}

}  // namespace ids
