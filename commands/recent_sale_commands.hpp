#pragma once
// Handlers of the returns-and-voids dialog's own commands: today's sales, and voiding one of them.
#include "commands/call.hpp"

namespace commands {

// "query" (text, null or left off): the sales of the business day and the open shift, newest first.
void recent_sales(Call call);
// "session", "saleUuid", "reason" and "approval" (null or left off when the session may void): null.
void void_sale(Call call);

}  // namespace commands
