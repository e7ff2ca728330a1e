/*
 * Carries out three actions on a stored kitchen ticket: printing it again as a new ticket, sending
 * it again, and dismissing it. Each action commits its database writes first and only then prints,
 * hands the ticket to the screens or announces changed bills. A reprint or a retry ends by reading
 * the ticket back from the store, so its answer is built from the stored row and not from values
 * held in memory. The public functions come in pairs that share one inner function and differ in
 * where the time comes from.
 */
#include "kitchen/ticket_actions.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "db/screen_delivery.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "kitchen/create_ticket.hpp"
#include "kitchen/kitchen_send.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/ticket_form.hpp"
#include "records/permission.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/ticket_json.hpp"

namespace kitchen_ops {

namespace {

using repo::restaurant::TabTicketRecord;

// Distance between a manual retry and the next attempt it stores. The retry prints by itself right
// after that write, so the stored time lies behind its own print.
constexpr std::int64_t kRetryPrintDelayMs = 5000;

// Prints at the operation's moment when a test fixed it, else at the printer's own.
struct PrintClock {
  // Empty means print_ticket is called without a time.
  std::optional<std::int64_t> fixed;
  void print(till::Till& till, std::string_view ticket_uuid) const {
    if (fixed) {
      print_ticket(till, ticket_uuid, *fixed);
    } else {
      print_ticket(till, ticket_uuid);
    }
  }
};

errors::PosError ticket_not_found() { return errors::PosError(errors::kinds::TicketNotFound{}); }

// Turns a missing row into ticket_not_found, so callers get either a record or an error. Inside a
// write this ends the callback before the steps that follow.
std::expected<TabTicketRecord, errors::PosError> load_ticket(db::Connection& conn, std::string_view ticket_uuid) {
  VORLEK_TRY_AS(std::optional<TabTicketRecord> ticket, repo::restaurant::tab_ticket(conn, ticket_uuid),
                errors::from_db);
  if (!ticket) return std::unexpected(ticket_not_found());
  return std::move(*ticket);
}

// The stored ticket read back after the commit, as the screens show it.
std::expected<TabTicket, errors::PosError> shown_ticket(till::OpenTill& device, std::string_view ticket_uuid) {
  return device.db.read([&](db::Connection& conn) -> std::expected<TabTicket, errors::PosError> {
    VORLEK_TRY(const TabTicketRecord ticket, load_ticket(conn, ticket_uuid));
    return render_ticket(conn, ticket);
  });
}

// The write yields just the uuid of the new ticket; printing, the screens and the answer all work
// from that uuid. The source ticket is read but not changed here.
std::expected<TabTicket, errors::PosError> reprint(till::Till& till, const auth::Session& session,
                                                   std::string_view ticket_uuid, std::int64_t now_ms,
                                                   PrintClock clock) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  // The session returned by the check, not the one passed in, names the staff member in the writes
  // below.
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  VORLEK_TRY(const std::string made, device->db.write([&](db::Connection& conn)
                                                          -> std::expected<std::string, errors::PosError> {
    VORLEK_TRY(const TabTicketRecord source, load_ticket(conn, ticket_uuid));
    // Refused before the first write, so nothing of a VOID reprint is stored.
    if (source.kind == "void") return std::unexpected(errors::PosError(errors::kinds::VoidNotReprinted{}));
    VORLEK_TRY_AS(std::optional<repo::restaurant::Tab> tab, repo::restaurant::tab(conn, source.sale_uuid),
                  errors::from_db);
    // A missing bill row ends the reprint. A bill that exists but is no longer open passes, and
    // the status check further down decides what is recorded for it.
    if (!tab) return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
    // A ticket without a station name searches with an empty one. When no station results, the
    // answer is the same ticket_not_found as for an unknown uuid.
    VORLEK_TRY(const std::optional<repo::restaurant::KitchenStation> station,
               ticket_station(conn, source.station_uuid, source.station_name.value_or("")));
    if (!station) return std::unexpected(ticket_not_found());

    // Course, lines and void reason are copied from the source, and its uuid is passed along as
    // the link between the two. The time and the staff member are those of the reprint.
    VORLEK_TRY(TabTicketRecord ticket, create_ticket(conn, source.sale_uuid, "reprint", *station, source.course,
                                                     source.lines, live.staff_uuid, now_ms, source.uuid,
                                                     source.void_reason));
    // For a bill in another status the new ticket is still stored and printed, but no change is
    // recorded on the bill.
    if (tab->status == "open") {
      nlohmann::json shown = ticket_json(ticket);
      // The change carries the uuid of the source ticket in place of the kind.
      shown.erase("kind");
      shown["reprint_of_ticket_uuid"] = source.uuid;
      VORLEK_TRY(const std::string entity,
                 restaurant_ops::record_tab_change(conn, *tab, "tab.ticket_reprinted", live.staff_uuid,
                                                   nlohmann::json{{"ticket", std::move(shown)}}));
      // Ties the new ticket to the change just recorded. It shares the transaction with both, so a
      // failure here drops the ticket and the change together.
      VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(conn, {ticket.uuid}, entity), errors::from_db);
    }
    return ticket.uuid;
  }));

