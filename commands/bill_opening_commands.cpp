/*
 * Turns order-taking calls into core operations. The larger records (a new bill's input, its
 * details, the dishes) go through `text_arg`, which hands their readers JSON text, while plain
 * strings and flags come from the parsed payload. Operations that open or change a bill answer
 * through `reply_tab`; the two lookups write records of their own.
 */
#include "commands/bill_opening_commands.hpp"

#include <utility>
#include <vector>

#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"
#include "restaurant/add_to_tab.hpp"
#include "restaurant/restaurant_view.hpp"

namespace commands {

void open_tab(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Read after the session, so a call with both arguments bad is refused for its session alone and
  // gets a single answer.
  auto input = call.text_arg<restaurant_ops::OpenTabInput>("input", read_open_tab_input);
  if (!input) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input)](till::Till& till) {
        return restaurant_ops::open_tab(till, session, input);
      },
      reply_tab);
}

void change_tab_details(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto details = call.text_arg<restaurant_ops::TabDetails>("details", read_tab_details);
  if (!details) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), details = std::move(*details)](till::Till& till) {
        return restaurant_ops::change_tab_details(till, bill.session, bill.sale_uuid, details);
      },
      reply_tab);
}

// There is nothing to read and so nothing to refuse here: a rejection can come just from taking
// the core or from the operation.
void riders(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return restaurant_ops::riders(till); },
                              [](const std::vector<Rider>& riders) { return Rider::serialize(riders); });
}

void add_to_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto dishes = call.text_arg<std::vector<restaurant_ops::NewDish>>("dishes", read_new_dishes);
  if (!dishes) return;
  // A flag sent as false passes this check and reaches the core; a missing or unreadable one ends
  // the call.
  auto age_confirmed = call.arg<bool>("ageConfirmed");
  if (!age_confirmed) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), dishes = std::move(*dishes), age_confirmed = *age_confirmed](till::Till& till) {
        return restaurant_ops::add_to_tab(till, bill.session, bill.sale_uuid, dishes, age_confirmed);
      },
      reply_tab);
}

void dish_options(Call call) {
  auto item_uuid = call.arg<std::string>("itemUuid");
  if (!item_uuid) return;
  std::move(call).run_on_core(
      [item_uuid = std::move(*item_uuid)](till::Till& till) { return restaurant_ops::dish_options(till, item_uuid); },
      [](const DishOptions& options) { return options.serialize(); });
}

}  // namespace commands
