/*
 * Closes an open bill without a sale, with one routine serving both the void and the left-unpaid
 * case as a TabClose describes them. Inside one write transaction it reads the lines, checks
 * permission and reason, changes the bill and stores the change, the approval use and the audit
 * entry. What must happen outside the database is handed back in a ClosedTab: the spent approval
 * is dropped, tickets are printed and the tills are told only after the write has succeeded.
 */
#include "restaurant/void_tab.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "db/audit.hpp"
#include "db/reservations.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_tickets.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "restaurant/ticket_json.hpp"

namespace restaurant_ops {

namespace void_tab_parts {

// Carries results out of the transaction. The approval stays empty when no permission check ran or
// the check returned none, and the ticket list stays empty unless a void made tickets.
struct ClosedTab {
  std::optional<auth::Approval> used_approval;
  std::vector<std::string> void_tickets;
};

std::expected<ClosedTab, errors::PosError> close_tab_in(till::Till& till, db::Connection& conn,
                                                        const auth::Session& session, std::string_view sale_uuid,
                                                        std::string_view reason,
                                                        const std::optional<auth::Approval>& approval,
                                                        const TabClose& how, std::int64_t now) {
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
  const bool any_sent = std::ranges::any_of(lines, [](const TabLine& line) { return line.sent_at.has_value(); });
  ClosedTab closed;
  // With only_when_sent set, a bill of three unsent dishes can be closed without the right, while
  // one sent line is enough to require it. Without the flag the right is checked even on an empty
  // bill.
  if (!how.only_when_sent || any_sent) {
    VORLEK_TRY(closed.used_approval, auth_ops::require_permission(till, session.permissions, how.permission, approval));
  }

  // Trimming comes before the test, so a reason made up of blanks is refused like an empty one.
  const std::string trimmed(utf8::trim(reason));
  if (trimmed.empty()) return std::unexpected(errors::PosError(errors::kinds::VoidReasonNeeded{}));
  const std::string kept = kitchen_ops::truncate_chars(trimmed, kClosedReasonChars);

  VORLEK_TRY(repo::restaurant::Tab tab, load_open_tab(conn, sale_uuid));

  std::vector<repo::restaurant::TabTicketRecord> tickets;
  // Leaving unpaid skips this block, so it makes no VOID tickets and leaves the reservation's
  // package lines as they are.
  if (how.kind == kVoidTab.kind) {
    const std::optional<std::string> why = trimmed;
    for (const TabLine& line : lines) {
      if (!is_dish(line) || !line.sent_at) continue;
      // Looked up only once a sent dish is found, so a bill with nothing in the kitchen can be
      // voided even if the lookup would fail. When a sent dish exists, that failure stops the
      // close.
      VORLEK_TRY(KitchenTickets* const kitchen, kitchen_tickets(till));
      VORLEK_TRY(auto made,
                 kitchen->void_tickets_for_lines(conn, tab.sale_uuid, line, lines, why, session.staff_uuid, now));
      std::ranges::move(made, std::back_inserter(tickets));
    }
    VORLEK_TRY_VOID_AS(repo::reservations::clear_package_sale_for(conn, tab.sale_uuid), errors::from_db);
  }

  tab.status = std::string(how.status);
  tab.closed_at = now;
  tab.closed_reason = kept;

  const std::optional<std::string> approver =
      closed.used_approval ? std::optional(closed.used_approval->manager_staff_uuid) : std::nullopt;
  // Without an approval the payload names the staff member closing the bill as approver, whereas
  // the audit entry below gets an empty approver.
  nlohmann::json payload = {{"reason", kept}, {"approved_by_user_uuid", approver.value_or(session.staff_uuid)}};
  if (!tickets.empty()) {
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& ticket : tickets) listed.push_back(kitchen_ops::ticket_json(ticket));
    payload["void_tickets"] = std::move(listed);
  }
  // Comes after the tickets are made, because the payload lists them, and before they are marked,
  // because marking needs the entity returned here.
  VORLEK_TRY(const std::string entity, record_tab_change(conn, tab, how.kind, session.staff_uuid, std::move(payload)));

  for (const auto& ticket : tickets) closed.void_tickets.push_back(ticket.uuid);
  if (!tickets.empty())
    VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(conn, closed.void_tickets, entity), errors::from_db);
  if (closed.used_approval) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *closed.used_approval, tab.sale_uuid));

  db::AuditEntry entry = db::AuditEntry::make(std::string(how.kind), session.staff_uuid, approver, tab.sale_uuid,
                                              {{"reason", trimmed}, {"receipt_number", tab.receipt_number}});
  entry.at = now;
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
  return closed;
}

}  // namespace void_tab_parts

using namespace void_tab_parts;

std::expected<void, errors::PosError> close_tab(till::Till& till, const auth::Session& session,
                                                std::string_view sale_uuid, std::string_view reason,
                                                const std::optional<auth::Approval>& approval, const TabClose& how) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  // The session returned by this check, not the one passed in, supplies the permissions and staff
  // uuid used below.
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  const std::int64_t now = time_util::now_ms();
  VORLEK_TRY(const ClosedTab closed, device->db.write([&](db::Connection& conn) {
    return close_tab_in(till, conn, live, sale_uuid, reason, approval, how, now);
  }));
  // Waits for the write to succeed; a refused close returns before this and leaves the till's
  // approval in place.
  if (closed.used_approval) auth_ops::consume_approval(till, std::span(&*closed.used_approval, 1));
  // The bill is already closed here, so a failed kitchen lookup only skips printing and is not
  // reported to the caller.
  if (auto kitchen = kitchen_tickets(till)) (*kitchen)->print_and_send(till, closed.void_tickets);
  announce_tabs_changed(till);
  return {};
}

std::expected<void, errors::PosError> void_tab(till::Till& till, const auth::Session& session,
                                               std::string_view sale_uuid, std::string_view reason,
                                               const std::optional<auth::Approval>& approval) {
  return close_tab(till, session, sale_uuid, reason, approval, kVoidTab);
}

std::expected<void, errors::PosError> leave_tab_unpaid(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::string_view reason,
                                                       const std::optional<auth::Approval>& approval) {
  return close_tab(till, session, sale_uuid, reason, approval, kLeaveTabUnpaid);
}

}  // namespace restaurant_ops
