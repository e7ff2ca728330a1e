/*
 * Runs the steps of an exchange on the core: starting it from a return, completing it with a new
 * cart, or refunding its credit. The first two leave the reading of arguments to helpers shared by
 * calls of the same shape and supply only the core call and the writer. The refund fits neither
 * shape and reads its own two arguments.
 */
#include "commands/exchange_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/argument_roads.hpp"
#include "commands/arguments.hpp"
#include "commands/sale_results.hpp"
#include "selling/exchange_finish.hpp"
#include "selling/exchange_start.hpp"

namespace commands {

void start_exchange(Call call) {
  run_return_input(
      std::move(call),
      [](till::Till& till, const auth::Session& session, const ReturnInput& input,
         const std::optional<auth::Approval>& approval) {
        return exchange_ops::start_exchange(till, session, input, approval);
      },
      [](const exchange_ops::OpenExchange& exchange) { return exchange.to_json(); });
}

void complete_exchange(Call call) {
  run_checkout(
      std::move(call),
      [](till::Till& till, const auth::Session& session, const Cart& cart,
         const std::vector<pricing::Tender>& tenders, const std::vector<auth::Approval>& approvals) {
        return exchange_ops::complete_exchange(till, session, cart, tenders, approvals);
      },
      [](const exchange_ops::CompletedExchange& exchange) { return exchange.to_json(); });
}

void refund_open_exchange(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto reference = call.optional_arg<std::string>("refundReference");
  // A missing reference is not a failure here; it goes on as an empty inner optional.
  if (!reference) return;
  std::move(call).run_on_core(
      [session = std::move(*session), reference = std::move(*reference)](till::Till& till) {
        return exchange_ops::refund_open_exchange(till, session, reference);
      },
      [](returns_ops::ReturnResult result) { return reply_return_result(std::move(result)); });
}

}  // namespace commands
