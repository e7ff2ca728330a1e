// Sale screens: the commands whose handlers are built, one line each.
#include "commands/birthday_treat_commands.hpp"
#include "commands/catalogue_commands.hpp"
#include "commands/customer_commands.hpp"
#include "commands/mpesa_commands.hpp"
#include "commands/open_sale_commands.hpp"
#include "commands/parked_sale_commands.hpp"
#include "commands/picture_commands.hpp"
#include "commands/recent_sale_commands.hpp"
#include "commands/registry.hpp"
#include "commands/scan_commands.hpp"
#include "commands/sale_handlers.hpp"

namespace commands {

// Binds the names of the sale screen's commands to their handlers, from browsing the catalogue to
// voiding a sale; registered_commands calls it first among the groups. Each name must stand in the
// command table and be new to the registry, because add otherwise returns false and the result is
// not read here. Apart from the one line that passes a Runs value, the handlers take the default
// and run as tasks of their own.
void add_sale_commands(Registry& registry) {
  registry.add("categories", categories);
  registry.add("category_items", category_items);
  registry.add("all_items", all_items);
  registry.add("quick_keys", quick_keys);
  registry.add("item_options", item_options);
  registry.add("item_images", item_images);
  registry.add("search_catalogue", search_catalogue);
  registry.add("classify_input", classify_input);
  registry.add("lookup_code", lookup_code);
  registry.add("save_open_sale", save_open_sale);
  registry.add("open_sale", open_sale);
  registry.add("clear_open_sale", clear_open_sale);
  registry.add("record_cart_cleared", record_cart_cleared);
  registry.add("mpesa_payments", mpesa_payments);
  registry.add("reserve_mpesa_payment", reserve_mpesa_payment);
  registry.add("release_mpesa_payment", release_mpesa_payment);
  registry.add("park_sale", park_sale);
  registry.add("parked_sales", parked_sales);
  registry.add("recall_sale", recall_sale);
  registry.add("discard_parked_sale", discard_parked_sale);
  registry.add("price_cart", price_cart);
  registry.add("complete_sale", complete_sale);
  // Answers within the dispatching call: the handler only adds up its arguments and resolves the
  // call itself, without run_on_core. A handler that waits on the store or a device must not be
  // registered this way, as it would hold up the dispatcher.
  registry.add("tender_progress", tender_progress, Runs::in_call);
  registry.add("find_customer", find_customer);
  registry.add("customer", customer);
  registry.add("create_customer", create_customer);
  registry.add("birthday_treat_for", birthday_treat_for);
  registry.add("apply_birthday_treat", apply_birthday_treat);
  registry.add("recent_sales", recent_sales);
  registry.add("void_sale", void_sale);
}

}  // namespace commands
