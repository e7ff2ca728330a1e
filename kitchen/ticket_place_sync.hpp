#pragma once
// The sending till's half of keeping the hub's tickets with their bills: the tickets it delivered in the
// last 24 hours whose bill moved, merged, closed or reopened since it last told the hub, in one request.
#include <chrono>
#include <cstdint>
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace kitchen_screen {

// Tickets sent this long ago or less are compared.
inline constexpr std::int64_t kPlaceSyncWindowMs = 86'400'000;
inline constexpr std::chrono::milliseconds kPlaceSyncLimit{2'000};

// Sends at most the first 500 changed tickets (the most the hub applies) and records only those as sent;
// the rest go with the next call. Nothing changed: no client, no request. A failed request records
// nothing, so the same entries go again.
std::expected<void, errors::PosError> sync_ticket_changes(till::Till& till, till::OpenTill& device);
std::expected<void, errors::PosError> sync_ticket_changes(till::Till& till, till::OpenTill& device,
                                                          std::int64_t now_ms);

}  // namespace kitchen_screen
