/*
 * Lists the received payments and holds or frees one by its uuid, each in a single call to
 * screen_ops on the core.
 */
#include "commands/mpesa_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "auth/mpesa_payments.hpp"
#include "records/mpesa_views.hpp"

namespace commands {

void mpesa_payments(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::mpesa_payments(till); },
                              [](const std::vector<MpesaPaymentView>& payments) { return json::to_text(payments); });
}

void reserve_mpesa_payment(Call call) {
  auto payment_uuid = call.arg<std::string>("paymentUuid");
  if (!payment_uuid) return;
  // The reservation the core returns is the answer; the release below has no result to write and
  // so passes no reply function.
  std::move(call).run_on_core(
      [uuid = std::move(*payment_uuid)](till::Till& till) { return screen_ops::reserve_mpesa_payment(till, uuid); },
      [](const MpesaPaymentReservation& reserved) { return json::to_text(reserved); });
}

void release_mpesa_payment(Call call) {
  auto payment_uuid = call.arg<std::string>("paymentUuid");
  if (!payment_uuid) return;
  std::move(call).run_on_core(
      [uuid = std::move(*payment_uuid)](till::Till& till) { return screen_ops::release_mpesa_payment(till, uuid); });
}

}  // namespace commands
