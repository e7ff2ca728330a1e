/*
 * Answers customer lookups and sign-ups by reading the arguments, running one database call on the
 * core and writing the customer as the reply. A lookup by phone may find nobody, so it has a
 * writer of its own that takes an optional; the other two always write a customer.
 */
#include "commands/customer_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/sale_results.hpp"
#include "records/record_json.hpp"

namespace commands {

// Serves as the reader that create_customer passes to text_arg. It works on text and not on a
// parsed value, since parsing would already have dropped a repeated key. Of a parse error only the
// message is kept.
Read<NewCustomer> read_new_customer(std::string_view text) {
  auto input = json::from_text<NewCustomer>(text);
  if (!input) return std::unexpected(std::move(input.error().message));
  return std::move(*input);
}

void find_customer(Call call) {
  auto phone = call.arg<std::string>("phone");
  if (!phone) return;
  std::move(call).run_on_core(
      [phone = std::move(*phone)](till::Till& till) { return database::find_customer(till, phone); },
      [](const std::optional<catalogue_ops::CustomerSummary>& found) { return reply_found_customer(found); });
}

void customer(Call call) {
  auto uuid = call.arg<std::string>("customerUuid");
  if (!uuid) return;
  std::move(call).run_on_core([uuid = std::move(*uuid)](till::Till& till) { return database::customer(till, uuid); },
                              [](const catalogue_ops::CustomerSummary& found) { return reply_customer(found); });
}

void create_customer(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Read after the session, so a call with both arguments bad fails on the session.
  auto input = call.text_arg<NewCustomer>("input", read_new_customer);
  if (!input) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input)](till::Till& till) {
        return database::create_customer(till, session, input);
      },
      [](const catalogue_ops::CustomerSummary& created) { return reply_customer(created); });
}

}  // namespace commands
