/*
 * Reads a call's arguments in full before the core is touched, then moves them into a closure that
 * runs one core operation on the blocking pool. The closure can still be waiting when the handler
 * returns, so it owns its values and borrows nothing from the call. A failed read has already
 * answered the call, which is why the handlers then simply return.
 */
#include "commands/bill_line_commands.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"
#include "kitchen/send_tab.hpp"
#include "restaurant/add_to_tab.hpp"
#include "restaurant/take_off_line.hpp"

namespace commands {

void change_tab_line_quantity(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto line_uuid = call.arg<std::string>("lineUuid");
  if (!line_uuid) return;
  // The check asks whether the argument could be read, not what it holds: a change of 0 goes on to
  // the core, as does an age confirmation of false.
  auto change = call.arg<std::int64_t>("change");
  if (!change) return;
  auto age_confirmed = call.arg<bool>("ageConfirmed");
  if (!age_confirmed) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), line_uuid = std::move(*line_uuid), change = *change,
       age_confirmed = *age_confirmed](till::Till& till) {
        return restaurant_ops::change_tab_line_quantity(till, bill.session, bill.sale_uuid, line_uuid, change,
                                                        age_confirmed);
      },
      reply_tab);
}

void void_tab_line(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto line_uuid = call.arg<std::string>("lineUuid");
  if (!line_uuid) return;
  // An absent or null reason passes the check as an empty inner optional; a reason that cannot be
  // read ends the call.
  auto reason = call.optional_arg<std::string>("reason");
  if (!reason) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), line_uuid = std::move(*line_uuid), reason = std::move(*reason),
       approval = std::move(*approval)](till::Till& till) {
        return restaurant_ops::void_tab_line(till, bill.session, bill.sale_uuid, line_uuid, reason, approval);
      },
      reply_tab);
}

void send_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  // No course and course 0 stay apart: the core gets an empty optional for the first and an
  // optional holding 0 for the second.
  auto course = call.optional_arg<std::int64_t>("course");
  if (!course) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), course = *course](till::Till& till) {
        return kitchen_ops::send_tab(till, bill.session, bill.sale_uuid, course);
      },
      [](const SendTabResult& sent) { return sent.serialize(); });
}

}  // namespace commands
