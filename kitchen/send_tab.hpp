#pragma once
// Sending a bill's unsent dishes of one course to the kitchen: one numbered ticket per kitchen station,
// the dishes marked sent and the "tab.lines_sent" mutation in one write transaction; then the immediate
// prints and the hand-over to the kitchen screens.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "kitchen/create_ticket.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace kitchen_ops {

// No course: the dishes of no course or of course 1 (or below) go on "order" tickets; a course N sends the
// dishes of that course (no course counts as 1), on "course" tickets from course 2. nothing_to_send when no
// unsent dish fits. The clock is read once; with `now_ms` given that moment also times the prints.
std::expected<SendTabResult, errors::PosError> send_tab(till::Till& till, const auth::Session& session,
                                                        std::string_view sale_uuid, std::optional<std::int64_t> course);
std::expected<SendTabResult, errors::PosError> send_tab(till::Till& till, const auth::Session& session,
                                                        std::string_view sale_uuid, std::optional<std::int64_t> course,
                                                        std::int64_t now_ms);

// Puts one line on the ticket of the active station of that name (trimmed, any case); without a name or
// such a station the line is dropped and `reported_name` joins no_station once.
std::expected<void, errors::PosError> route_ticket_line(db::Connection& transaction,
                                                        std::vector<StationTicket>& tickets,
                                                        std::vector<std::string>& no_station,
                                                        const std::optional<std::string>& station_name,
                                                        TicketLine line, std::string_view reported_name);

}  // namespace kitchen_ops
