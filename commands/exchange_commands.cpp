#include "commands/exchange_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/sale_results.hpp"
#include "selling/exchange_finish.hpp"
#include "selling/exchange_start.hpp"

namespace commands {

void start_exchange(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto input = call.arg<ReturnInput>("input", read_return_input);
  if (!input) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input), approval = std::move(*approval)](till::Till& till) {
        return exchange_ops::start_exchange(till, session, input, approval);
      },
      [](const exchange_ops::OpenExchange& exchange) { return exchange.to_json(); });
}

void complete_exchange(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto cart = call.arg<Cart>("cart", read_cart);
  if (!cart) return;
  auto tenders = call.arg<std::vector<pricing::Tender>>("tenders", read_tenders);
  if (!tenders) return;
  // Required even when empty.
  auto approvals = call.arg<std::vector<auth::Approval>>("approvals", read_approvals);
  if (!approvals) return;
  std::move(call).run_on_core(
      [session = std::move(*session), cart = std::move(*cart), tenders = std::move(*tenders),
       approvals = std::move(*approvals)](till::Till& till) {
        return exchange_ops::complete_exchange(till, session, cart, tenders, approvals);
      },
      [](const exchange_ops::CompletedExchange& exchange) { return exchange.to_json(); });
}

void refund_open_exchange(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto reference = call.optional_arg<std::string>("refundReference");
  if (!reference) return;
  std::move(call).run_on_core(
      [session = std::move(*session), reference = std::move(*reference)](till::Till& till) {
        return exchange_ops::refund_open_exchange(till, session, reference);
      },
      [](returns_ops::ReturnResult result) { return reply_return_result(std::move(result)); });
}

}  // namespace commands
