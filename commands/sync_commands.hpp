#pragma once
// Handlers of the manual sync and of the records the back office has not taken yet.
#include "commands/call.hpp"

namespace commands {

// One forced sync pass; answers its summary.
void sync_now(Call call);
// Wakes the sync worker for its next pass and answers null at once.
void request_sync(Call call);
// How many records of this till the back office has not taken yet.
void unsynced_record_count(Call call);

}  // namespace commands
