/*
 * Carries changes to the make-up of open bills to the core: arguments in a fixed order, then one
 * operation, then the resulting view or views. The handlers check just that arguments can be read;
 * whether a table, waiter or bill fits is left to the operation. Since reading stops at the first
 * refusal, the core never sees a half-read request.
 */
#include "commands/bill_reorganising_commands.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"
#include "restaurant/merge_tabs.hpp"
#include "restaurant/split_tab.hpp"
#include "restaurant/tab_details.hpp"

namespace commands {

void move_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto table_uuid = call.arg<std::string>("tableUuid");
  if (!table_uuid) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), table_uuid = std::move(*table_uuid)](till::Till& till) {
        return restaurant_ops::move_tab(till, bill.session, bill.sale_uuid, table_uuid);
      },
      reply_tab);
}

void merge_tabs(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Both uuids are plain strings, so the compiler would not notice them swapped. The bill that is
  // kept comes first, here and in the call to the operation.
  auto into = call.arg<std::string>("intoSaleUuid");
  if (!into) return;
  auto from = call.arg<std::string>("fromSaleUuid");
  if (!from) return;
  std::move(call).run_on_core(
      [session = std::move(*session), into = std::move(*into), from = std::move(*from)](till::Till& till) {
        return restaurant_ops::merge_tabs(till, session, into, from);
      },
      reply_tab);
}

// The one handler here that answers with a JSON array, since its operation gives a list of views;
// a caller cannot read the reply as a single bill.
void split_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto groups = call.arg<restaurant_ops::SplitGroups>("groups", read_split_groups);
  if (!groups) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), groups = std::move(*groups)](till::Till& till) {
        return restaurant_ops::split_tab(till, bill.session, bill.sale_uuid, groups);
      },
      [](const std::vector<TabView>& views) { return TabView::serialize(views); });
}

void change_waiter(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto waiter = call.arg<std::string>("waiterStaffUuid");
  if (!waiter) return;
  // Without an approval the call still goes on, with an empty optional, and the operation decides
  // whether that will do.
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), waiter = std::move(*waiter), approval = std::move(*approval)](till::Till& till) {
        return restaurant_ops::change_waiter(till, bill.session, bill.sale_uuid, waiter, approval);
      },
      reply_tab);
}

void set_tab_customer(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  // Two layers matter here: the outer one fails when the value cannot be read, the inner one is
  // empty when the key is absent or null. So null goes on and clears the customer, while an
  // unreadable value is refused and leaves the bill untouched.
  auto customer_uuid = call.optional_arg<std::string>("customerUuid");
  if (!customer_uuid) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), customer_uuid = std::move(*customer_uuid)](till::Till& till) {
        return restaurant_ops::set_tab_customer(till, bill.session, bill.sale_uuid, customer_uuid);
      },
      reply_tab);
}

}  // namespace commands
