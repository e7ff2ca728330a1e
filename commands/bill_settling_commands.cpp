/*
 * Passes the staff's decisions on shared bills to the core, with the bill's key read first and the
 * decision after it. Two of the operations give a bill's view to write back; leaving the lines off
 * gives no result to show.
 */
#include "commands/bill_settling_commands.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"
#include "restaurant/orphaned_line_ops.hpp"
#include "restaurant/resolve_conflict.hpp"

namespace commands {

void resolve_tab_conflict(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  // A choice its reader does not accept is refused here, before the core is taken, so the
  // operation starts from a valid enum value.
  auto choice = call.arg<shared_bills::ConflictChoice>("choice", read_conflict_choice);
  if (!choice) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), choice = *choice, approval = std::move(*approval)](till::Till& till) {
        return shared_bills::resolve_tab_conflict(till, bill.session, bill.sale_uuid, choice, approval);
      },
      reply_tab);
}

// Uses the `run_on_core` form without a writer: success answers null, and an error from the
// operation is still rejected as usual.
void leave_orphaned_lines(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  std::move(call).run_on_core([bill = std::move(*bill)](till::Till& till) {
    return shared_bills::leave_orphaned_lines(till, bill.session, bill.sale_uuid);
  });
}

void reopen_lines_as_new_bill(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto line_uuids = call.arg<std::vector<std::string>>("lineUuids");
  if (!line_uuids) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), line_uuids = std::move(*line_uuids)](till::Till& till) {
        return shared_bills::reopen_lines_as_new_bill(till, bill.session, bill.sale_uuid, line_uuids);
      },
      reply_tab);
}

}  // namespace commands
