#pragma once
// Handlers of what a screen keeps in the till until it is recorded: a bill's pay screen, and the till's lock.
#include "commands/call.hpp"

namespace commands {

// "session", "saleUuid", "payment": the bill's pay screen as it stands now.
void save_bill_payment(Call call);
// The kept bill payment, null when none is kept.
void bill_payment(Call call);
// "saleUuid": forgets the kept payment of that bill.
void clear_bill_payment(Call call);
// "session": the till is locked by its staff member.
void lock_till(Call call);
// Who locked the till, null when it is not locked.
void till_lock(Call call);
void unlock_till(Call call);

}  // namespace commands