  // Must stay after the commit: the new ticket is looked up by uuid from here on.
  clock.print(till, made);
  kitchen_screen::spawn_kitchen_send(till, {made});
  restaurant_ops::announce_tabs_changed(till);
  return shown_ticket(*device, made);
}

// Tries the screen queue first. When that changes nothing, a second transaction prepares the
// ticket for paper and the print follows at once.
std::expected<TabTicket, errors::PosError> retry(till::Till& till, std::string_view ticket_uuid, std::int64_t now_ms,
                                                 PrintClock clock) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const bool to_screen, device->db.write([&](db::Connection& conn) -> std::expected<bool, errors::PosError> {
    // The result says whether the ticket went back into the queue and so picks the path: true
    // sends it to the screen without printing here, false goes on to the print.
    VORLEK_TRY_AS(const bool changed, repo::kitchen_screen::retry_screen_send(conn, ticket_uuid, now_ms),
                  errors::from_db);
    return changed;
  }));
  if (to_screen) {
    kitchen_screen::spawn_kitchen_send(till, {std::string(ticket_uuid)});
    restaurant_ops::announce_tabs_changed(till);
    return shown_ticket(*device, ticket_uuid);
  }

  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // An unknown uuid ends here with ticket_not_found, before the print fields are touched.
    VORLEK_TRY(const TabTicketRecord ticket, load_ticket(conn, ticket_uuid));
    VORLEK_TRY_VOID_AS(repo::restaurant::clear_print_failure(conn, ticket_uuid), errors::from_db);
    // A ticket without print data (screen only, or another till prints it) is never due here.
    if (ticket.payload) {
      // A retry at 100000 stores 105000 as the next attempt, while the print below runs right
      // away.
      VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_next_attempt(conn, ticket_uuid, now_ms + kRetryPrintDelayMs),
                         errors::from_db);
    }
    return {};
  }));
  clock.print(till, ticket_uuid);
  restaurant_ops::announce_tabs_changed(till);
  return shown_ticket(*device, ticket_uuid);
}

// Permission is settled before the write starts, so a refused dismissal leaves the ticket as it
// was. An approval is recorded with the dismissal and consumed after it.
std::expected<void, errors::PosError> dismiss(till::Till& till, const auth::Session& session,
                                              std::string_view ticket_uuid,
                                              const std::optional<auth::Approval>& approval, std::int64_t now_ms) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  // Holds an approval when one was used to pass the check; otherwise it is empty and both approval
  // steps below are skipped.
  VORLEK_TRY(const std::optional<auth::Approval> used,
             auth_ops::require_permission(till, live.permissions, Permission::PosSentLinesVoid, approval));
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY(const TabTicketRecord ticket, load_ticket(conn, ticket_uuid));
    VORLEK_TRY_VOID_AS(repo::restaurant::dismiss_ticket(conn, ticket_uuid, now_ms), errors::from_db);
    // The record was read before the dismissal was written, so it does not show the new state; the
    // flag and the time are passed beside it.
    VORLEK_TRY_VOID(queue_ticket_update(conn, ticket, live.staff_uuid, true, now_ms));
    // In the same transaction as the dismissal, so neither is stored without the other.
    if (used) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *used, ticket_uuid));
    return {};
  }));
  // Waits for the commit, because a failed write returns earlier and the approval is then not
  // consumed here.
  if (used) auth_ops::consume_approval(till, std::span(&*used, 1));
  restaurant_ops::announce_tabs_changed(till);
  return {};
}

}  // namespace

std::expected<TabTicket, errors::PosError> reprint_ticket(till::Till& till, const auth::Session& session,
                                                          std::string_view ticket_uuid) {
  // The writes take the time read here, while the empty clock leaves the print to its own time.
  return reprint(till, session, ticket_uuid, time_util::now_ms(), PrintClock{});
}

std::expected<TabTicket, errors::PosError> reprint_ticket(till::Till& till, const auth::Session& session,
                                                          std::string_view ticket_uuid, std::int64_t now_ms) {
  // One moment serves both the writes and the print, which keeps results repeatable.
  return reprint(till, session, ticket_uuid, now_ms, PrintClock{now_ms});
}

std::expected<TabTicket, errors::PosError> retry_ticket(till::Till& till, std::string_view ticket_uuid) {
  return retry(till, ticket_uuid, time_util::now_ms(), PrintClock{});
}

std::expected<TabTicket, errors::PosError> retry_ticket(till::Till& till, std::string_view ticket_uuid,
                                                        std::int64_t now_ms) {
  return retry(till, ticket_uuid, now_ms, PrintClock{now_ms});
}

std::expected<void, errors::PosError> dismiss_ticket(till::Till& till, const auth::Session& session,
                                                     std::string_view ticket_uuid,
                                                     const std::optional<auth::Approval>& approval) {
  return dismiss(till, session, ticket_uuid, approval, time_util::now_ms());
}

std::expected<void, errors::PosError> dismiss_ticket(till::Till& till, const auth::Session& session,
                                                     std::string_view ticket_uuid,
                                                     const std::optional<auth::Approval>& approval,
                                                     std::int64_t now_ms) {
  return dismiss(till, session, ticket_uuid, approval, now_ms);
}

}  // namespace kitchen_ops
