#pragma once
// Kitchen tickets of restaurant bills (table tab_tickets) with their lines and print state. Writes run
// inside the caller's write transaction. The print claim, print device and ready time have writers of
// their own; here they are only cleared by a recorded attempt or selected on.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/json_reader.hpp"
#include "records/kitchen_tickets.hpp"

namespace repo::restaurant {

// One kitchen ticket. Fields in the column order that every statement here selects and binds;
// sent_entity_uuid comes last.
struct TabTicketRecord {
  std::string uuid;
  std::string sale_uuid;
  std::string kind;  // "order", "course", "void" or "reprint"
  std::optional<std::string> station_uuid;
  std::optional<std::string> station_name;
  std::optional<std::int64_t> ticket_number;
  std::optional<std::int64_t> course;
  // Empty while the ticket has no business day yet.
  std::string business_date;
  std::int64_t sent_at = 0;
  std::optional<std::string> sent_by_staff_uuid;
  std::optional<std::int64_t> printed_at;
  std::int64_t print_attempts = 0;
  std::optional<std::string> print_error;
  std::optional<std::int64_t> next_attempt_at;
  std::optional<std::int64_t> dismissed_at;
  // When the printing device took the ticket up without print data of its own, or gave it up.
  std::optional<std::int64_t> reported_at;
  std::optional<std::string> reprint_of_ticket_uuid;
  std::optional<std::string> void_reason;
  std::vector<TicketLine> lines;
  // Print data for the station printer; none until rendered and on devices that do not print it.
  std::optional<std::vector<std::uint8_t>> payload;
  // The entity of the outbox mutation that carried the ticket to the back office.
  std::optional<std::string> sent_entity_uuid;

  bool operator==(const TabTicketRecord&) const = default;
};

// Columns 0 to 20 of a row selecting the ticket columns in field order. Stored lines that do not read
// give a ticket without lines.
std::expected<TabTicketRecord, db::DbError> tab_ticket_from_row(const db::Statement& stmt);

// The stored line list: a JSON array of line objects, each with "name" and "quantity" texts.
std::expected<std::vector<TicketLine>, json::Error> parse_ticket_lines(std::string_view text);
// One line of a ticket in the back office's copy of a bill, read leniently: name defaults to "", quantity
// to "1"; anything that is no object gives that default line.
TicketLine ticket_line_from_json(const nlohmann::json& value);

// A duplicate uuid or an unknown kind is refused.
std::expected<void, db::DbError> insert_tab_ticket(db::Connection& conn, const TabTicketRecord& ticket);
std::expected<std::optional<TabTicketRecord>, db::DbError> tab_ticket(db::Connection& conn,
                                                                      std::string_view ticket_uuid);

// The lists below come by sent_at, then in insertion order, unless said otherwise.

std::expected<std::vector<TabTicketRecord>, db::DbError> tab_tickets(db::Connection& conn, std::string_view sale_uuid);
// Rendered, neither printed nor dismissed, with an attempt due at or before now.
std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_due_for_print(db::Connection& conn, std::int64_t now);
// Rendered, neither printed nor dismissed, and no attempt scheduled: printing gave up on them.
std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_without_attempt(db::Connection& conn);
// Tickets that the given device is to print and has not taken up yet.
std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_to_report(db::Connection& conn,
                                                                           std::string_view device_uuid);
// Tickets with an empty business_date, by sent_at only.
std::expected<std::vector<TabTicketRecord>, db::DbError> tickets_without_date(db::Connection& conn);
// None for a missing ticket and for a ticket without a print device.
std::expected<std::optional<std::string>, db::DbError> ticket_print_device(db::Connection& conn,
                                                                           std::string_view ticket_uuid);

// Counts the attempt, stores its outcome (an absent value clears its column) and releases the print claim.
std::expected<void, db::DbError> record_print_attempt(db::Connection& conn, std::string_view ticket_uuid,
                                                      std::optional<std::int64_t> printed_at,
                                                      std::optional<std::string_view> error,
                                                      std::optional<std::int64_t> next_attempt_at);
// A clean slate for printing by hand: no attempts counted, no error; the schedule stays.
std::expected<void, db::DbError> clear_print_failure(db::Connection& conn, std::string_view ticket_uuid);
std::expected<void, db::DbError> set_ticket_next_attempt(db::Connection& conn, std::string_view ticket_uuid,
                                                         std::optional<std::int64_t> next_attempt_at);
// Also clears next_attempt_at; print data and claim stay.
std::expected<void, db::DbError> dismiss_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                                std::int64_t dismissed_at);
std::expected<void, db::DbError> set_ticket_sent_entity(db::Connection& conn,
                                                        const std::vector<std::string>& ticket_uuids,
                                                        std::string_view entity_uuid);
// Every ticket of one bill to another (bills merged).
std::expected<void, db::DbError> move_tickets(db::Connection& conn, std::string_view from_sale_uuid,
                                              std::string_view to_sale_uuid);
std::expected<void, db::DbError> set_ticket_business_date(db::Connection& conn, std::string_view ticket_uuid,
                                                          std::string_view business_date);
// Takes a ticket up: writes all five columns, whatever they held.
std::expected<void, db::DbError> number_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                               std::optional<std::int64_t> ticket_number,
                                               std::string_view business_date,
                                               const std::optional<std::vector<std::uint8_t>>& payload,
                                               std::optional<std::int64_t> next_attempt_at,
                                               std::optional<std::int64_t> reported_at);

}  // namespace repo::restaurant
