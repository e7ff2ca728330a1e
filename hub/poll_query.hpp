#pragma once
// The query of the two long polls, read as an HTML form ("+" is a blank, "%" starts a hex byte): "since"
// (signed), "wait" (seconds, unsigned) and, for the kitchen board, "stations". Other keys are ignored; a
// known key with an empty or unreadable value, or given twice, refuses the query.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/answer.hpp"

namespace server {

inline constexpr std::uint64_t LONGEST_HOLD_S = 20;

struct PollQuery {
  std::int64_t since = 0;
  std::uint64_t wait = 0;
  std::optional<std::string> stations;
};

// The error is the reader's description of the fault.
std::expected<PollQuery, std::string> read_poll_query(std::string_view query, bool with_stations);

// 400 text/plain "Failed to deserialize query string: " + description.
Answer query_refusal(std::string_view description);

// Split at ",", each piece trimmed of white space, empty pieces dropped; order and repeats kept.
std::vector<std::string> station_list(std::string_view stations);

// When a hold that starts at `now` ends: the wait, at most 20 s, later.
std::chrono::steady_clock::time_point hold_deadline(std::chrono::steady_clock::time_point now, std::uint64_t wait);

}  // namespace server
