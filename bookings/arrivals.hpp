#pragma once
// Guests of a booking coming in (all of the party, or how many so far) or not coming at all. Both change
// only the till-side columns and queue the change for the back office.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/booking_views.hpp"
#include "records/staff_session.hpp"

namespace reservation_ops {

// `arrived_count` is the total come so far (1 to 200); none means the whole party. Fewer than the party
// size leaves it partly arrived; more counts as arrived with that count.
std::expected<ReservationView, errors::PosError> mark_arrived(till::Till& till, const auth::Session& session,
                                                              std::string_view reservation_uuid,
                                                              std::optional<std::int64_t> arrived_count);

// Guests already counted stay counted.
std::expected<ReservationView, errors::PosError> mark_no_show(till::Till& till, const auth::Session& session,
                                                              std::string_view reservation_uuid);

}  // namespace reservation_ops
