#pragma once
// Handlers of birthday treats: the treat a customer could take at the counter, and putting one on a
// restaurant bill.
#include "commands/call.hpp"

namespace commands {

// "customerUuid": the offer, or null. Needs no session.
void birthday_treat_for(Call call);
// "session", "saleUuid", "grantUuid": the bill's view with the treat on it.
void apply_birthday_treat(Call call);

}  // namespace commands
