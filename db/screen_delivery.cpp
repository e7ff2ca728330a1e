/*
 * Keeps the delivery state of each kitchen ticket in ticket_screen_states and moves it along with
 * single UPDATE statements whose WHERE clauses act as the guards. A ticket is queued as waiting,
 * listed when due, claimed by a sender, and then either recorded with an outcome or rescheduled,
 * both of which free the claim. Times come from the caller; nothing here reads the clock. The
 * queries that report on deliveries join the tickets, their bills and the kitchen's own ticket
 * states, and the choice of inner or left join decides what a missing partner row means.
 */
#include "db/screen_delivery.hpp"

#include <utility>

#include "db/changed_rows.hpp"
#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::kitchen_screen {

namespace {

// A claim exactly 60000 ms old is still live: a stale one has claimed_at < now - 60000.
constexpr std::string_view SELECT_BY_TICKET =
    "SELECT ticket_uuid, output, state, attempts, last_error, next_attempt_at, shown_at, claim, claimed_at, "
    "sent_place, sent_sale_uuid, sent_closed, updated_at FROM ticket_screen_states WHERE ticket_uuid = ?1";
// The columns must stay in the same order as in SELECT_BY_TICKET, since both go through
// ticket_screen_state_from_row, which reads by position. Rows that record_sent_place has not
// filled in are left out.
constexpr std::string_view SELECT_SENT_SINCE =
    "SELECT s.ticket_uuid, s.output, s.state, s.attempts, s.last_error, s.next_attempt_at, s.shown_at, s.claim, "
    "s.claimed_at, s.sent_place, s.sent_sale_uuid, s.sent_closed, s.updated_at "
    "FROM ticket_screen_states s JOIN tab_tickets t ON t.uuid = s.ticket_uuid "
    "WHERE s.sent_sale_uuid IS NOT NULL AND t.sent_at >= ?1";
// The claim test must match the one in claim_screen_send, or tickets would be listed that cannot
// be claimed. With now 100000, a claim from 40000 still holds the row and one from 39999 does not.
// A row with no next_attempt_at is not listed, even while waiting.
constexpr std::string_view SELECT_DUE =
    "SELECT s.ticket_uuid FROM ticket_screen_states s JOIN tab_tickets t ON t.uuid = s.ticket_uuid "
    "WHERE s.state = 'waiting' AND s.next_attempt_at IS NOT NULL AND s.next_attempt_at <= ?1 "
    "AND (s.claim IS NULL OR s.claimed_at < ?1 - 60000) ORDER BY t.sent_at, t.rowid";
// The left join keeps shown tickets that have no kitchen state yet, and these count as open. The
// states not_shown and printed_instead do not count.
constexpr std::string_view COUNT_OPEN =
    "SELECT COUNT(*) FROM ticket_screen_states s LEFT JOIN kitchen_ticket_states k ON k.ticket_uuid = s.ticket_uuid "
    "WHERE s.updated_at >= ?1 AND (s.state = 'waiting' OR (s.state = 'shown' AND (k.ticket_uuid IS NULL "
    "OR (k.bumped_at IS NULL AND k.sale_closed_at IS NULL))))";
// The state is tested as well as shown_at, because shown_at survives a later change to another
// state. A ticket with output "both" is left out, and so is one shown exactly at the given time.
constexpr std::string_view SELECT_UNCONFIRMED =
    "SELECT s.ticket_uuid FROM ticket_screen_states s LEFT JOIN kitchen_ticket_states k "
    "ON k.ticket_uuid = s.ticket_uuid WHERE s.state = 'shown' AND s.output = 'screen' AND s.shown_at IS NOT NULL "
    "AND s.shown_at < ?1 AND (k.ticket_uuid IS NULL OR k.delivered_at IS NULL)";
// A waiting row counts as failed only once attempts is above 0, so a freshly queued ticket is
// absent, and one reset by retry_screen_send drops out until its next failed attempt.
constexpr std::string_view SELECT_FAILED =
    "SELECT s.ticket_uuid FROM ticket_screen_states s JOIN tab_tickets t ON t.uuid = s.ticket_uuid "
    "JOIN tabs b ON b.sale_uuid = t.sale_uuid WHERE s.output = 'screen' AND t.dismissed_at IS NULL "
    "AND b.status = 'open' AND (s.state = 'not_shown' OR (s.state = 'waiting' AND s.attempts > 0)) "
    "ORDER BY t.sent_at, t.rowid";

std::expected<std::string, db::DbError> first_text(const db::Statement& stmt) {
  return db::read_column<std::string>(stmt, 0);
}

std::expected<std::int64_t, db::DbError> first_integer(const db::Statement& stmt) {
  return db::read_column<std::int64_t>(stmt, 0);
}

}  // namespace

