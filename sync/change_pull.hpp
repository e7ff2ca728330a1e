#pragma once
// Pulling the change log: page after page from the till's position, each page applied with the new
// position in one write transaction. A position the back office no longer holds starts the first download
// again.
#include <cstdint>
#include <expected>

#include "sync/sync_engine.hpp"
#include "sync/sync_error.hpp"

namespace engine {

inline constexpr std::uint32_t PULL_PAGE_SIZE = 1000;
inline constexpr std::string_view CHANGES_STREAM = "changes";

std::expected<PullSummary, SyncError> pull_changes(SyncEngine& engine);

namespace detail {
// The pull that closes a restarted first download must not start another one: a lost position then ends
// the call with the back office's refusal.
enum class LostPosition { Redownload, Refuse };
std::expected<PullSummary, SyncError> pull_changes(SyncEngine& engine, LostPosition lost);
}  // namespace detail

}  // namespace engine
