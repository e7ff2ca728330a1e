#pragma once
// Argument roads shared by commands that take the same arguments and differ only in the core operation.
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/call.hpp"

namespace commands {

// "session", "cart", "tenders" and "approvals" (required even when empty), handed to
// op(till, session, cart, tenders, approvals).
template <class Op, class Write>
void run_checkout(Call call, Op op, Write write) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto cart = call.arg<Cart>("cart", read_cart);
  if (!cart) return;
  auto tenders = call.arg<std::vector<pricing::Tender>>("tenders", read_tenders);
  if (!tenders) return;
  auto approvals = call.arg<std::vector<auth::Approval>>("approvals", read_approvals);
  if (!approvals) return;
  std::move(call).run_on_core(
      [op, session = std::move(*session), cart = std::move(*cart), tenders = std::move(*tenders),
       approvals = std::move(*approvals)](till::Till& till) { return op(till, session, cart, tenders, approvals); },
      std::move(write));
}

// "session", "input" and an optional "approval", handed to op(till, session, input, approval).
template <class Op, class Write>
void run_return_input(Call call, Op op, Write write) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto input = call.arg<ReturnInput>("input", read_return_input);
  if (!input) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [op, session = std::move(*session), input = std::move(*input), approval = std::move(*approval)](
          till::Till& till) { return op(till, session, input, approval); },
      std::move(write));
}

}  // namespace commands
