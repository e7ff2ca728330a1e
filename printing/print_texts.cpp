/*
 * Turns amounts, phone numbers and moments into the short texts that the document layouts put in
 * their rows. The functions share no state: document_zone settles a zone from its name once, and
 * format_local_time then takes that zone for each moment.
 */
#include "printing/print_texts.hpp"

#include <algorithm>
#include <cstdio>

namespace printing {

std::string format_amount(std::int64_t cents) {
  // Unsigned, so that the most negative count has a magnitude too.
  const std::uint64_t magnitude = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  const std::string whole = std::to_string(magnitude / 100);
  std::string out = cents < 0 ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the digits still to come form whole groups of three: in 1234567 that
    // is before index 1 (six left) and index 4 (three left), giving 1,234,567.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  const unsigned fraction = static_cast<unsigned>(magnitude % 100);
  out += '.';
  // Both decimals are written even when the first is zero, so 5 cents gives 0.05.
  out += static_cast<char>('0' + fraction / 10);
  out += static_cast<char>('0' + fraction % 10);
  return out;
}

std::string mask_phone_number(std::string_view phone) {
  const auto digits = static_cast<std::size_t>(std::ranges::count_if(phone, [](char c) { return c >= '0' && c <= '9'; }));
  if (digits <= 3) return "***";
  std::string last;
  // Walks back from the end and passes over spaces and signs, so "0712 345 678" keeps 678 behind
  // seven stars.
  for (auto it = phone.rbegin(); it != phone.rend() && last.size() < 3; ++it)
    if (*it >= '0' && *it <= '9') last.insert(last.begin(), *it);
  return std::string(digits - 3, '*') + last;
}

std::string format_local_time(std::int64_t at_ms, const pricing::TimeZone& zone) {
  // The instant counts nanoseconds in 64 bits: keep the moment within about the years 1678 to 2261.
  constexpr std::int64_t limit = 9'000'000'000'000'000;
  const pricing::LocalTime local = zone.local(pricing::instant_from_ms(std::clamp(at_ms, -limit, limit)));
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d %02d:%02d", static_cast<unsigned>(local.date.day()),
                static_cast<unsigned>(local.date.month()), static_cast<int>(local.date.year()), local.minutes / 60,
                local.minutes % 60);
  return text;
}

pricing::TimeZone document_zone(std::string_view name) {
  if (auto zone = pricing::TimeZone::named(name)) return *zone;
  return pricing::TimeZone::named("Africa/Nairobi").value_or(pricing::TimeZone{});
}

}  // namespace printing
