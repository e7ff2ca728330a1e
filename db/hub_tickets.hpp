#pragma once
// The store hub's kitchen tickets (table hub_tickets), numbered by one store-wide change sequence so that
// kitchen screens and sending tills can ask for everything changed since the last number they saw.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/named_columns.hpp"
#include "db/sqlite.hpp"
#include "records/kitchen_tickets.hpp"

namespace repo::kitchen_screen {

// The last sequence number handed out, as decimal text.
inline constexpr std::string_view HUB_TICKETS_SEQ_SETTING = "hub.tickets.seq";

// The fixed selects of the hub's ticket flow, each with its parameters.
enum class HubTicketSelect {
  // ?1 uuid.
  ByUuid,
  // seq above ?1, on screen, not bumped or bumped at or after ?2; by received_at, then seq.
  OnScreenSince,
  // seq above ?1; by seq.
  ChangedSince,
  // kind "void" and the lines text holds ?1; by received_at, then seq.
  VoidsNaming,
  // kind other than "void" and the lines text holds ?1; by received_at, then seq.
  OthersNaming,
};

// Which tickets a line search looks at.
enum class LineTicketKind { Void, NotVoid };

// A row of the 29 ticket columns. A lines text that does not decode fails; an alerts text that does not
// decode reads as no alerts.
std::expected<HubTicket, db::DbError> hub_ticket_from_row(const db::Statement& stmt);

std::string_view hub_ticket_select_sql(HubTicketSelect which);

// Every ticket the select finds, in its order; one row that does not map fails the call.
template <class... A>
std::expected<std::vector<HubTicket>, db::DbError> select_hub_tickets(db::Connection& conn, HubTicketSelect which,
                                                                      const A&... params) {
  return repo::query_rows(conn, hub_ticket_select_sql(which), hub_ticket_from_row, params...);
}

// The larger of the setting (unreadable counts as 0) and the highest stored seq.
std::expected<std::int64_t, db::DbError> hub_ticket_seq(db::Connection& conn);

// Hands out the number after the current one and keeps it in the setting with `updated_at`. A current
// number at the 64-bit maximum fails as invalid stored data.
std::expected<std::int64_t, db::DbError> next_hub_ticket_seq(db::Connection& conn, std::int64_t updated_at);

std::expected<std::optional<HubTicket>, db::DbError> hub_ticket(db::Connection& conn, std::string_view uuid);

// Stores a new ticket under the next number (the ticket's own seq is not used); a stored uuid fails.
std::expected<std::int64_t, db::DbError> insert_hub_ticket(db::Connection& conn, const HubTicket& ticket);

// Writes the columns a ticket's life changes under the next number. The number is used up even when no
// row has the uuid.
std::expected<std::int64_t, db::DbError> update_hub_ticket(db::Connection& conn, const HubTicket& ticket);

// The tickets of the given stations changed after `since_seq` that belong on a screen: not bumped, or
// bumped at or after `bumped_since`.
std::expected<std::vector<HubTicket>, db::DbError> screen_tickets_since(db::Connection& conn,
                                                                        const std::vector<std::string>& station_uuids,
                                                                        std::int64_t since_seq,
                                                                        std::int64_t bumped_since);

// The tickets of that kind with a line whose line_uuid is `line_uuid`, by received_at, then seq.
std::expected<std::vector<HubTicket>, db::DbError> hub_tickets_with_line(db::Connection& conn, LineTicketKind kind,
                                                                         std::string_view line_uuid);

// When the first VOID ticket naming the line was received.
std::expected<std::optional<std::int64_t>, db::DbError> first_void_received_at(db::Connection& conn,
                                                                               std::string_view line_uuid);

// The state last reported for the ticket; none for an unknown ticket too.
std::expected<std::optional<std::string>, db::DbError> reported_state(db::Connection& conn, std::string_view uuid);

// Leaves seq and updated_at alone.
std::expected<void, db::DbError> set_reported_state(db::Connection& conn, std::string_view uuid,
                                                    std::string_view state);

// Deletes the tickets bumped before `bumped_before`; answers how many.
std::expected<std::int64_t, db::DbError> purge_bumped_hub_tickets(db::Connection& conn, std::int64_t bumped_before);

}  // namespace repo::kitchen_screen
