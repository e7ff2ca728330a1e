/*
 * Changes one stored kitchen ticket at a time, inside a single database write. Each action hands a
 * change function to a shared template, which loads the ticket, applies the change in memory,
 * stamps and stores it, and passes it on for the back office report. The change functions touch
 * only the HubTicket they are given, so a refusal comes before the store. Bump and recall work as
 * a pair through ready_by_done: the flag remembers which ready marks a bump made, so a recall
 * takes back just those. The overloads without now_ms read the clock once and pass it on.
 */
#include "kitchen/hub_ticket_actions.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/db_errors.hpp"
#include "db/hub_tickets.hpp"
#include "kitchen/hub_ticket_report.hpp"
#include "kitchen/lines_ready.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/kitchen_text.hpp"

namespace kitchen_screen {

namespace {

// Who the request names: the editor stored on the ticket and the actor of its report.
struct ActionStaff {
  std::optional<std::string> name;
  std::optional<std::string> uuid;
};

ActionStaff staff_of(const StaffRequest& request) { return {request.staff_name, request.staff_uuid}; }

// Loads the ticket, changes it, stamps and stores it under a new seq and reports it, all in one write.
template <class Change>
std::expected<HubTicket, errors::PosError> act_on_ticket(till::Till& till, std::string_view device_uuid,
                                                         std::string_view ticket_uuid, const ActionStaff& staff,
                                                         std::int64_t now_ms, Change change) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<HubTicket, errors::PosError> {
    VORLEK_TRY_AS(std::optional<HubTicket> found, repo::kitchen_screen::hub_ticket(conn, ticket_uuid), errors::from_db);
    if (!found) return std::unexpected(errors::PosError(errors::kinds::KitchenTicketUnknown{}));
    HubTicket ticket = std::move(*found);
    // A refused change, such as KitchenTicketDone, leaves here with its error, before the stamps,
    // the store and the report.
    VORLEK_TRY_VOID(change(ticket));
    // Stamped even when the change altered nothing: a second bump moves updated_at but not
    // bumped_at.
    ticket.updated_at = now_ms;
    ticket.updated_by_device_uuid = std::string(device_uuid);
    // Replaces the name left by an earlier action, also when this one names no one, as the print
    // actions do.
    ticket.updated_by_staff_name = kitchen_ops::clip_optional_text(staff.name, 80);
    // The new seq goes back into the ticket because the ticket is the answer; otherwise the caller
    // would get the seq it was loaded with.
    VORLEK_TRY_AS(ticket.seq, repo::kitchen_screen::update_hub_ticket(conn, ticket), errors::from_db);
    VORLEK_TRY_VOID(queue_ticket_update(conn, ticket, staff.uuid));
    return ticket;
  });
}

// Without a list every line that is not voided is chosen; an empty list chooses none. A line
// without a uuid can be reached only by leaving the list out, and a voided line cannot be chosen
// at all.
bool chosen_line(const HubTicketLine& line, const std::optional<std::vector<std::string>>& line_uuids) {
  if (line.voided_at) return false;
  if (!line_uuids) return true;
  return line.line_uuid && std::find(line_uuids->begin(), line_uuids->end(), *line.line_uuid) != line_uuids->end();
}

// Sets or clears the ready time of the chosen lines, then derives the ticket's own ready_at from
// all its lines. A bumped ticket is refused, so it has to be recalled before its lines can change
// here.
std::expected<void, errors::PosError> mark_lines_ready(HubTicket& ticket, const ReadyRequest& request,
                                                       std::int64_t now_ms) {
  if (ticket.bumped_at) return std::unexpected(errors::PosError(errors::kinds::KitchenTicketDone{}));
  for (HubTicketLine& line : ticket.lines) {
    if (!chosen_line(line, request.line_uuids)) continue;
    // Marking twice keeps the first time: a line ready at 1000 and marked again at 5000 stays at
    // 1000. Only a request with ready false clears it, after which a new mark takes the new time.
    line.ready_at = request.ready ? line.ready_at.value_or(now_ms) : std::optional<std::int64_t>{};
    // Counts as a mark of the line itself, so a later recall_ticket leaves it alone.
    line.ready_by_done = false;
  }
  ticket.ready_at = kitchen_ops::lines_ready_at(ticket.lines);
  return {};
}

// A second bump succeeds without touching the lines or bumped_at. On the first, with line A ready
// at 1000 and line B open, a bump at 5000 gives B ready_at 5000 with ready_by_done set and leaves
// A as it was; recall_ticket then clears B and keeps A at 1000.
std::expected<void, errors::PosError> bump_ticket(HubTicket& ticket, std::int64_t now_ms) {
  if (ticket.bumped_at) return {};
  // A VOID lists dishes taken off, so bumping it marks no line ready and sets bumped_at alone.
  if (ticket.kind != "void") {
    for (HubTicketLine& line : ticket.lines) {
      // Skipping lines already ready keeps both their time and their unset ready_by_done, on which
      // the recall depends.
      if (line.voided_at || line.ready_at) continue;
      line.ready_at = now_ms;
      line.ready_by_done = true;
    }
    ticket.ready_at = kitchen_ops::lines_ready_at(ticket.lines);
  }
  ticket.bumped_at = now_ms;
  return {};
}