// Reads by position, and the struct below is also filled by position. Neighbours such as
// next_attempt_at and shown_at share a type, so swapping them would still compile: the SELECT
// lists, the type list, the names and the struct's fields must change together.
std::expected<TicketScreenState, db::DbError> ticket_screen_state_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using Int = std::int64_t;
  using MaybeInt = std::optional<std::int64_t>;
  auto row = db::read_row<Text, Text, Text, Int, MaybeText, MaybeInt, MaybeInt, MaybeText, MaybeInt, MaybeText,
                          MaybeText, Int, Int>(stmt);
  if (!row) return std::unexpected(row.error());
  // The names refer into the local row, so the moves below take its strings without copying them.
  auto& [ticket_uuid, output, state, attempts, last_error, next_attempt_at, shown_at, claim, claimed_at, sent_place,
         sent_sale_uuid, sent_closed, updated_at] = *row;
  return TicketScreenState{std::move(ticket_uuid), std::move(output),     std::move(state),
                           attempts,               std::move(last_error), next_attempt_at,
                           shown_at,               std::move(claim),      claimed_at,
                           std::move(sent_place),  std::move(sent_sale_uuid), sent_closed != 0,
                           updated_at};
}

// Queuing a ticket again reports success without restarting its delivery or resetting its
// attempts. The one bound time fills both next_attempt_at and updated_at.
std::expected<void, db::DbError> queue_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                              std::string_view output, std::int64_t now) {
  return conn.run(
      "INSERT INTO ticket_screen_states (ticket_uuid, output, state, attempts, next_attempt_at, updated_at) "
      "VALUES (?1, ?2, 'waiting', 0, ?3, ?3) ON CONFLICT (ticket_uuid) DO NOTHING",
      ticket_uuid, output, now);
}

std::expected<std::optional<TicketScreenState>, db::DbError> screen_state(db::Connection& conn,
                                                                          std::string_view ticket_uuid) {
  return repo::query_one_row(conn, SELECT_BY_TICKET, ticket_screen_state_from_row, ticket_uuid);
}

// Test and write are one statement, so of two senders only one sees its row changed. The due time
// is not tested here, so a ticket can be claimed before it is due. A sender calling again under
// its own live claim gets false.
std::expected<bool, db::DbError> claim_screen_send(db::Connection& conn, std::string_view ticket_uuid,
                                                   std::string_view claim, std::int64_t now) {
  return db::one_row_changed(conn.execute(
      "UPDATE ticket_screen_states SET claim = ?2, claimed_at = ?3 WHERE ticket_uuid = ?1 AND state = 'waiting' "
      "AND (claim IS NULL OR claimed_at < ?3 - 60000)",
      ticket_uuid, claim, now));
}

std::expected<std::vector<std::string>, db::DbError> due_screen_sends(db::Connection& conn, std::int64_t now) {
  return repo::query_rows(conn, SELECT_DUE, first_text, now);
}

std::expected<void, db::DbError> record_screen_attempt(db::Connection& conn, std::string_view ticket_uuid,
                                                       std::string_view state,
                                                       std::optional<std::string_view> last_error,
                                                       std::optional<std::int64_t> next_attempt_at,
                                                       std::int64_t now) {
  // An outcome other than "shown" keeps the earlier shown_at. For a failure to be tried again, the
  // state must be "waiting" and next_attempt_at present; otherwise due_screen_sends passes the row
  // over.
  return conn.run(
      "UPDATE ticket_screen_states SET attempts = attempts + 1, state = ?2, last_error = ?3, next_attempt_at = ?4, "
      "shown_at = CASE WHEN ?2 = 'shown' THEN ?5 ELSE shown_at END, claim = NULL, claimed_at = NULL, "
      "updated_at = ?5 WHERE ticket_uuid = ?1",
      ticket_uuid, state, last_error, next_attempt_at, now);
}

