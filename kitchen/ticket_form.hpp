#pragma once
// The one printed form of a kitchen ticket, whether made here, restored from the back office or handed over
// by the store hub, and how a stored ticket can be printed when no kitchen screen shows it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "db/kitchen_stations.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "records/kitchen_documents.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_ops {

// The printed form of a stored ticket: the bill's place, waiter and covers ("Bill", "Staff" and none when
// the bill is gone), the sender on a VOID, the reservation notes, the time in the business zone.
std::expected<TicketDoc, errors::PosError> ticket_header(db::Connection& conn,
                                                         const repo::restaurant::TabTicketRecord& ticket);

// The printed form of a ticket the store hub handed to this till, from the hub's record alone: its place,
// waiter and covers as posted, its alerts as the notes, only the lines not voided.
TicketDoc hub_ticket_doc(const HubTicket& ticket, std::string_view time_zone);

// ESC/POS bytes: 32 characters (384 dots) below 80 mm paper, else 48 (576 dots); code page 437, no QR; the
// document repeated `copies` times, counted within 1..9.
std::string render_payload(const TicketDoc& doc, std::int64_t paper_width_mm, std::int64_t copies);

// ticket_header, then render_payload.
std::expected<std::string, errors::PosError> ticket_payload(db::Connection& conn,
                                                            const repo::restaurant::TabTicketRecord& ticket,
                                                            std::int64_t paper_width_mm, std::int64_t copies);

// Whether this till prints the station's tickets: its print_from_device_uuid is none or this device. Fails
// not_found "device_state" when the till has no device row.
std::expected<bool, errors::PosError> prints_here(db::Connection& conn, const repo::restaurant::KitchenStation& station);

// The station a ticket goes to: by uuid (active or not), else the active station of its name. None when
// neither finds one.
std::expected<std::optional<repo::restaurant::KitchenStation>, errors::PosError> ticket_station(
    db::Connection& conn, const std::optional<std::string>& station_uuid, std::string_view station_name);

}  // namespace kitchen_ops

namespace kitchen_screen {

struct AlreadyPrinted {
  bool operator==(const AlreadyPrinted&) const = default;
};
struct PrintHere {
  std::string payload;
  bool operator==(const PrintHere&) const = default;
};
struct PrintElsewhere {
  std::string device_uuid;
  bool operator==(const PrintElsewhere&) const = default;
};
struct NoPrinter {
  bool operator==(const NoPrinter&) const = default;
};
using TicketRoute = std::variant<AlreadyPrinted, PrintHere, PrintElsewhere, NoPrinter>;

// How a stored ticket can be printed, on the given connection (a reader or the caller's transaction);
// ticket_not_found "that kitchen ticket is not on this till" when it is not stored.
std::expected<TicketRoute, errors::PosError> ticket_route(db::Connection& conn, std::string_view ticket_uuid,
                                                          std::string_view station_uuid);

}  // namespace kitchen_screen

namespace database {

// ticket_route on a reader taken from the pool.
std::expected<kitchen_screen::TicketRoute, errors::PosError> read_ticket_route(Database& database,
                                                                               std::string_view ticket_uuid,
                                                                               std::string_view station_uuid);

}  // namespace database
