#pragma once
// Putting a customer's birthday treat on an open bill: the grant checked, the treat placed on the bill's
// lines (its reward dish added when the bill lacks it), the grant marked used and its redemption queued.
#include <expected>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"
#include "restaurant/birthday_treat_on_bill.hpp"

namespace reservation_ops {

std::expected<TabView, errors::PosError> put_birthday_treat(till::Till& till, const auth::Session& session,
                                                            std::string_view sale_uuid, std::string_view grant_uuid);

// The bookings layer's side of reservation_ops::apply_birthday_treat.
class BookingTreats : public BillTreats {
 public:
  std::expected<TabView, errors::PosError> apply_birthday_treat(till::Till& till, const auth::Session& session,
                                                                std::string_view sale_uuid,
                                                                std::string_view grant_uuid) override {
    return put_birthday_treat(till, session, sale_uuid, grant_uuid);
  }
};

}  // namespace reservation_ops
