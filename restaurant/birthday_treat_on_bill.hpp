#pragma once
// Putting a customer's birthday treat on an open restaurant bill. The bookings layer does the work and
// registers it here at start-up; a till without it refuses every call.
#include <expected>
#include <memory>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace reservation_ops {

class BillTreats {
 public:
  virtual ~BillTreats() = default;
  // In one write transaction: the treat on the bill of `sale_uuid`, the grant marked used and its
  // redemption queued; answers the bill's view.
  virtual std::expected<TabView, errors::PosError> apply_birthday_treat(till::Till& till,
                                                                        const auth::Session& session,
                                                                        std::string_view sale_uuid,
                                                                        std::string_view grant_uuid) = 0;
};

// Registers the implementation for the whole process (none takes it away); answers the one it replaces.
std::shared_ptr<BillTreats> register_bill_treats(std::shared_ptr<BillTreats> treats);

// Through the registered implementation; without one, not_found and nothing changes.
std::expected<TabView, errors::PosError> apply_birthday_treat(till::Till& till, const auth::Session& session,
                                                              std::string_view sale_uuid,
                                                              std::string_view grant_uuid);

}  // namespace reservation_ops
