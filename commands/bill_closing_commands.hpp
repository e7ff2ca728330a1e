#pragma once
// Handlers of the end of a bill: the printed guest bill, voiding it or closing it unpaid, the payment hold
// with its renewal and release, paying it, and its price.
#include "commands/call.hpp"

namespace commands {

// "session", "saleUuid", optional "guests": the bill, the preview, the print job and the guests' shares.
void print_bill(Call call);
// "session", "saleUuid", "reason" (text, blank reaches the core), optional "approval": null.
void void_tab(Call call);
void leave_tab_unpaid(Call call);
// "session", "saleUuid": {"held", "changed", "tab"}.
void hold_tab_for_payment(Call call);
// "session", "saleUuid": true when the back office renewed the hold.
void renew_tab_hold(Call call);
// "session", "saleUuid": null.
void release_tab_hold(Call call);
// "session", "saleUuid", "tenders", "approvals" (possibly empty), "ageConfirmed", optional "depositExtra":
// the sale, as `complete_sale` answers it.
void pay_tab(Call call);
// "session", "saleUuid": the priced bill, as `price_cart` writes its priced cart. Stores nothing.
void price_tab(Call call);

}  // namespace commands
