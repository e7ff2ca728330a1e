#pragma once
// Handlers of the sale in progress that the till keeps across restarts, and of the audit of a cart
// cleared after a long time open.
#include "commands/call.hpp"

namespace commands {

void save_open_sale(Call call);
// null when nothing usable is kept.
void open_sale(Call call);
void clear_open_sale(Call call);
void record_cart_cleared(Call call);

}  // namespace commands
