#pragma once
// Handlers of reorganising open bills: another table, two bills made one, one bill split, another waiter,
// the customer collecting points.
#include "commands/call.hpp"

namespace commands {

// "session", "saleUuid", "tableUuid": the bill's view.
void move_tab(Call call);
// "session", "intoSaleUuid", "fromSaleUuid": the kept bill's view.
void merge_tabs(Call call);
// "session", "saleUuid", "groups" (arrays of line uuids): the split bill's view, then the new bills'.
void split_tab(Call call);
// "session", "saleUuid", "waiterStaffUuid", optional "approval": the bill's view.
void change_waiter(Call call);
// "session", "saleUuid", optional "customerUuid" (none clears it): the bill's view.
void set_tab_customer(Call call);

}  // namespace commands
