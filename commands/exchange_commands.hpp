#pragma once
// Handlers of an exchange after it is opened on the returns screen: starting it, finishing it with the new
// sale, or paying its credit back.
#include "commands/call.hpp"

namespace commands {

void start_exchange(Call call);
void complete_exchange(Call call);
void refund_open_exchange(Call call);

}  // namespace commands
