#pragma once
// One sync pass: push, pull, the entities to fetch again whole, the heartbeat and the token renewal.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sync/device_calls.hpp"
#include "sync/sync_engine.hpp"
#include "sync/sync_error.hpp"

namespace engine {

inline constexpr std::uint32_t REFETCH_PAGE_SIZE = 500;
// A token that runs out sooner than this is renewed.
inline constexpr std::int64_t TOKEN_RENEWAL_WINDOW_MS = 2592000000;

// force skips the back-off gate.
std::expected<SyncSummary, SyncError> sync_once(SyncEngine& engine, bool force);

namespace detail {
// The first `count` characters of a UTF-8 text, never cutting one in two.
std::string first_characters(std::string_view text, std::size_t count);
// The till's drift as the back office wants it: the negated offset, held in 32 bits.
std::int64_t clock_drift_ms(std::int64_t server_clock_offset_ms);
// The entity names of "sync.refetch_entities": trimmed, empty pieces left out.
std::vector<std::string> refetch_list(std::string_view value);
// The device record of an answer as the store applies it.
nlohmann::json device_value(const api::DeviceEntity& device);
}  // namespace detail

}  // namespace engine
