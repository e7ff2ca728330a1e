#pragma once
// Outbox rows that the back office has not taken: a bill's unsent changes, and refusals that staff or the
// shared bills mark as dealt with. Writes run inside the caller's write transaction.
#include <cstdint>
#include <expected>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::outbox {

// The bill's changes ("tab." kinds and "birthday_grant.redeemed") still waiting to go out: current outbox rows
// that are pending, sending or held for a dependency, plus deferred mutations. A change belongs to the bill when
// its payload's "sale_uuid" or "from_sale_uuid" names it, or, for "tab.opened", its "uuid". A payload that is
// not JSON belongs to no bill. With leave_out_reprints, "tab.ticket_reprinted" is not counted.
std::expected<std::int64_t, db::DbError> count_unsent_for_sale(db::Connection& conn, std::string_view sale_uuid,
                                                               bool leave_out_reprints);

// Marks a current refusal as dealt with (superseded_by = its own uuid). Any other row, or none, changes
// nothing; answers the number of rows changed.
std::expected<std::int64_t, db::DbError> dismiss(db::Connection& conn, std::string_view mutation_uuid);

}  // namespace repo::outbox
