/*
 * Takes one line off an open bill together with its options and the deposits that hang on them. A
 * line already sent to the kitchen also needs a reason, a permission or approval, void tickets and
 * an audit entry; an unsent line skips all of these. The database work runs in one transaction,
 * and take_line_off hands back the ticket uuids and the approval it used. The caller acts on them
 * after the write has succeeded: it consumes the approval, prints the tickets and announces the
 * change.
 */
#include "restaurant/take_off_line.hpp"

#include <algorithm>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "db/audit.hpp"
#include "db/tab_lines.hpp"
#include "records/permission.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "restaurant/bill_birthday.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "restaurant/ticket_json.hpp"

namespace restaurant_ops {

namespace {

using json = nlohmann::json;

json reason_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Trimmed at both ends; blank is none. Reasons are kept whole.
std::optional<std::string> trimmed_reason(const std::optional<std::string>& reason) {
  // Whitespace alone counts as no reason, so it cannot satisfy the check for a sent line.
  if (!reason) return std::nullopt;
  std::string text(utf8::trim(*reason));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::expected<LineTakenOff, errors::PosError> take_line_off(till::Till& till, db::Connection& transaction,
                                                            const auth::Session& session, repo::restaurant::Tab& tab,
                                                            const std::vector<TabLine>& lines,
                                                            std::string_view line_uuid,
                                                            const std::optional<std::string>& reason,
                                                            const std::optional<auth::Approval>& approval,
                                                            std::int64_t now_ms) {
  const auto found = std::ranges::find(lines, line_uuid, &TabLine::uuid);
  // A deposit cannot be taken off by itself; it leaves with the line it belongs to. It gets the
  // same error as an unknown uuid.
  if (found == lines.end() || found->deposit_for_line_uuid) {
    return std::unexpected(errors::PosError(errors::kinds::LineNotOnTab{}));
  }
  const TabLine line = *found;
  const bool sent = line.sent_at.has_value();
  const std::optional<std::string> why = trimmed_reason(reason);

  std::optional<auth::Approval> used;
  if (sent) {
    // The missing reason is reported before the permission is looked at, so no approval is asked
    // for in vain.
    if (!why) return std::unexpected(errors::PosError(errors::kinds::VoidReasonNeeded{}));
    VORLEK_TRY(used, auth_ops::require_permission(till, session.permissions, Permission::PosSentLinesVoid, approval));
  }

  std::vector<std::string> options;
  for (const TabLine& other : lines) {
    // A line without a parent holds an empty optional, which never equals a uuid.
    if (other.parent_line_uuid == line.uuid) options.push_back(other.uuid);
  }
  // Covers deposits of the line and of its options, so the options must be collected first. The
  // pointers refer into the caller's list, which must stay unchanged until the function ends.
  std::vector<const TabLine*> deposits;
  for (const TabLine& other : lines) {
    if (other.deposit_for_line_uuid &&
        (*other.deposit_for_line_uuid == line.uuid || std::ranges::find(options, *other.deposit_for_line_uuid) != options.end())) {
      deposits.push_back(&other);
    }
  }

  std::vector<repo::restaurant::TabTicketRecord> tickets;
  if (sent) {
    VORLEK_TRY(KitchenTickets* const kitchen, kitchen_tickets(till));
    VORLEK_TRY(tickets, kitchen->void_tickets_for_lines(transaction, tab.sale_uuid, line, lines, why,
                                                        session.staff_uuid, now_ms));
  }

  // Everything goes in one delete. A dish with two options and one deposit removes four lines.
  std::vector<std::string> gone{line.uuid};
  gone.insert(gone.end(), options.begin(), options.end());
  for (const TabLine* deposit : deposits) gone.push_back(deposit->uuid);
  VORLEK_TRY_VOID_AS(repo::restaurant::delete_tab_line(transaction, gone), errors::from_db);

  const json approver = used ? json(used->manager_staff_uuid) : json(nullptr);
  json payload = {{"line_uuid", line.uuid},
                  {"reason", reason_or_null(why)},
                  {"voided_by_user_uuid", session.staff_uuid},
                  {"approved_by_user_uuid", approver},
                  {"void_ticket", tickets.empty() ? json(nullptr) : kitchen_ops::ticket_json(tickets.front())}};
  VORLEK_TRY(const std::string entity,
             record_tab_change(transaction, tab, "tab.line_voided", session.staff_uuid, std::move(payload)));
  // Empties the ticket records, so it must come after the payload has read the first of them.
  std::vector<std::string> ticket_uuids = void_ticket_uuids(std::move(tickets));
  if (!ticket_uuids.empty()) {
    // Ties the void tickets to the change just recorded, using the entity it returned.
    VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(transaction, ticket_uuids, entity), errors::from_db);
  }
  // Each deposit gets a change of its own, without a ticket, while options get none. The dish with
  // two options and one deposit therefore records two changes.
  for (const TabLine* deposit : deposits) {
    json deposit_payload = {{"line_uuid", deposit->uuid},
                            {"reason", reason_or_null(why)},
                            {"voided_by_user_uuid", session.staff_uuid},
                            {"approved_by_user_uuid", approver}};
    VORLEK_TRY_VOID(
        record_tab_change(transaction, tab, "tab.line_voided", session.staff_uuid, std::move(deposit_payload)));
  }

  if (used) VORLEK_TRY_VOID(auth_ops::record_approval_use(transaction, *used, line.uuid));
  if (sent) {
    const auto entry = db::AuditEntry::make(
        "tab.sent_line_voided", session.staff_uuid,
        used ? std::optional<std::string>(used->manager_staff_uuid) : std::nullopt, line.uuid,
        json{{"sale_uuid", tab.sale_uuid}, {"name", line.name}, {"reason", reason_or_null(why)}});
    VORLEK_TRY_VOID_AS(repo::audit::record(transaction, entry), errors::from_db);
  }
  // Runs after the delete, so the treat is judged against the lines that are left.
  VORLEK_TRY_VOID(reservation_ops::withdraw_birthday_treat(transaction, tab.sale_uuid));
  return LineTakenOff{std::move(ticket_uuids), std::move(used)};
}

std::expected<TabView, errors::PosError> void_tab_line(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::string_view line_uuid,
                                                       const std::optional<std::string>& reason,
                                                       const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  const std::int64_t now = time_util::now_ms();
  // Declared outside the write because the write returns only the view; the tickets and the
  // approval leave the transaction through this variable.
  LineTakenOff done;
  VORLEK_TRY(TabView view, device->db.write([&](db::Connection& conn) -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(repo::restaurant::Tab tab, load_open_tab(conn, sale_uuid));
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
    VORLEK_TRY(done, take_line_off(till, conn, live, tab, lines, line_uuid, reason, approval, now));
    // A withdrawn birthday treat recounts the version on the stored row.
    VORLEK_TRY(const repo::restaurant::Tab changed, load_open_tab(conn, sale_uuid));
    return tab_view(till, conn, live, changed);
  }));
  // From here on the removal is stored. A failed write has already returned, so it neither uses up
  // the approval nor prints a ticket.
  if (done.approval) auth_ops::consume_approval(till, std::span(&*done.approval, 1));
  // If the kitchen service cannot be had here, printing is skipped and the call still succeeds,
  // since the line is already off the bill.
  if (auto kitchen = kitchen_tickets(till)) (*kitchen)->print_and_send(till, done.void_ticket_uuids);
  announce_tabs_changed(till);
  return view;
}

// Takes the records by value so the uuids can be moved out instead of copied; their order is kept.
std::vector<std::string> void_ticket_uuids(std::vector<repo::restaurant::TabTicketRecord> tickets) {
  std::vector<std::string> out;
  out.reserve(tickets.size());
  for (auto& ticket : tickets) out.push_back(std::move(ticket.uuid));
  return out;
}

}  // namespace restaurant_ops
