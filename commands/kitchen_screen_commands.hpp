#pragma once
// Handlers of the kitchen screen: the board's long poll through the store hub, the stations this till
// shows, a waiter's ready notices, and the three actions on a ticket the hub holds.
#include "commands/call.hpp"

namespace commands {

// "session", "since" (signed), "waitSeconds" (unsigned): {"seq", "tickets", "stations", "hub_time"}.
void kitchen_board(Call call);
// No arguments, no session: the stations as [{"uuid", "name"}].
void kitchen_screen_stations(Call call);
// "session": [{"sale_uuid", "place", "dishes"}], the notices then marked seen.
void take_ready_notices(Call call);
// "session", "ticketUuid", "lineUuids" (absent or null: every line), "ready": the hub's ticket.
void kitchen_ready(Call call);
// "session", "ticketUuid": the hub's ticket.
void kitchen_bump(Call call);
void kitchen_recall(Call call);

}  // namespace commands
