#pragma once
// VOID tickets for a sent dish taken off a bill: one per kitchen station its dish and options go to now,
// made inside the caller's write transaction; lines no station takes go on one ticket that is born
// dismissed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "kitchen/create_ticket.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/tab_line.hpp"

namespace kitchen_ops {

// The tickets made, in order: the dish's station first, then those of its options with a station of their
// own, then the station-less one. Quantities read "-2.000"; the course is the dish line's.
std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
    db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>& lines,
    const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms);

// Puts one VOID line on the ticket of the active station of that name (trimmed, any case); without a name or
// such a station, on the station-less ticket.
std::expected<void, errors::PosError> route_void_line(db::Connection& transaction, std::vector<StationTicket>& tickets,
                                                      const std::optional<std::string>& station_name, TicketLine line);

}  // namespace kitchen_ops
