/*
 * Settles a bill's conflict mark in one of two ways, each inside one write transaction. Keeping
 * the bill dismisses the refused change and clears the mark. Sending again puts the refused
 * payload on the bill's present version, adds VOID tickets for dishes it did not cover, resends it
 * and closes the bill locally. The mark is first read through a reader, so sending again compares
 * it once more inside the write. Consuming the approval, printing and announcing wait until the
 * write has succeeded.
 */
#include "restaurant/resolve_conflict.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "db/audit.hpp"
#include "db/outbox.hpp"
#include "db/outbox_refusals.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tab_tickets.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "restaurant/ticket_json.hpp"
#include "restaurant/void_tab.hpp"

namespace shared_bills {

namespace resolve_conflict_parts {

using json = nlohmann::json;
using repo::restaurant::ConflictMark;

// The dishes the refused void already gave the kitchen VOID tickets for.
std::set<std::string> covered_lines(const json& payload) {
  // Parts of an unexpected shape are skipped, not treated as errors. A payload without a usable
  // void_tickets array gives an empty set, and then each sent dish gets a new VOID ticket.
  std::set<std::string> covered;
  if (!payload.is_object()) return covered;
  const auto tickets = payload.find("void_tickets");
  if (tickets == payload.end() || !tickets->is_array()) return covered;
  for (const json& ticket : *tickets) {
    if (!ticket.is_object()) continue;
    const auto lines = ticket.find("lines");
    if (lines == ticket.end() || !lines->is_array()) continue;
    for (const json& line : *lines) {
      if (!line.is_object()) continue;
      const auto uuid = line.find("line_uuid");
      if (uuid != line.end() && uuid->is_string()) covered.insert(uuid->get<std::string>());
    }
  }
  return covered;
}

std::expected<void, errors::PosError> keep_bill_in(db::Connection& conn, const auth::Session& session,
                                                   std::string_view sale_uuid, const ConflictMark& mark,
                                                   std::int64_t now) {
  VORLEK_TRY_VOID_AS(repo::outbox::dismiss(conn, mark.mutation_uuid), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::set_conflict(conn, sale_uuid, std::nullopt), errors::from_db);
  // The mark that held the kind has just been cleared, so the audit entry is where the kind of the
  // refused close is still recorded. The bill's status and version are left alone.
  db::AuditEntry entry = db::AuditEntry::make("tab.conflict_kept", session.staff_uuid, std::nullopt,
                                              std::string(sale_uuid), {{"kind", mark.kind}});
  entry.at = now;
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
  return {};
}

// What the caller has to finish after the commit: the approval to consume, empty when none was
// used, and the uuids of the newly made VOID tickets to print.
struct SentAgain {
  std::optional<auth::Approval> used_approval;
  std::vector<std::string> void_tickets;
};

// Runs wholly on the caller's write connection. The right and the state of the refusal are checked
// before the first write, and an error from a later step is returned to the write call, so the
// caller never goes on to print or consume the approval.
std::expected<SentAgain, errors::PosError> send_again_in(till::Till& till, db::Connection& conn,
                                                         const auth::Session& session, std::string_view sale_uuid,
                                                         const ConflictMark& mark,
                                                         const std::optional<auth::Approval>& approval,
                                                         std::int64_t now) {
  // Any kind other than left-unpaid is handled as a void.
  const bool voiding = mark.kind != restaurant_ops::kLeaveTabUnpaid.kind;
  // The lines as they stand now decide whether the right is needed: a dish sent meanwhile needs it.
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
  const bool any_sent = std::ranges::any_of(lines, [](const TabLine& line) { return line.sent_at.has_value(); });
  SentAgain sent;
  // Leaving a bill unpaid needs its right whatever the lines are. A void needs one just when a
  // line was sent: two unsent lines pass without a check, while one sent line among them asks for
  // PosSentLinesVoid.
  if (!voiding) {
    VORLEK_TRY(sent.used_approval,
               auth_ops::require_permission(till, session.permissions, Permission::PosTabsLeftUnpaid, approval));
  } else if (any_sent) {
    VORLEK_TRY(sent.used_approval,
               auth_ops::require_permission(till, session.permissions, Permission::PosSentLinesVoid, approval));
  }

  VORLEK_TRY_AS(const auto refused, repo::outbox::get(conn, mark.mutation_uuid), errors::from_db);
  if (!refused) return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
  // Settled meanwhile (kept by someone else): the refusal is no longer there to send again.
  VORLEK_TRY_AS(const auto now_state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::from_db);
  // The mark was read before this transaction began. If it was cleared or replaced since then,
  // going on would resend a change the bill no longer waits for.
  if (now_state.conflict_mutation_uuid != mark.mutation_uuid)
    return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
  VORLEK_TRY(repo::restaurant::Tab tab, restaurant_ops::load_open_tab(conn, sale_uuid));

  // A stored payload that is not an object is replaced by an empty one, so the fields below can be
  // set by key.
  json payload = refused->payload.is_object() ? refused->payload : json::object();
  // Read before the resend below, because the count of unsent changes could otherwise include this
  // very change. With confirmed version 7 and one other change unsent, the payload says 8.
  VORLEK_TRY(const std::int64_t version_before, tab_version_before(conn, sale_uuid));
  payload["tab_version_before"] = version_before;
  // With a manager's approval the manager is named as approver; otherwise the payload names the
  // acting staff member, while the audit entry leaves the approver empty.
  const std::optional<std::string> approver =
      sent.used_approval ? std::optional(sent.used_approval->manager_staff_uuid) : std::nullopt;
  payload["approved_by_user_uuid"] = approver.value_or(session.staff_uuid);
  const auto given = payload.find("reason");
  // A missing or non-text reason becomes an empty string, which then also goes to the kitchen
  // tickets, the bill and the audit entry.
  const std::string reason = given != payload.end() && given->is_string() ? given->get<std::string>() : "";

  std::vector<repo::restaurant::TabTicketRecord> tickets;
  if (voiding) {
    const std::set<std::string> covered = covered_lines(refused->payload);
    const std::optional<std::string> why = reason;
    for (const TabLine& line : lines) {
      // Say A and B were sent, C was not, and the refused void already listed A: B alone gets a
      // ticket here. A second ticket for A would tell the kitchen twice to stop the same dish.
      if (!restaurant_ops::is_dish(line) || !line.sent_at || covered.contains(line.uuid)) continue;
      // Asked for inside the loop, so a bill that needs no new ticket can still be closed when the
      // kitchen service is unavailable.
      VORLEK_TRY(restaurant_ops::KitchenTickets* const kitchen, restaurant_ops::kitchen_tickets(till));
      VORLEK_TRY(auto made,
                 kitchen->void_tickets_for_lines(conn, sale_uuid, line, lines, why, session.staff_uuid, now));
      std::ranges::move(made, std::back_inserter(tickets));
    }
  }
  if (!tickets.empty()) {
    const auto old = payload.find("void_tickets");
    // Earlier tickets stay in the list and the new ones follow, so the payload describes all VOID
    // tickets of this close and not just the latest.
    json listed = old != payload.end() && old->is_array() ? *old : json::array();
    for (const auto& ticket : tickets) listed.push_back(kitchen_ops::ticket_json(ticket));
    payload["void_tickets"] = std::move(listed);
  }

  // The refused entry is addressed by its old uuid and given a new one, so the second attempt is
  // told apart from the one that was refused.
  VORLEK_TRY_VOID_AS(repo::outbox::resend_with_payload(conn, mark.mutation_uuid, ids::new_uuid(), payload, now),
                     errors::from_db);
  for (const auto& ticket : tickets) sent.void_tickets.push_back(ticket.uuid);
  // Ties the new tickets to the entity of the refused change, whose payload now carries them.
  // Tickets from the first attempt are not touched.
  if (!tickets.empty())
    VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(conn, sent.void_tickets, refused->entity_uuid),
                       errors::from_db);

