#pragma once
// The back office's waitlist entries ("waitlist_entry" change records) and the prune after a first
// download. A change replaces only the server columns: sale_uuid and the till's local columns survive
// until the answer to the till's own mutation or a replay settles them.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/change_records.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::waitlist {

// Upsert: the row named by the data's "uuid", whatever its stored updated_seq; a change without a
// reservation keeps the stored one. Delete: the row named by `key`, even with unsent work for it.
// Missing or malformed fields take fixed defaults and never fail. Raises the reservations flag.
std::expected<void, db::DbError> apply_change(db::Connection& conn, repo::changes::ChangeOperation operation,
                                              std::string_view key, const nlohmann::json& data, std::int64_t seq);

// Deletes the back office's entries older than a first download's snapshot; entries made here and not
// yet confirmed stay. The flag is not raised.
std::expected<void, db::DbError> prune_before(db::Connection& conn, std::int64_t snapshot_seq);

}  // namespace repo::waitlist
