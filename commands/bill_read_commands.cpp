/*
 * Answers the restaurant screens' reads, each with one core operation. The two reads of a single
 * bill need the session and sale uuid first, while the other two go straight to the core. The
 * handlers share their names with the operations they call, so the namespace in front of each
 * operation is what keeps a handler from naming itself.
 */
#include "commands/bill_read_commands.hpp"

#include <utility>

#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/payment_holds.hpp"
#include "restaurant/refresh_tab.hpp"
#include "restaurant/restaurant_view.hpp"

namespace commands {

void restaurant_view(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return restaurant_ops::restaurant_view(till); },
                              [](const RestaurantView& view) { return view.serialize(); });
}

void tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill)](till::Till& till) { return restaurant_ops::tab(till, bill.session, bill.sale_uuid); },
      reply_tab);
}

void refresh_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill)](till::Till& till) {
        return shared_bills::refresh_tab(till, bill.session, bill.sale_uuid);
      },
      reply_tab);
}

void keep_bills_fresh(Call call) {
  // An operation that yields false has still succeeded, so it answers "false" and is not rejected.
  // The writer builds a `std::string` because `run_on_core` takes any other type for an `expected`
  // with an error to look at.
  std::move(call).run_on_core([](till::Till& till) { return shared_bills::keep_bills_fresh(till); },
                              [](bool shared) { return std::string(shared ? "true" : "false"); });
}

}  // namespace commands
