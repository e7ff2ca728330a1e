#pragma once
// This till's copies of the ticket states the hub reported (table kitchen_ticket_states): what the kitchen
// has made ready, bumped or handed to this till for printing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/kitchen_tickets.hpp"

namespace repo::kitchen_screen {

// One copy as read back, without the whole ticket, print device and local store time.
struct KitchenTicketState {
  std::string ticket_uuid;
  std::int64_t seq = 0;
  std::string from_device_uuid;
  std::string sale_uuid;
  std::string station_uuid;
  std::string station_name;
  std::string kind;
  std::string place;
  std::optional<std::string> waiter_staff_uuid;
  std::vector<KitchenStateLine> lines;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> bumped_at;
  std::optional<std::int64_t> delivered_at;
  std::optional<std::int64_t> printed_at;
  std::optional<std::int64_t> sale_closed_at;
  std::int64_t received_at = 0;

  bool operator==(const KitchenTicketState&) const = default;
};

// A bill line the kitchen has made ready.
struct ReadyLineMark {
  std::string line_uuid;
  std::int64_t ready_at = 0;
  // The copy that carries the line has been bumped.
  bool ticket_bumped = false;

  bool operator==(const ReadyLineMark&) const = default;
};

// A row of ticket_uuid, seq, from_device_uuid, sale_uuid, station_uuid, station_name, kind, place,
// waiter_staff_uuid, lines, ready_at, bumped_at, delivered_at, printed_at, sale_closed_at, received_at.
std::expected<KitchenTicketState, db::DbError> kitchen_ticket_state_from_row(const db::Statement& stmt);

// Stores the copy, or refreshes it when the ticket's seq is not below the stored one. A refresh keeps the
// first store's origin, station, kind, waiter and received_at, and a printed_at once set.
std::expected<void, db::DbError> store_kitchen_ticket_state(db::Connection& conn, const HubTicket& ticket,
                                                            std::int64_t now);

std::expected<std::optional<KitchenTicketState>, db::DbError> kitchen_ticket_state(db::Connection& conn,
                                                                                   std::string_view ticket_uuid);

// The tickets the hub handed to `device_uuid` that it has not printed yet, by received_at, whatever their
// kind. One stored ticket that does not decode fails the call.
std::expected<std::vector<HubTicket>, db::DbError> tickets_to_print_here(db::Connection& conn,
                                                                         std::string_view device_uuid);

// The ready, not voided lines among `line_uuids`, per non-void copy in seq order; a line on two copies
// gives two marks.
std::expected<std::vector<ReadyLineMark>, db::DbError> ready_line_marks(db::Connection& conn,
                                                                        const std::vector<std::string>& line_uuids);

// A copy of any kind received at or after `since` that is neither bumped nor on a closed bill.
std::expected<bool, db::DbError> has_open_kitchen_tickets(db::Connection& conn, std::int64_t since);

// Overwrites printed_at.
std::expected<void, db::DbError> mark_state_printed(db::Connection& conn, std::string_view ticket_uuid,
                                                    std::int64_t printed_at);

// Deletes the copies received before `before`, then the ready notices created before it, seen or not.
std::expected<void, db::DbError> purge_kitchen_states(db::Connection& conn, std::int64_t before);

}  // namespace repo::kitchen_screen
