#pragma once
// Handlers of the restaurant screens' reads: the floor, one bill, one bill brought up to date from the back
// office, and the fast sync pace while waiters work on shared bills.
#include "commands/call.hpp"

namespace commands {

// No arguments and no session: the `RestaurantView`.
void restaurant_view(Call call);
// "session", "saleUuid": the bill's view, whatever its status.
void tab(Call call);
// "session", "saleUuid": the bill's view after the back office's copy was fetched, when bills are shared.
void refresh_tab(Call call);
// No arguments: true when the branch shares bills.
void keep_bills_fresh(Call call);

}  // namespace commands
