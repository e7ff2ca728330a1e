/*
 * Passes a bill's ticket actions to kitchen_ops once their arguments are read. Retry and reprint
 * answer with a ticket through the shared reply_tab_ticket, while dismiss gives no reply function
 * because its call has no result to write. An argument that cannot be read ends the handler before
 * core work starts.
 */
#include "commands/kitchen_ticket_commands.hpp"

#include <optional>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/tab_results.hpp"
#include "kitchen/ticket_actions.hpp"

namespace commands {

void retry_ticket(Call call) {
  auto ticket_uuid = call.arg<std::string>("ticketUuid");
  if (!ticket_uuid) return;
  std::move(call).run_on_core(
      [ticket_uuid = std::move(*ticket_uuid)](till::Till& till) {
        return kitchen_ops::retry_ticket(till, ticket_uuid);
      },
      reply_tab_ticket);
}

void dismiss_ticket(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto ticket_uuid = call.arg<std::string>("ticketUuid");
  if (!ticket_uuid) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  // A missing approval is not refused here: it reaches dismiss_ticket as empty, and any demand for
  // one is left to that call.
  if (!approval) return;
  std::move(call).run_on_core([session = std::move(*session), ticket_uuid = std::move(*ticket_uuid),
                               approval = std::move(*approval)](till::Till& till) {
    return kitchen_ops::dismiss_ticket(till, session, ticket_uuid, approval);
  });
}

void reprint_ticket(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto ticket_uuid = call.arg<std::string>("ticketUuid");
  if (!ticket_uuid) return;
  // The ticket answered is the new one, so its uuid is not the ticketUuid sent in.
  std::move(call).run_on_core(
      [session = std::move(*session), ticket_uuid = std::move(*ticket_uuid)](till::Till& till) {
        return kitchen_ops::reprint_ticket(till, session, ticket_uuid);
      },
      reply_tab_ticket);
}

}  // namespace commands
