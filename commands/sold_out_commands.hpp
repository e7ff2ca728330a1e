#pragma once
// Handlers of sold-out marks: a dish, one of its variants or an option marked, and put back on.
#include "commands/call.hpp"

namespace commands {

// "session", optional "itemUuid", "variantUuid" and "modifierUuid", "until": the new `SoldOutMark`.
void mark_sold_out(Call call);
// "session", "soldOutUuid": null.
void back_on(Call call);

}  // namespace commands
