/*
 * Turns a raw query string into a PollQuery and offers the small steps a poll handler needs around
 * it. The query is cut at "&" and "=" first, then each key and value is decoded, and numbers go
 * through one strict integer reader. The first fault ends the reading, and its description travels
 * up as the error, ready for the 400 answer. Nothing is shared between calls.
 */
#include "hub/poll_query.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace server {

namespace {

// Gives -1 for anything else, since 0 is a real digit; callers test for >= 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // "%2C" gives 2 * 16 + 12 = 44, a comma.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      // Steps over the two digits so that a decoded byte is not decoded again: "%2541" becomes
      // "%41", not "A".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Digits after at most one sign ("-" only where allowed); the description of the fault otherwise.
template <class Int>
std::expected<Int, std::string> read_integer(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected("invalid digit found in string");
  }
  // An unsigned target refuses every minus sign, even "-0".
  if (negative && !std::numeric_limits<Int>::is_signed) return std::unexpected("invalid digit found in string");
  // Also catches a second sign, as in "+-5", because only one was removed above.
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected("invalid digit found in string");
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // With only digits left, this fails just for values above 2^64 - 1.
  if (error != std::errc{} || end != text.data() + text.size())
    return std::unexpected(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  if constexpr (std::numeric_limits<Int>::is_signed) {
    // The negative side reaches one further: for 64 bits, 2^63 is allowed after "-" but not
    // without it.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
      return std::unexpected(negative ? "number too small to fit in target type"
                                      : "number too large to fit in target type");
    // Negated while unsigned, where wrapping is defined; the lowest value has no positive
    // counterpart in Int. For "-5", 0 - 5 wraps to 2^64 - 5, which converts to -5.
    return negative ? static_cast<Int>(0 - magnitude) : static_cast<Int>(magnitude);
  } else {
    return static_cast<Int>(magnitude);
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::expected<PollQuery, std::string> read_poll_query(std::string_view query, bool with_stations) {
  PollQuery read;
  bool since_seen = false;
  bool wait_seen = false;
  bool stations_seen = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    // Decoding comes after the split, so "%26" and "%3D" stay inside a key or value instead of
    // cutting it.
    const std::string key = form_decode(pair.substr(0, equals));
    // A pair without "=" has an empty value: a bare "wait" is refused by read_integer, a bare
    // "stations" is kept as empty text.
    const std::string value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    if (key == "since") {
      if (since_seen) return std::unexpected("duplicate field `since`");
      since_seen = true;
      auto since = read_integer<std::int64_t>(value);
      if (!since) return std::unexpected(since.error());
      read.since = *since;
    } else if (key == "wait") {
      if (wait_seen) return std::unexpected("duplicate field `wait`");
      wait_seen = true;
      auto wait = read_integer<std::uint64_t>(value);
      if (!wait) return std::unexpected(wait.error());
      read.wait = *wait;
    } else if (key == "stations" && with_stations) {
      if (stations_seen) return std::unexpected("duplicate field `stations`");
      stations_seen = true;
      read.stations = value;
    }
  }
  return read;
}

Answer query_refusal(std::string_view description) {
  return text_response(400, "Failed to deserialize query string: " + std::string(description));
}

std::vector<std::string> station_list(std::string_view stations) {
  std::vector<std::string> list;
  while (true) {
    const auto comma = stations.find(',');
    std::string_view piece = stations.substr(0, comma);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) list.emplace_back(piece);
    // Tested only after the piece is taken, so the text behind the last comma counts too: "a, ,b"
    // gives "a" and "b".
    if (comma == std::string_view::npos) break;
    stations.remove_prefix(comma + 1);
  }
  return list;
}

std::chrono::steady_clock::time_point hold_deadline(std::chrono::steady_clock::time_point now, std::uint64_t wait) {
  // Capped before the conversion, because a huge wait would not fit the signed count of seconds. A
  // wait of 90 ends 20 s after now.
  return now + std::chrono::seconds(std::min(wait, LONGEST_HOLD_S));
}

}  // namespace server
