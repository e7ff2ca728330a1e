#pragma once
// Handlers of settling shared bills: a refused void or walk-out kept or sent again, and the dishes of a
// bill closed elsewhere left off or put on a new bill.
#include "commands/call.hpp"

namespace commands {

// "session", "saleUuid", "choice" ("keep_bill" or "send_again"), optional "approval": the bill's view.
void resolve_tab_conflict(Call call);
// "session", "saleUuid": null.
void leave_orphaned_lines(Call call);
// "session", "saleUuid", "lineUuids": the new bill's view.
void reopen_lines_as_new_bill(Call call);

}  // namespace commands
