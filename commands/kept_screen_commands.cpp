/*
 * Keeps two things on the till across screens: an unfinished bill payment and the till's lock.
 * Each has a handler to save it, one to read it back and one to clear it. The reads answer JSON
 * null when nothing is kept, so the screen can tell that from a failure, which arrives as a
 * rejection.
 */
#include "commands/kept_screen_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "auth/kept_screens.hpp"
#include "commands/arguments.hpp"
#include "records/time_util.hpp"

namespace commands {

void save_bill_payment(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto sale_uuid = call.arg<std::string>("saleUuid");
  if (!sale_uuid) return;
  // Taken as a raw JSON value: its shape is not checked here, and it goes to the core as it came.
  auto payment = call.arg<json::Value>("payment");
  if (!payment) return;
  std::move(call).run_on_core([session = std::move(*session), sale_uuid = std::move(*sale_uuid),
                               payment = std::move(*payment)](till::Till& till) {
    // The clock is read inside the closure, so the time is that of the core work and not of the
    // call's arrival.
    return screen_ops::save_bill_payment(till, session, sale_uuid, payment, time_util::now_ms());
  });
}

void bill_payment(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::bill_payment(till); },
                              [](const std::optional<screen_ops::KeptBillPayment>& kept) {
                                // An empty optional has no record to write, so the JSON word is
                                // given directly as text.
                                return kept ? json::to_text(*kept) : std::string("null");
                              });
}

void clear_bill_payment(Call call) {
  auto sale_uuid = call.arg<std::string>("saleUuid");
  if (!sale_uuid) return;
  std::move(call).run_on_core([sale_uuid = std::move(*sale_uuid)](till::Till& till) {
    return screen_ops::clear_bill_payment(till, sale_uuid);
  });
}

void lock_till(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  std::move(call).run_on_core([session = std::move(*session)](till::Till& till) {
    // Stamped when the lock is carried out, like the kept payment.
    return screen_ops::lock_till(till, session, time_util::now_ms());
  });
}

void till_lock(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::till_lock(till); },
                              [](const std::optional<screen_ops::TillLock>& lock) {
                                return lock ? json::to_text(*lock) : std::string("null");
                              });
}

void unlock_till(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::unlock_till(till); });
}

}  // namespace commands
