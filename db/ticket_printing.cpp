/*
 * Puts the conditions of each print step into the UPDATE itself, so checking and changing a ticket
 * are one statement. Print data has to be stored before a ticket can be claimed, and a set
 * printed_at closes the ticket to all three writes. Claiming and marking report whether a row
 * changed; storing print data does not.
 */
#include "db/ticket_printing.hpp"

#include "db/changed_rows.hpp"

namespace repo::kitchen_screen {

// A stale claim is overwritten: one taken at 100000 can be replaced from 160001 on. Claim values
// are not compared, so a caller's own live claim refuses it too.
std::expected<bool, db::DbError> claim_ticket_print(db::Connection& conn, std::string_view ticket_uuid,
                                                    std::string_view claim, std::int64_t now) {
  // A claim of exactly 60000 ms is still live.
  return db::one_row_changed(conn.execute(
      "UPDATE tab_tickets SET print_claim = ?2, print_claimed_at = ?3 WHERE uuid = ?1 AND printed_at IS NULL "
      "AND dismissed_at IS NULL AND payload IS NOT NULL AND (print_claim IS NULL OR print_claimed_at < ?3 - 60000)",
      ticket_uuid, claim, now));
}

std::expected<void, db::DbError> set_ticket_payload(db::Connection& conn, std::string_view ticket_uuid,
                                                    const std::vector<std::uint8_t>& payload,
                                                    std::int64_t next_attempt_at) {
  return conn.run("UPDATE tab_tickets SET payload = ?2, next_attempt_at = ?3 WHERE uuid = ?1 AND printed_at IS NULL",
                  ticket_uuid, db::Blob{payload}, next_attempt_at);
}

std::expected<bool, db::DbError> mark_ticket_printed(db::Connection& conn, std::string_view ticket_uuid,
                                                     std::int64_t printed_at) {
  return db::one_row_changed(conn.execute(
      "UPDATE tab_tickets SET printed_at = ?2 WHERE uuid = ?1 AND printed_at IS NULL", ticket_uuid, printed_at));
}

}  // namespace repo::kitchen_screen
