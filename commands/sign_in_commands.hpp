#pragma once
// Handlers of staff sign-in and manager approval.
#include "commands/call.hpp"

namespace commands {

// The staff who may sign in on this till, with their lock state.
void staff_for_sign_in(Call call);
// "staffUuid", then "pin": a new session for the staff member.
void sign_in(Call call);
// "pin" alone: a new session for the staff member whose quick PIN it is.
void sign_in_with_pin(Call call);
// "session": forgets it; an unknown session signs out too.
void sign_out(Call call);
// Whether the branch offers sign-in by a PIN alone.
void quick_sign_in_on(Call call);
// "pin", then "permission": a manager's single-use approval of that permission.
void verify_manager(Call call);

}  // namespace commands
