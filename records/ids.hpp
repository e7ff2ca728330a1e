#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ids {

// A new time-ordered identifier (UUID version 7) as 36-character lower-case text. Identifiers made by
// one process never repeat and keep increasing, even when the clock steps back.
std::string new_uuid();

// A new random identifier (UUID version 4) from the system's cryptographic source, 36 characters, lower
// case: for keys that must not be guessed (sessions, approvals). None when that source fails.
std::optional<std::string> random_uuid();

namespace detail {
// The generator with its clock and random source given, for tests.
struct Generator {
  std::int64_t last_ms = -1;
  std::uint64_t counter = 0;  // 42 bits
  std::string next(std::int64_t now_ms, std::uint64_t random_counter_start, std::uint32_t random_tail);
};
}  // namespace detail

}  // namespace ids