// Does not ask whether the ticket is bumped: on one that is not, no line carries the flag from a
// bump still standing, and the call succeeds.
std::expected<void, errors::PosError> recall_ticket(HubTicket& ticket) {
  for (HubTicketLine& line : ticket.lines) {
    if (!line.ready_by_done) continue;
    line.ready_at.reset();
    line.ready_by_done = false;
  }
  // Derived again after the loop, since the lines just cleared may have been what made the ticket
  // ready.
  ticket.ready_at = kitchen_ops::lines_ready_at(ticket.lines);
  ticket.bumped_at.reset();
  return {};
}

}  // namespace

std::expected<HubTicket, errors::PosError> hub_ready_action(till::Till& till, std::string_view device_uuid,
                                                            std::string_view ticket_uuid, const ReadyRequest& request) {
  return hub_ready_action(till, device_uuid, ticket_uuid, request, time_util::now_ms());
}

std::expected<HubTicket, errors::PosError> hub_ready_action(till::Till& till, std::string_view device_uuid,
                                                            std::string_view ticket_uuid, const ReadyRequest& request,
                                                            std::int64_t now_ms) {
  // The same now_ms goes to the template and to the change, so ready_at of a newly marked line
  // equals the ticket's updated_at.
  return act_on_ticket(till, device_uuid, ticket_uuid, ActionStaff{request.staff_name, request.staff_uuid}, now_ms,
                       [&](HubTicket& ticket) { return mark_lines_ready(ticket, request, now_ms); });
}

std::expected<HubTicket, errors::PosError> hub_bump_action(till::Till& till, std::string_view device_uuid,
                                                           std::string_view ticket_uuid, const StaffRequest& request) {
  return hub_bump_action(till, device_uuid, ticket_uuid, request, time_util::now_ms());
}

std::expected<HubTicket, errors::PosError> hub_bump_action(till::Till& till, std::string_view device_uuid,
                                                           std::string_view ticket_uuid, const StaffRequest& request,
                                                           std::int64_t now_ms) {
  return act_on_ticket(till, device_uuid, ticket_uuid, staff_of(request), now_ms,
                       [&](HubTicket& ticket) { return bump_ticket(ticket, now_ms); });
}

std::expected<HubTicket, errors::PosError> hub_recall_action(till::Till& till, std::string_view device_uuid,
                                                             std::string_view ticket_uuid,
                                                             const StaffRequest& request) {
  return hub_recall_action(till, device_uuid, ticket_uuid, request, time_util::now_ms());
}

std::expected<HubTicket, errors::PosError> hub_recall_action(till::Till& till, std::string_view device_uuid,
                                                             std::string_view ticket_uuid, const StaffRequest& request,
                                                             std::int64_t now_ms) {
  return act_on_ticket(till, device_uuid, ticket_uuid, staff_of(request), now_ms, recall_ticket);
}

std::expected<HubTicket, errors::PosError> hub_print_instead_action(till::Till& till, std::string_view device_uuid,
                                                                    std::string_view ticket_uuid,
                                                                    const PrintInsteadRequest& request) {
  return hub_print_instead_action(till, device_uuid, ticket_uuid, request, time_util::now_ms());
}

std::expected<HubTicket, errors::PosError> hub_print_instead_action(till::Till& till, std::string_view device_uuid,
                                                                    std::string_view ticket_uuid,
                                                                    const PrintInsteadRequest& request,
                                                                    std::int64_t now_ms) {
  return act_on_ticket(till, device_uuid, ticket_uuid, ActionStaff{}, now_ms,
                       [&](HubTicket& ticket) -> std::expected<void, errors::PosError> {
                         // Both fields change together, to match new_hub_ticket, where a ticket
                         // with a print device starts off the screen. From here on the named
                         // device is the one hub_ticket_for_action accepts as Printer.
                         ticket.on_screen = false;
                         ticket.print_device_uuid = request.print_device_uuid;
                         return {};
                       });
}

std::expected<HubTicket, errors::PosError> hub_printed_action(till::Till& till, std::string_view device_uuid,
                                                              std::string_view ticket_uuid) {
  return hub_printed_action(till, device_uuid, ticket_uuid, time_util::now_ms());
}

std::expected<HubTicket, errors::PosError> hub_printed_action(till::Till& till, std::string_view device_uuid,
                                                              std::string_view ticket_uuid, std::int64_t now_ms) {
  return act_on_ticket(till, device_uuid, ticket_uuid, ActionStaff{}, now_ms,
                       [&](HubTicket& ticket) -> std::expected<void, errors::PosError> {
                         // A repeated report still stores the ticket under a new seq, but the
                         // first print time stands.
                         if (!ticket.printed_at) ticket.printed_at = now_ms;
                         return {};
                       });
}

}  // namespace kitchen_screen
