#pragma once
// Handlers of the sale screen's pricing and payment commands.
#include "commands/call.hpp"

namespace commands {

// "session", "cart" and optional "approvals": the priced cart; stores nothing.
void price_cart(Call call);
// "session", "cart", "tenders" and "approvals" (an array, possibly empty): records the sale.
void complete_sale(Call call);
// "totalCents" and "tenders": what is paid, what remains and the change. Plain sums, answered within the
// call, without the core.
void tender_progress(Call call);

}  // namespace commands
