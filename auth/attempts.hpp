#pragma once
// Recording PIN attempts with their audit entries.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/status_records.hpp"

namespace auth_ops {

// Inside the caller's write transaction: the attempt row under `key`, the audit entry `action` for
// `staff_uuid`; answers the key's state after the attempt.
std::expected<LockoutState, errors::PosError> record_attempt(db::Connection& conn, std::string_view key,
                                                             std::string_view staff_uuid, std::string_view action,
                                                             bool matched, std::int64_t now_ms);

// A failure the back office reported, in a write transaction of its own.
std::expected<LockoutState, errors::PosError> record_failed_check(database::Database& db,
                                                                  std::string_view staff_uuid, std::int64_t now_ms);

}  // namespace auth_ops
