#pragma once
// The kitchen flow's writes on tab tickets for printing: the print claim that keeps two print runs off one
// ticket, the print data and the first printed time. The claim follows the screen-send rule: live while
// at most 60000 ms old. A recorded print attempt or the start-up release clears it.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::kitchen_screen {

// Takes a rendered ticket that is neither printed nor dismissed and holds no live print claim; true when
// this caller got it.
std::expected<bool, db::DbError> claim_ticket_print(db::Connection& conn, std::string_view ticket_uuid,
                                                    std::string_view claim, std::int64_t now);

// Stores the print data and its due time on a ticket not printed yet.
std::expected<void, db::DbError> set_ticket_payload(db::Connection& conn, std::string_view ticket_uuid,
                                                    const std::vector<std::uint8_t>& payload,
                                                    std::int64_t next_attempt_at);

// Keeps the first printed time; false when the ticket was printed already or is missing.
std::expected<bool, db::DbError> mark_ticket_printed(db::Connection& conn, std::string_view ticket_uuid,
                                                     std::int64_t printed_at);

}  // namespace repo::kitchen_screen