  tab.status =
      voiding ? std::string(restaurant_ops::kVoidTab.status) : std::string(restaurant_ops::kLeaveTabUnpaid.status);
  tab.closed_at = now;
  // The bill's own column is cut to kClosedReasonChars; the payload and the audit entry keep the
  // full text.
  tab.closed_reason = kitchen_ops::truncate_chars(reason, restaurant_ops::kClosedReasonChars);
  tab.tab_version += 1;
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
  // Cleared in the same transaction as the close, so a closed bill is not left offering the choice
  // again.
  VORLEK_TRY_VOID_AS(repo::restaurant::set_conflict(conn, sale_uuid, std::nullopt), errors::from_db);
  // The use is recorded with the close it allowed. The approval itself is consumed by the caller
  // after the commit.
  if (sent.used_approval) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *sent.used_approval, tab.sale_uuid));

  db::AuditEntry entry =
      db::AuditEntry::make(mark.kind, session.staff_uuid, approver, tab.sale_uuid,
                           {{"reason", reason}, {"receipt_number", tab.receipt_number}, {"after_conflict", true}});
  entry.at = now;
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
  return sent;
}

}  // namespace resolve_conflict_parts

std::expected<TabView, errors::PosError> resolve_tab_conflict(till::Till& till, const auth::Session& session,
                                                              std::string_view sale_uuid, ConflictChoice choice,
                                                              const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  VORLEK_TRY(
      const repo::restaurant::TabSharedState state,
      device->db.read([&](db::Connection& conn) -> std::expected<repo::restaurant::TabSharedState, errors::PosError> {
        VORLEK_TRY_AS(auto read, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::from_db);
        return read;
      }));

  // Both columns are needed to find the refused change. This also makes a repeated request
  // harmless: once the first has cleared the mark, the second just gets the view.
  if (!state.conflict_kind || !state.conflict_mutation_uuid) return restaurant_ops::tab(till, live, sale_uuid);
  const repo::restaurant::ConflictMark mark{*state.conflict_kind, *state.conflict_mutation_uuid};
  const std::int64_t now = time_util::now_ms();

  if (choice == ConflictChoice::KeepBill) {
    VORLEK_TRY_VOID(device->db.write(
        [&](db::Connection& conn) { return resolve_conflict_parts::keep_bill_in(conn, live, sale_uuid, mark, now); }));
  } else {
    VORLEK_TRY(const resolve_conflict_parts::SentAgain sent, device->db.write([&](db::Connection& conn) {
      return resolve_conflict_parts::send_again_in(till, conn, live, sale_uuid, mark, approval, now);
    }));
    // Placed after the write, so a close that failed does not use up the manager's approval.
    if (sent.used_approval) auth_ops::consume_approval(till, std::span(&*sent.used_approval, 1));
    // The bill is already closed here, so an unavailable kitchen service is passed over and does
    // not turn the answer into an error.
    if (auto kitchen = restaurant_ops::kitchen_tickets(till)) (*kitchen)->print_and_send(till, sent.void_tickets);
  }
  restaurant_ops::announce_tabs_changed(till);
  return restaurant_ops::tab(till, live, sale_uuid);
}

}  // namespace shared_bills
