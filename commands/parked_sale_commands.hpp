#pragma once
// Handlers of parked sales: a cart put aside on this till under a label, listed, recalled or discarded.
#include "commands/call.hpp"

namespace commands {

// Answers the parked sale's uuid.
void park_sale(Call call);
// Oldest first.
void parked_sales(Call call);
void recall_sale(Call call);
void discard_parked_sale(Call call);

}  // namespace commands
