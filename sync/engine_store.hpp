#pragma once
// The engine's way into the till's database handle. Bodies work with the store's own errors; a failure of
// the handle (no reader, a poisoned writer lock, a failed begin or commit) keeps the handle's code. This
// is the only part of the engine that sees the handle, so the rest stays free of the core's headers.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/status_records.hpp"
#include "sync/sync_error.hpp"

namespace database {
class Database;
}

namespace engine::store {

using Body = std::function<std::expected<void, db::DbError>(db::Connection&)>;

SyncError db_error(db::DbError error);

// One write transaction: the body's failure rolls it back and is returned as it is.
std::expected<void, SyncError> write(database::Database& database, const Body& body);
// The body on a pooled reader, outside any transaction.
std::expected<void, SyncError> read(database::Database& database, const Body& body);

// The device record; a reader that cannot be had is a store failure with that failure's text.
std::expected<std::optional<DeviceState>, SyncError> device_state(database::Database& database);
// The device check before a step: a store failure, NotEnrolled, DeviceRevoked, and WipeInProgress where
// the step refuses a device whose wipe was requested.
enum class Wipe { Refuse, Allow };
std::expected<DeviceState, SyncError> enrolled_device(database::Database& database, Wipe wipe);
// "sync.next_attempt_at" as the back-off gate reads it.
std::expected<std::optional<std::int64_t>, SyncError> next_attempt_at(database::Database& database);

}  // namespace engine::store
