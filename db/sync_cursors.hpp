#pragma once
// Where the till stands in each change stream it follows (table sync_cursors). The system follows one
// stream, "changes".
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// The stream's last applied sequence number; none when the stream has no row yet (callers read it as 0).
std::expected<std::optional<std::int64_t>, db::DbError> cursor(db::Connection& conn, std::string_view stream);

// Stores the value as given: keeping the cursor from going back is the caller's decision.
std::expected<void, db::DbError> set_cursor(db::Connection& conn, std::string_view stream, std::int64_t last_seq,
                                            std::int64_t now);

}  // namespace repo::changes
