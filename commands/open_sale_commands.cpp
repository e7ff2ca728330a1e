/*
 * Saves, reads back and drops the sale in progress, and records a cart that was cleared. Saving
 * needs a session, while reading and dropping take no arguments and act on whatever is kept.
 * Recording a cleared cart is a command of its own, which goes to selling instead of screen_ops.
 */
#include "commands/open_sale_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "auth/open_sale.hpp"
#include "commands/arguments.hpp"
#include "selling/parked_sales.hpp"

namespace commands {

void save_open_sale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Kept whatever JSON it holds: the screen's snapshot is its own business.
  auto sale = call.arg<json::Value>("sale");
  if (!sale) return;
  std::move(call).run_on_core([session = std::move(*session), sale = std::move(*sale)](till::Till& till) {
    return screen_ops::save_open_sale(till, session, sale);
  });
}

void open_sale(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::open_sale(till); },
                              [](const std::optional<OpenSale>& kept) {
                                // Nothing kept is an ordinary answer, not a failure: this text is
                                // JSON's own null, without quotes.
                                return kept ? json::to_text(*kept) : std::string("null");
                              });
}

void clear_open_sale(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::clear_open_sale(till); });
}

void record_cart_cleared(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto started_at = call.arg<std::int64_t>("cartStartedAt");
  if (!started_at) return;
  auto line_count = call.arg<std::uint64_t>("lineCount");
  // Like the tests around it, this asks only whether a number was read: a count of 0 still reaches
  // the core.
  if (!line_count) return;
  auto total_cents = call.arg<std::int64_t>("totalCents", read_cents);
  if (!total_cents) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  // No approval given is let through as empty; only one that cannot be read stops the command.
  if (!approval) return;
  std::move(call).run_on_core([session = std::move(*session), started_at = *started_at, line_count = *line_count,
                               total_cents = *total_cents, approval = std::move(*approval)](till::Till& till) {
    return selling::record_cart_cleared(till, session, started_at, line_count, total_cents, approval);
  });
}

}  // namespace commands
