#pragma once
// Printing one kitchen ticket on its station's printer, with a claim so that two callers never print it
// twice, three tries and then giving up; and the ticket as the till's bill screens show it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/kitchen_stations.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "records/tab_views.hpp"

namespace kitchen_ops {

// Claims, prints and records one ticket; problems stay on the ticket. `now_ms` for tests (the clock else).
void print_ticket(till::Till& till, std::string_view ticket_uuid);
void print_ticket(till::Till& till, std::string_view ticket_uuid, std::int64_t now_ms);

// Writes the bytes to the station's printer; the failure text otherwise.
std::expected<void, std::string> print_on_station(const repo::restaurant::KitchenStation& station,
                                                  const std::vector<std::uint8_t>& bytes);

// Inside the caller's write transaction: the "order_ticket.updated" mutation reporting a ticket printed,
// given up or dismissed.
std::expected<void, errors::PosError> queue_ticket_update(db::Connection& transaction,
                                                          const repo::restaurant::TabTicketRecord& ticket,
                                                          std::string_view actor, bool dismissed, std::int64_t now_ms);

// A stored ticket as the bill screens show it, with the text preview of its print.
std::expected<TabTicket, errors::PosError> render_ticket(db::Connection& conn,
                                                         const repo::restaurant::TabTicketRecord& ticket);

}  // namespace kitchen_ops

namespace database {

struct TicketPrintOutcome {
  std::optional<std::string> failure;  // none: printed
  std::string ticket_uuid;
  std::string sale_uuid;
  std::optional<std::string> sent_by_staff_uuid;
  std::int64_t now_ms = 0;
  bool give_up = false;
};

struct RecordedTicketPrint {
  repo::restaurant::TabTicketRecord ticket;
  std::string place;
};

// The outcome of one print try in one write transaction; the ticket as stored afterwards and its place.
std::expected<RecordedTicketPrint, errors::PosError> record_ticket_print(Database& database,
                                                                         const TicketPrintOutcome& outcome);

}  // namespace database