std::expected<bool, db::DbError> mark_printed_instead(db::Connection& conn, std::string_view ticket_uuid,
                                                      std::string_view error, std::int64_t now) {
  // The state guard makes this a one-time step: a second call finds "printed_instead" and returns
  // false. The change also takes the ticket out of the unconfirmed and open queries.
  return db::one_row_changed(conn.execute(
      "UPDATE ticket_screen_states SET state = 'printed_instead', last_error = ?2, updated_at = ?3 "
      "WHERE ticket_uuid = ?1 AND state = 'shown'",
      ticket_uuid, error, now));
}

std::expected<void, db::DbError> reschedule_screen_send(db::Connection& conn, std::string_view ticket_uuid,
                                                        std::int64_t next_attempt_at, std::int64_t now) {
  // Leaves attempts, state and last_error alone, so putting a send off does not count as a
  // failure.
  return conn.run(
      "UPDATE ticket_screen_states SET next_attempt_at = ?2, claim = NULL, claimed_at = NULL, updated_at = ?3 "
      "WHERE ticket_uuid = ?1",
      ticket_uuid, next_attempt_at, now);
}

std::expected<bool, db::DbError> retry_screen_send(db::Connection& conn, std::string_view ticket_uuid,
                                                   std::int64_t now) {
  // Clears the claim whatever its age, so the next claim_screen_send can succeed at once. Tickets
  // already shown or printed instead are refused, which keeps them from being queued for sending
  // again.
  return db::one_row_changed(conn.execute(
      "UPDATE ticket_screen_states SET state = 'waiting', attempts = 0, last_error = NULL, next_attempt_at = ?2, "
      "claim = NULL, claimed_at = NULL, updated_at = ?2 WHERE ticket_uuid = ?1 AND state IN ('waiting', 'not_shown')",
      ticket_uuid, now));
}

std::expected<void, db::DbError> record_sent_place(db::Connection& conn, std::string_view ticket_uuid,
                                                   std::string_view place, std::string_view sale_uuid, bool closed) {
  return conn.run(
      "UPDATE ticket_screen_states SET sent_place = ?2, sent_sale_uuid = ?3, sent_closed = ?4 WHERE ticket_uuid = ?1",
      ticket_uuid, place, sale_uuid, closed);
}

std::expected<std::vector<TicketScreenState>, db::DbError> screen_states_sent_since(db::Connection& conn,
                                                                                   std::int64_t since) {
  return repo::query_rows(conn, SELECT_SENT_SINCE, ticket_screen_state_from_row, since);
}

std::expected<bool, db::DbError> has_open_screen_tickets(db::Connection& conn, std::int64_t since) {
  auto count = repo::query_one_row(conn, COUNT_OPEN, first_integer, since);
  if (!count) return std::unexpected(count.error());
  // COUNT(*) without grouping yields one row even when nothing matches; the fallback only covers
  // the optional result.
  return count->value_or(0) > 0;
}

std::expected<std::vector<std::string>, db::DbError> unconfirmed_screen_tickets(db::Connection& conn,
                                                                                std::int64_t shown_before) {
  return repo::query_rows(conn, SELECT_UNCONFIRMED, first_text, shown_before);
}

std::expected<std::vector<std::string>, db::DbError> failed_screen_tickets(db::Connection& conn) {
  return repo::query_rows(conn, SELECT_FAILED, first_text);
}

// Clearing claims of any age suits a moment when no sender is at work: a claim left by an ended
// process would otherwise block its ticket until it is over 60000 ms old.
std::expected<void, db::DbError> release_stale_claims(db::Connection& conn) {
  auto tables = repo::query_one_row(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                    first_integer, std::string_view("ticket_screen_states"));
  if (!tables) return std::unexpected(tables.error());
  // An UPDATE naming a table that does not exist is an error in SQLite, hence the look into
  // sqlite_master first. Returning here also leaves the print claims untouched.
  if (tables->value_or(0) < 1) return {};
  if (auto r = conn.run("UPDATE ticket_screen_states SET claim = NULL, claimed_at = NULL WHERE claim IS NOT NULL");
      !r)
    return r;
  return conn.run("UPDATE tab_tickets SET print_claim = NULL, print_claimed_at = NULL WHERE print_claim IS NOT NULL");
}

}  // namespace repo::kitchen_screen
