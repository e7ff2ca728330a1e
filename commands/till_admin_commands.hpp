#pragma once
// Handlers of the till's own administration: lifting PIN locks on a manager's approval, signing the till
// out of its device, and saving its local preferences.
#include "commands/call.hpp"

namespace commands {

// "staffUuid", then "approval": lifts that member's sign-in lock; the approval is used up.
void unlock_staff(Call call);
// "approval": lifts the till-wide lock of sign-in by PIN alone; the approval is used up.
void unlock_quick_sign_in(Call call);
// "session", "approval" (or null), "typedConfirmation" (or null): removes this till's device and its data.
void sign_out_of_till(Call call);
// "session" (or null), "approval" (or null), then "preferences": stores them and answers them as read back.
void save_local_preferences(Call call);

}  // namespace commands
