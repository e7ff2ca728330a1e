#pragma once
// Handlers of customers at the counter: found by phone, read by uuid, signed up.
#include <string_view>

#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "selling/customers_at_till.hpp"

namespace commands {

// "phone", as typed: the customer, or null.
void find_customer(Call call);
// "customerUuid".
void customer(Call call);
// "session", then "input".
void create_customer(Call call);

// "input" of create_customer as JSON text: an object whose "phone" is required, "name" (text or null) and
// "sms_offers_consent" may be left off, other keys are skipped and a key given twice is refused.
Read<NewCustomer> read_new_customer(std::string_view text);

}  // namespace commands
