#pragma once
// Handlers of a bill's kitchen ticket actions: print or send one again, give up on it, print it again as a
// new ticket.
#include "commands/call.hpp"

namespace commands {

// "ticketUuid", no session: the ticket after the retry.
void retry_ticket(Call call);
// "session", "ticketUuid", optional "approval": null.
void dismiss_ticket(Call call);
// "session", "ticketUuid": the new "reprint" ticket.
void reprint_ticket(Call call);

}  // namespace commands
