/*
 * Looks up a customer's treat and puts a granted one on a bill, as two separate calls. The lookup
 * needs just the customer, while applying needs a session, the bill and the uuid of the grant.
 * Nothing is kept here between the two calls.
 */
#include "commands/birthday_treat_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/tab_results.hpp"
#include "restaurant/birthday_treat_for.hpp"
#include "restaurant/birthday_treat_on_bill.hpp"

namespace commands {

void birthday_treat_for(Call call) {
  auto customer_uuid = call.arg<std::string>("customerUuid");
  if (!customer_uuid) return;
  // The result has two layers: an error from the operation rejects the call, whereas an empty
  // offer is a success and goes to the writer like any other.
  std::move(call).run_on_core(
      [customer_uuid = std::move(*customer_uuid)](till::Till& till) {
        return reservation_ops::birthday_treat_for(till, customer_uuid);
      },
      [](const std::optional<BirthdayTreatOffer>& offer) { return BirthdayTreatOffer::serialize(offer); });
}

void apply_birthday_treat(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto sale_uuid = call.arg<std::string>("saleUuid");
  if (!sale_uuid) return;
  auto grant_uuid = call.arg<std::string>("grantUuid");
  if (!grant_uuid) return;
  std::move(call).run_on_core(
      [session = std::move(*session), sale_uuid = std::move(*sale_uuid),
       grant_uuid = std::move(*grant_uuid)](till::Till& till) {
        return reservation_ops::apply_birthday_treat(till, session, sale_uuid, grant_uuid);
      },
      [](const TabView& view) { return reply_tab(view); });
}

}  // namespace commands
