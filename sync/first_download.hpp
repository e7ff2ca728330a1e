#pragma once
// The first download: a snapshot of the branch's data, entity by entity in pages, resumable from the last
// page applied, closed by setting the till's change-log position at the snapshot and pulling what changed
// since.
#include <cstdint>
#include <expected>
#include <functional>

#include "records/bootstrap_progress.hpp"
#include "sync/bootstrap_calls.hpp"
#include "sync/sync_engine.hpp"
#include "sync/sync_error.hpp"

namespace engine {

inline constexpr std::uint32_t BOOTSTRAP_PAGE_SIZE = 500;

using ProgressSink = std::function<void(BootstrapProgress)>;

// Answers the snapshot's position. With restart a new snapshot is downloaded even when one could be
// resumed, and the till keeps counting as downloaded meanwhile.
std::expected<std::int64_t, SyncError> bootstrap(SyncEngine& engine, const ProgressSink& progress, bool restart);

// The closing transaction: what the snapshot no longer holds goes, the position moves to the snapshot, the
// re-fetch list is dropped and the download is marked finished.
std::expected<void, SyncError> finish_bootstrap(database::Database& database, std::int64_t snapshot,
                                                std::int64_t now);

namespace detail {
// A page that says more follow must say where to ask next; asking from the start again would never end.
bool page_without_position(const api::BootstrapPage& page);
api::ApiError page_without_position_error(std::string_view entity);
}  // namespace detail

}  // namespace engine
