#pragma once
// Handlers of the setup screens' enrolment, first download and end of setup.
#include "commands/call.hpp"

namespace commands {

// Asks the back office at "apiBaseUrl" for an enrolment code; an address not starting with https://
// is refused before the core is taken.
void begin_enrolment(Call call);

// Asks once whether the code's enrolment is decided; on approval the till is set up as that device.
void poll_enrolment(Call call);

// Runs the first download, sending each stored page's progress to the screens before answering null.
void bootstrap(Call call);

// Marks the setup as finished and answers the local preferences.
void complete_setup(Call call);

}  // namespace commands
