#pragma once
// The answers of the restaurant and kitchen ticket commands: a bill's view, one kitchen ticket, and the
// printed guest bill.
#include <string>

#include "records/tab_views.hpp"
#include "restaurant/print_bill.hpp"

namespace commands {

std::string reply_tab(const TabView& view);
std::string reply_tab_ticket(const TabTicket& ticket);
// {"tab", "preview" (the printed lines joined by line feeds), "print_job_uuid", "shares"}.
std::string reply_bill_print(const restaurant_ops::BillPrintResult& printed);

}  // namespace commands
