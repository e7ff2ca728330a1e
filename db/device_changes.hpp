#pragma once
// The back office's device changes (table branch_devices) and the till's own device record, which also
// brings the till's identity, counters, device settings, store-hub role, branch LAN secret and wipe
// request up to date, and makes the till download its branch's data again after a branch move.
// The branch LAN secret is stored as sent and never logged or put into an error text.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// Upserts the branch_devices row; when the record is this till's own (its uuid equals the enrolled
// device_uuid byte for byte) it is applied as the own device record too.
std::expected<void, db::DbError> apply_device(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// Applies this till's own device record (a heartbeat's or the enrolment's, seq 0; or a device change).
// Does nothing when the till is not enrolled.
std::expected<void, db::DbError> apply_own_device(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// Raises the receipt counter and the device sequence, never lowering them, from the counter fields of a
// device record or of its "settings" object.
std::expected<void, db::DbError> raise_counters(db::Connection& conn, const nlohmann::json& object);

// False while the till has no branch yet; otherwise whether the new branch differs.
bool branch_moved(std::string_view current_branch_uuid, std::string_view new_branch_uuid);

}  // namespace repo::changes
