#pragma once
// Making kitchen tickets: one stored ticket for one station, numbered for the station's business day, with
// print data when this till prints it and a place in the screen queue when a kitchen screen shows it; and
// the texts its lines carry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/kitchen_stations.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/tab_line.hpp"

namespace kitchen_ops {

// The lines going to one station, in the order the station was first met. A VOID list may hold one entry
// without a station for the lines no station takes.
struct StationTicket {
  std::optional<repo::restaurant::KitchenStation> station;
  std::vector<TicketLine> lines;
};

// Inside the caller's write transaction: stores and answers one ticket. Its number is the station's next for
// the business date of `now_ms`; unless the station only shows tickets on a screen and when this till prints
// them, it carries the print data and is due for printing 5000 ms after now; a "screen" or "both" station
// queues it for the kitchen screen.
std::expected<repo::restaurant::TabTicketRecord, errors::PosError> create_ticket(
    db::Connection& transaction, std::string_view sale_uuid, std::string_view kind,
    const repo::restaurant::KitchenStation& station, std::optional<std::int64_t> course,
    std::vector<TicketLine> lines, std::string_view sent_by_staff_uuid, std::int64_t now_ms,
    std::optional<std::string> reprint_of_ticket_uuid, std::optional<std::string> void_reason);

// An option as its dish's ticket line names it: "2 x Extra cheese", the name alone for a quantity of 1 or 0.
std::string option_text(const TabLine& option);

// Whether an option's station counts as its dish's: both none, or equal once lower-cased (not trimmed).
bool same_station_name(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace kitchen_ops
