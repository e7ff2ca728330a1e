#pragma once
// The back office's reservations and birthday grants, and their prune after a first download.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/change_records.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::reservations {

// Applies one "reservation" or "birthday_grant" record inside the caller's write transaction; other
// entities are left alone.
std::expected<void, db::DbError> apply_change(db::Connection& conn, std::string_view entity,
                                              repo::changes::ChangeOperation operation, std::string_view key,
                                              const nlohmann::json& data, std::int64_t seq);

// Drops the back office's reservations older than the snapshot (till-made ones stay, whatever their
// state) and its unused birthday grants older than it. Does not raise the reservations flag.
std::expected<void, db::DbError> prune_before(db::Connection& conn, std::int64_t snapshot_seq);

}  // namespace repo::reservations
