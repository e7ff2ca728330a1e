#pragma once
// Handlers of the M-Pesa payments the shop received: the list a cashier picks from, and holding one
// for this till while the sale is paid.
#include "commands/call.hpp"

namespace commands {

void mpesa_payments(Call call);
void reserve_mpesa_payment(Call call);
void release_mpesa_payment(Call call);

}  // namespace commands
