#pragma once
// The link state that the sync engine keeps in the local settings, read for the till state, the sync
// status and the calls that need the back office. An absent or unreadable value reads as offline or
// none; only a failed read is an error.
#include <cstdint>
#include <expected>
#include <optional>

#include "core/errors.hpp"
#include "db/sqlite.hpp"

namespace engine_state {

// True only when "sync.online" is exactly "1".
std::expected<bool, errors::PosError> is_online(db::Connection& conn);
// "sync.offline_since", ms since 1970.
std::expected<std::optional<std::int64_t>, errors::PosError> offline_since(db::Connection& conn);
// "sync.next_attempt_at", ms since 1970.
std::expected<std::optional<std::int64_t>, errors::PosError> next_attempt_at(db::Connection& conn);

}  // namespace engine_state
