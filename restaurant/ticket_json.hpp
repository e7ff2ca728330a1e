#pragma once
// A stored kitchen ticket as the outbox payloads of sends, voids and reprints carry it.
#include <nlohmann/json.hpp>

#include "db/tab_tickets.hpp"

namespace kitchen_ops {

// "uuid", "kitchen_station_uuid", "station_name", "ticket_number", "kind", "course", "sent_at",
// "printed_at", "print_attempts", "print_error" and "lines"; times as RFC 3339 text, absent values as null.
// Neither the print data nor the business date is sent.
nlohmann::json ticket_json(const repo::restaurant::TabTicketRecord& ticket);

}  // namespace kitchen_ops
