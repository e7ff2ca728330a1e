#pragma once
// The back office's branch and staff changes, each turned into one row of branches or staff. A delete never
// comes here: it only switches the row off. The branch's PIN lookup key and the staff PIN material are
// secrets: they are stored as sent and never logged.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// Upserts the branch, then sets its sign-in, shared-bills and no-show-grace columns.
std::expected<void, db::DbError> apply_branch(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

// Upserts the staff member, then sets the PIN lookup digest (lower-cased), PIN length and job role.
std::expected<void, db::DbError> apply_staff(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

}  // namespace repo::changes
