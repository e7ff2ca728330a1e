/*
 * Handles the commands that print, price, hold, pay or close a bill by reading their arguments and
 * passing them to the matching operation on the core. Each handler starts with the bill key, which
 * holds the session and the sale uuid, and returns at the first argument that cannot be read,
 * before any core work is asked for. The values are moved into the lambda, which owns them and
 * does not lean on the handler's locals. run_on_core consumes the Call, so nothing may use it
 * afterwards.
 */
#include "commands/bill_closing_commands.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "auth/kept_screens.hpp"
#include "commands/sale_results.hpp"
#include "commands/tab_arguments.hpp"
#include "commands/tab_results.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/pay_tab.hpp"
#include "restaurant/payment_holds.hpp"
#include "restaurant/print_bill.hpp"
#include "restaurant/void_tab.hpp"

namespace commands {

namespace {

using CloseRestaurantBill = std::expected<void, errors::PosError> (*)(till::Till&, const auth::Session&,
                                                                      std::string_view, std::string_view,
                                                                      const std::optional<auth::Approval>&);

// Shared by voiding a bill and leaving it unpaid, which take the same arguments and differ only in
// the function passed as close. That function must match the alias above exactly, as it is held as
// a plain pointer.
void close_restaurant_bill(Call call, CloseRestaurantBill close) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto reason = call.arg<std::string>("reason");
  if (!reason) return;
  // Two optionals are nested here: the outer one is empty when the argument cannot be read, the
  // inner one when no approval was given. Only the first stops the command; the second is passed
  // on for the operation to judge.
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core([close, bill = std::move(*bill), reason = std::move(*reason),
                               approval = std::move(*approval)](till::Till& till) {
    return close(till, bill.session, bill.sale_uuid, reason, approval);
  });
}

}  // namespace

void print_bill(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto guests = call.optional_arg<std::int64_t>("guests");
  if (!guests) return;
  // Dereferencing guests once leaves an optional count, so a print without a number of guests
  // reaches print_bill as none and not as 0.
  std::move(call).run_on_core(
      [bill = std::move(*bill), guests = *guests](till::Till& till) {
        return restaurant_ops::print_bill(till, bill.session, bill.sale_uuid, guests);
      },
      reply_bill_print);
}

void void_tab(Call call) { close_restaurant_bill(std::move(call), restaurant_ops::void_tab); }

void leave_tab_unpaid(Call call) { close_restaurant_bill(std::move(call), restaurant_ops::leave_tab_unpaid); }

void hold_tab_for_payment(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill)](till::Till& till) {
        return shared_bills::hold_tab_for_payment(till, bill.session, bill.sale_uuid);
      },
      reply_tab_hold);
}

// The operation's bool is sent as the bare JSON text true or false. A false is therefore a normal
// answer, separate from an error.
void renew_tab_hold(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill)](till::Till& till) {
        return shared_bills::renew_tab_hold(till, bill.session, bill.sale_uuid);
      },
      [](bool renewed) { return std::string(renewed ? "true" : "false"); });
}

void release_tab_hold(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  // No reply writer is passed, as with the closing commands, because there is no record to send
  // back.
  std::move(call).run_on_core([bill = std::move(*bill)](till::Till& till) {
    return shared_bills::release_tab_hold(till, bill.session, bill.sale_uuid);
  });
}

void pay_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  auto tenders = call.arg<std::vector<pricing::Tender>>("tenders", read_tenders);
  if (!tenders) return;
  auto approvals = call.arg<std::vector<auth::Approval>>("approvals", read_approvals);
  if (!approvals) return;
  // Required even when the answer is false, so a page that leaves it out is stopped here and is
  // not taken as having said no. The deposit extra below may be absent.
  auto age_confirmed = call.arg<bool>("ageConfirmed");
  if (!age_confirmed) return;
  auto deposit_extra = call.optional_arg<restaurant_ops::DepositExtra>("depositExtra", read_deposit_extra);
  if (!deposit_extra) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill), tenders = std::move(*tenders), approvals = std::move(*approvals),
       age_confirmed = *age_confirmed, deposit_extra = *deposit_extra](till::Till& till) {
        auto paid = restaurant_ops::pay_tab(till, bill.session, bill.sale_uuid, tenders, approvals, age_confirmed,
                                            deposit_extra);
        // The pay screen kept for this bill is done with: a page that ends before it clears it must not find a
        // payment to tell as lost. Kept on a failure to clear, the page clears it as before.
        if (paid) (void)screen_ops::clear_bill_payment(till, bill.sale_uuid);
        // The payment's own result is returned whatever the clearing gave, since a failed clear
        // must not make a paid bill look unpaid.
        return paid;
      },
      [](selling::CompletedSale& sale) { return reply_completed_sale(std::move(sale)); });
}

// Needs only the bill key; the priced cart writes its own JSON text for the reply.
void price_tab(Call call) {
  auto bill = read_bill_key(call);
  if (!bill) return;
  std::move(call).run_on_core(
      [bill = std::move(*bill)](till::Till& till) {
        return restaurant_ops::price_tab(till, bill.session, bill.sale_uuid);
      },
      [](const pricing::PricedCart& priced) { return priced.to_json_text(); });
}

}  // namespace commands
