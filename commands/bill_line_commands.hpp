#pragma once
// Handlers of a bill's lines after ordering: a line's quantity, taking a line off, and sending the dishes
// to the kitchen.
#include "commands/call.hpp"

namespace commands {

// "session", "saleUuid", "lineUuid", "change" (whole units, signed), "ageConfirmed": the bill's view.
void change_tab_line_quantity(Call call);
// "session", "saleUuid", "lineUuid", optional "reason" and "approval": the bill's view.
void void_tab_line(Call call);
// "session", "saleUuid", optional "course": the bill, the new tickets and the dishes to tell the waiter of.
void send_tab(Call call);

}  // namespace commands
