#pragma once
// Handlers of the bottles-back panel: the deposit items on offer and paying deposits back without a sale.
#include <string_view>

#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "selling/deposit_refunds.hpp"

namespace commands {

void deposit_items(Call call);
void refund_deposits(Call call);

// "input" of refund_deposits as JSON text: an object (a key given twice is refused with its name) or an
// array of exactly the four values.
Read<deposit_ops::DepositRefundInput> read_deposit_refund_input(std::string_view text);

}  // namespace commands
