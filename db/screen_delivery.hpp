#pragma once
// This till's delivery of kitchen tickets to the hub's screens (table ticket_screen_states): one row per
// ticket with its delivery state, attempts, schedule and the claim of the sender working on it.
//
// Claims: a sender writes a fresh token and the time before it posts a ticket outside a transaction. A
// claim is live while it is at most 60000 ms old; an older one is stale and may be taken over. Recording an
// attempt, rescheduling or the start-up release clears it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::kitchen_screen {

// One row, fields in column order.
struct TicketScreenState {
  std::string ticket_uuid;
  std::string output;  // "screen" or "both"
  std::string state;   // "waiting", "shown", "printed_instead" or "not_shown"
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> next_attempt_at;
  std::optional<std::int64_t> shown_at;
  std::optional<std::string> claim;
  std::optional<std::int64_t> claimed_at;
  std::optional<std::string> sent_place;
  std::optional<std::string> sent_sale_uuid;
  bool sent_closed = false;
  std::int64_t updated_at = 0;

  bool operator==(const TicketScreenState&) const = default;
};

// Columns 0 to 12 of a row selecting the state columns in field order.
std::expected<TicketScreenState, db::DbError> ticket_screen_state_from_row(const db::Statement& stmt);

// A new "waiting" row due at once; a ticket that has a row keeps it unchanged.
std::expected<void, db::DbError> queue_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                              std::string_view output, std::int64_t now);

std::expected<std::optional<TicketScreenState>, db::DbError> screen_state(db::Connection& conn,
                                                                          std::string_view ticket_uuid);

// Takes a "waiting" row that holds no live claim; true when this caller got it.
std::expected<bool, db::DbError> claim_screen_send(db::Connection& conn, std::string_view ticket_uuid,
                                                   std::string_view claim, std::int64_t now);

// "waiting" rows due at or before now without a live claim, by their tickets' sent_at, then insertion
// order. A row whose tab ticket is gone is never due.
std::expected<std::vector<std::string>, db::DbError> due_screen_sends(db::Connection& conn, std::int64_t now);

// Counts an attempt and stores its outcome (an absent value clears its column); "shown" also sets
// shown_at. Releases the claim. Any state may be recorded from any state.
std::expected<void, db::DbError> record_screen_attempt(db::Connection& conn, std::string_view ticket_uuid,
                                                       std::string_view state,
                                                       std::optional<std::string_view> last_error,
                                                       std::optional<std::int64_t> next_attempt_at,
                                                       std::int64_t now);

// A "shown" row that the screen did not confirm becomes "printed_instead"; attempts, schedule and claim
// stay. False for any other state.
std::expected<bool, db::DbError> mark_printed_instead(db::Connection& conn, std::string_view ticket_uuid,
                                                      std::string_view error, std::int64_t now);

// New due time and claim released, in any state.
std::expected<void, db::DbError> reschedule_screen_send(db::Connection& conn, std::string_view ticket_uuid,
                                                        std::int64_t next_attempt_at, std::int64_t now);

// The retry by hand: a "waiting" or "not_shown" row starts over, due at once. False for other states.
std::expected<bool, db::DbError> retry_screen_send(db::Connection& conn, std::string_view ticket_uuid,
                                                   std::int64_t now);

// What was last sent to the hub about the ticket's bill; updated_at stays.
std::expected<void, db::DbError> record_sent_place(db::Connection& conn, std::string_view ticket_uuid,
                                                   std::string_view place, std::string_view sale_uuid, bool closed);

// Rows that have sent a bill, of tickets sent at or after `since`; in no particular order.
std::expected<std::vector<TicketScreenState>, db::DbError> screen_states_sent_since(db::Connection& conn,
                                                                                   std::int64_t since);

// A row changed at or after `since` that still waits, or was shown and its copy of the hub's state is
// missing or neither bumped nor on a closed bill.
std::expected<bool, db::DbError> has_open_screen_tickets(db::Connection& conn, std::int64_t since);

// Screen-only tickets shown before `shown_before` whose delivery the hub has not reported; in no
// particular order.
std::expected<std::vector<std::string>, db::DbError> unconfirmed_screen_tickets(db::Connection& conn,
                                                                                std::int64_t shown_before);

// Screen-only tickets of open bills, not dismissed, that will not be shown or have failed at least once;
// by their tickets' sent_at, then insertion order.
std::expected<std::vector<std::string>, db::DbError> failed_screen_tickets(db::Connection& conn);

// At start-up: clears every screen-send claim and every print claim on tab_tickets, whatever their age.
// A store without ticket_screen_states is left alone.
std::expected<void, db::DbError> release_stale_claims(db::Connection& conn);

}  // namespace repo::kitchen_screen
