// Restaurant screens: the commands whose handlers are built, one line each.
#include "commands/bill_closing_commands.hpp"
#include "commands/bill_line_commands.hpp"
#include "commands/bill_opening_commands.hpp"
#include "commands/bill_read_commands.hpp"
#include "commands/bill_reorganising_commands.hpp"
#include "commands/bill_settling_commands.hpp"
#include "commands/kept_screen_commands.hpp"
#include "commands/registry.hpp"
#include "commands/sold_out_commands.hpp"

namespace commands {

// Binds the names of the restaurant commands to their handlers in the registry it is given;
// registered_commands calls it once while building the full set. Each name must stand in the
// command table and be registered by no other group, because add then returns false and the result
// is not read here. No line passes a Runs value, so every handler here runs as a task of its own.
// The order of the lines has no effect, since the registry keeps its entries sorted by name.
void add_restaurant_commands(Registry& registry) {
  registry.add("restaurant_view", restaurant_view);
  registry.add("tab", tab);
  registry.add("save_bill_payment", save_bill_payment);
  registry.add("bill_payment", bill_payment);
  registry.add("clear_bill_payment", clear_bill_payment);
  registry.add("refresh_tab", refresh_tab);
  registry.add("keep_bills_fresh", keep_bills_fresh);
  registry.add("open_tab", open_tab);
  registry.add("change_tab_details", change_tab_details);
  registry.add("riders", riders);
  registry.add("add_to_tab", add_to_tab);
  registry.add("dish_options", dish_options);
  registry.add("change_tab_line_quantity", change_tab_line_quantity);
  registry.add("void_tab_line", void_tab_line);
  registry.add("send_tab", send_tab);
  registry.add("move_tab", move_tab);
  registry.add("merge_tabs", merge_tabs);
  registry.add("split_tab", split_tab);
  registry.add("change_waiter", change_waiter);
  registry.add("set_tab_customer", set_tab_customer);
  registry.add("print_bill", print_bill);
  registry.add("void_tab", void_tab);
  registry.add("leave_tab_unpaid", leave_tab_unpaid);
  registry.add("hold_tab_for_payment", hold_tab_for_payment);
  registry.add("renew_tab_hold", renew_tab_hold);
  registry.add("release_tab_hold", release_tab_hold);
  registry.add("pay_tab", pay_tab);
  registry.add("price_tab", price_tab);
  registry.add("resolve_tab_conflict", resolve_tab_conflict);
  registry.add("leave_orphaned_lines", leave_orphaned_lines);
  registry.add("reopen_lines_as_new_bill", reopen_lines_as_new_bill);
  registry.add("mark_sold_out", mark_sold_out);
  registry.add("back_on", back_on);
}

}  // namespace commands
