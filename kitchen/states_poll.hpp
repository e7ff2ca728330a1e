#pragma once
// How a till learns what happened to kitchen tickets after they left it: the hub's ticket states since the
// last poll, kept as copies, this till's tickets stamped printed when the hub says so, and ready dishes
// turned into notices for the bill's waiter ("dishes_ready", one event per bill).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace kitchen_screen {

// Local settings: the hub seq taken up to, and the time of the last applied answer.
inline constexpr std::string_view kStatesCursor = "kitchen.states_cursor";
inline constexpr std::string_view kLastStatesPoll = "kitchen.last_states_poll";
// Copies and notices older than this go.
inline constexpr std::int64_t kKeptStatesMs = 86'400'000;
inline constexpr std::chrono::milliseconds kStatesPollLimit{3'000};

// The number of tickets in the answer. A hub whose seq went back below the cursor sets the cursor to 0 and
// nothing else (answer 0): the next poll asks again from the start. All writes of an answer are one
// transaction; the events follow it.
std::expected<std::size_t, errors::PosError> poll_ticket_states(till::Till& till, till::OpenTill& device);
std::expected<std::size_t, errors::PosError> poll_ticket_states(till::Till& till, till::OpenTill& device,
                                                                std::int64_t now_ms);

}  // namespace kitchen_screen
