/*
 * Turns a configured start time and the current instant into the moment the trading day began. The
 * text is parsed by small helpers that eat digits and colons from the front of a view, and the day
 * arithmetic is done on the zone's wall clock before converting back to an instant.
 */
#include "auth/business_day.hpp"

#include <chrono>
#include <optional>

namespace screen_ops {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// One or two digits no greater than `max`, taken from the front of `text`.
std::optional<int> starts_at_field(std::string_view& text, int max) {
  // Takes at most two digits: "123" yields 12 and leaves "3", which then fails the colon or end
  // check. On failure the text is left as it was.
  int value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && digits < 2 && text[digits] >= '0' && text[digits] <= '9')
    value = value * 10 + (text[digits++] - '0');
  if (digits == 0 || value > max) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

bool starts_at_colon(std::string_view& text) {
  if (text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  return true;
}

// "H:M" or "H:M:S", the whole text; none otherwise.
std::optional<seconds> starts_at_clock(std::string_view text) {
  const auto hours = starts_at_field(text, 23);
  if (!hours || !starts_at_colon(text)) return std::nullopt;
  const auto minutes = starts_at_field(text, 59);
  if (!minutes) return std::nullopt;
  int secs = 0;
  if (!text.empty()) {
    if (!starts_at_colon(text)) return std::nullopt;
    const auto s = starts_at_field(text, 59);
    if (!s || !text.empty()) return std::nullopt;
    secs = *s;
  }
  return std::chrono::hours{*hours} + std::chrono::minutes{*minutes} + seconds{secs};
}

}  // namespace

std::int64_t business_day_start(const pricing::TimeZone& zone, std::string_view starts_at, std::int64_t now_ms) {
  const seconds start_of_day = starts_at_clock(starts_at).value_or(seconds{0});
  const auto wall = zone.wall_clock(pricing::instant_from_ms(now_ms));
  auto day = std::chrono::floor<std::chrono::days>(wall);
  // Before the start time the day still belongs to yesterday: with "04:00" and a wall clock of
  // 02:30 on the 10th, the result is 04:00 on the 9th.
  if (wall - day < start_of_day) day -= std::chrono::days{1};
  const auto start = zone.instant_at(std::chrono::local_time<nanoseconds>{day + start_of_day});
  if (!start) return 0;
  return pricing::unix_ms(*start);
}

}  // namespace screen_ops
