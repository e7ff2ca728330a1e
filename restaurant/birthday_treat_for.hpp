#pragma once
// The birthday treat a customer could take at the counter today.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/birthday_treat_offer.hpp"

namespace reservation_ops {

// The customer's usable grant on the branch's calendar date: the one ending first, then the smallest uuid;
// none without one. Reads only; needs no session.
std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> birthday_treat_for(till::Till& till,
                                                                                     std::string_view customer_uuid);
std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> birthday_treat_for_at(
    till::Till& till, std::string_view customer_uuid, std::int64_t now_ms);

}  // namespace reservation_ops
