/*
 * Keeps one process-wide implementation behind a mutex; registering swaps the pointer, and a call
 * copies it and then forwards to the copy.
 */
#include "restaurant/birthday_treat_on_bill.hpp"

#include <mutex>
#include <utility>

namespace reservation_ops {

namespace {

std::mutex registered_mutex;  // guards registered
std::shared_ptr<BillTreats> registered;

}  // namespace

std::shared_ptr<BillTreats> register_bill_treats(std::shared_ptr<BillTreats> treats) {
  std::lock_guard lock(registered_mutex);
  return std::exchange(registered, std::move(treats));
}

std::expected<TabView, errors::PosError> apply_birthday_treat(till::Till& till, const auth::Session& session,
                                                              std::string_view sale_uuid,
                                                              std::string_view grant_uuid) {
  std::shared_ptr<BillTreats> treats;
  {
    // The lock covers just the copy of the pointer, so the transaction runs without it. The shared
    // copy keeps the implementation alive until the call ends, even when another one is registered
    // meanwhile.
    std::lock_guard lock(registered_mutex);
    treats = registered;
  }
  if (!treats) {
    return std::unexpected(
        errors::PosError(errors::kinds::NotFound{"birthday treats on bills: this till runs without its bookings "
                                                 "module"}));
  }
  return treats->apply_birthday_treat(till, session, sale_uuid, grant_uuid);
}

}  // namespace reservation_ops
