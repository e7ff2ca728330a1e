/*
 * Turns a ticket's readiness into a small JSON state, compares its text with the text last
 * reported for that ticket, and queues a mutation when they differ. The text is stored only after
 * the mutation is queued, so the next call compares against what was really queued.
 */
#include "kitchen/hub_ticket_report.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/hub_tickets.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

nlohmann::json time_or_null(const std::optional<std::int64_t>& ms) {
  return ms ? nlohmann::json(selling::rfc3339_from_ms(*ms)) : nlohmann::json(nullptr);
}

// Object keys come out in byte order, which is the order the reported text keeps them in.
nlohmann::json report_state(const HubTicket& ticket) {
  // Follows the order of ticket.lines, and the states are compared as text, so the same lines in
  // another order would count as a change. Voided lines drop out, which is how a VOID of a ready
  // dish becomes a change to report.
  nlohmann::json ready_lines = nlohmann::json::array();
  for (const HubTicketLine& line : ticket.lines) {
    if (line.voided_at || !line.line_uuid || !line.ready_at) continue;
    ready_lines.push_back({{"line_uuid", *line.line_uuid}, {"ready_at", selling::rfc3339_from_ms(*line.ready_at)}});
  }
  return {{"bumped_at", time_or_null(ticket.bumped_at)},
          {"ready_at", time_or_null(ticket.ready_at)},
          {"ready_lines", std::move(ready_lines)}};
}

// A blank uuid names no one.
std::optional<std::string_view> report_actor(const HubTicket& ticket, std::optional<std::string_view> staff_uuid) {
  if (staff_uuid && !staff_uuid->empty()) return staff_uuid;
  if (ticket.waiter_staff_uuid && !ticket.waiter_staff_uuid->empty()) return *ticket.waiter_staff_uuid;
  return std::nullopt;
}

}  // namespace

std::expected<void, errors::PosError> queue_ticket_update(db::Connection& transaction, const HubTicket& ticket,
                                                          std::optional<std::string_view> staff_uuid) {
  nlohmann::json state = report_state(ticket);
  // Taken before ticket_uuid is added below, so the stored text holds the readiness alone; adding
  // the uuid earlier would change the text compared on every later call.
  const std::string text = state.dump();
  VORLEK_TRY_AS(const std::optional<std::string> reported,
                repo::kitchen_screen::reported_state(transaction, ticket.uuid), errors::from_db);
  if (reported == text) return {};
  // Applies only before the first report. Once a bump has been reported, a recall that empties the
  // state again is still queued, with both times null and no ready lines.
  if (!reported && !ticket.ready_at && !ticket.bumped_at && state["ready_lines"].empty()) return {};
  const std::optional<std::string_view> actor = report_actor(ticket, staff_uuid);
  if (!actor) return {};

  state["ticket_uuid"] = ticket.uuid;
  VORLEK_TRY_VOID(
      selling::queue_mutation(transaction, "order_ticket.updated", ticket.uuid, ticket.uuid, *actor, std::move(state)));
  // Comes after the queueing: if that fails, the old text stays and the difference is still seen
  // next time.
  VORLEK_TRY_VOID_AS(repo::kitchen_screen::set_reported_state(transaction, ticket.uuid, text), errors::from_db);
  return {};
}

}  // namespace kitchen_screen
