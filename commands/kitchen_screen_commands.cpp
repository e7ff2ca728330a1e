/*
 * Turns the kitchen screen's commands into calls on the till core. A handler reads its arguments
 * in turn, stops at the first that cannot be read, and only then gives up its Call to run_on_core,
 * so no core work starts on half-read input. The first function given to run_on_core does the work
 * on the till, the second writes its result as JSON. Bump and recall differ only in the function
 * they pass on, so both go through staff_action.
 */
#include "commands/kitchen_screen_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "kitchen/kitchen_board.hpp"
#include "kitchen/ready_notices.hpp"
#include "kitchen/screen_actions.hpp"
#include "kitchen/screen_session.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/ready_dishes.hpp"

namespace commands {

namespace {

// Shared by ready, bump and recall, so that the three answer with a ticket of the same shape.
std::string reply_hub_ticket(const HubTicket& ticket) { return ticket.to_json_text(); }

using TicketAction = std::expected<HubTicket, errors::PosError> (*)(till::Till&, const auth::Session&,
                                                                   std::string_view);

// bump and recall: the same arguments, another path on the hub.
void staff_action(Call call, TicketAction action) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto ticket_uuid = call.arg<std::string>("ticketUuid");
  if (!ticket_uuid) return;
  std::move(call).run_on_core(
      [action, session = std::move(*session), ticket_uuid = std::move(*ticket_uuid)](till::Till& till) {
        // The action gets a view of the string this lambda owns, good only as long as the lambda
        // lives.
        return action(till, session, ticket_uuid);
      },
      reply_hub_ticket);
}

}  // namespace

void kitchen_board(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto since = call.arg<std::int64_t>("since");
  if (!since) return;
  auto wait_seconds = call.arg<std::uint64_t>("waitSeconds");
  if (!wait_seconds) return;
  std::move(call).run_on_core(
      [session = std::move(*session), since = *since, wait_seconds = *wait_seconds](till::Till& till) {
        return kitchen_screen::kitchen_board(till, session, since, wait_seconds);
      },
      [](const KitchenBoard& board) { return board.serialize(); });
}

void kitchen_screen_stations(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return kitchen_screen::kitchen_screen_stations(till); },
                              [](const std::vector<kitchen_screen::KitchenScreenStation>& stations) {
                                return json::to_text(stations);
                              });
}

void take_ready_notices(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Fetching the notices and marking them seen both belong to this one core call, so the command
  // is not a plain read.
  std::move(call).run_on_core(
      [session = std::move(*session)](till::Till& till) { return kitchen_screen::take_ready_notices(till, session); },
      [](const std::vector<kitchen_screen::ReadyDishes>& groups) { return json::to_text(groups); });
}

void kitchen_ready(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto ticket_uuid = call.arg<std::string>("ticketUuid");
  if (!ticket_uuid) return;
  auto line_uuids = call.optional_arg<std::vector<std::string>>("lineUuids");
  // An absent or null list passes this test and goes to the core as no list; only one that cannot
  // be read stops here.
  if (!line_uuids) return;
  auto ready = call.arg<bool>("ready");
  // Tests whether the argument was read, not its value: ready = false passes and reaches the core
  // as false.
  if (!ready) return;
  std::move(call).run_on_core(
      [session = std::move(*session), ticket_uuid = std::move(*ticket_uuid), line_uuids = std::move(*line_uuids),
       ready = *ready](till::Till& till) {
        return kitchen_screen::kitchen_ready(till, session, ticket_uuid, line_uuids, ready);
      },
      reply_hub_ticket);
}

void kitchen_bump(Call call) { staff_action(std::move(call), kitchen_screen::kitchen_bump); }

void kitchen_recall(Call call) { staff_action(std::move(call), kitchen_screen::kitchen_recall); }

}  // namespace commands
