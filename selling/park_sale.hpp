#pragma once
// Putting the cart on the screen aside on this till, for a staff member, to be recalled later.
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/cart.hpp"
#include "records/staff_session.hpp"

namespace selling {

// The labels the screen shows are cut to this many characters.
inline constexpr std::size_t kParkedLabelChars = 60;

// Stores the cart with the unit prices of its lines and clears the open sale; answers the parked sale's
// uuid. The owner is `owner_staff_uuid` when given (any staff row, active or not), else the session's staff.
std::expected<std::string, errors::PosError> park_sale(till::Till& till, const auth::Session& session,
                                                       const Cart& cart, const std::string& label,
                                                       const std::optional<std::string>& owner_staff_uuid);

// The first `count` characters of UTF-8 text; a malformed byte counts as one character.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace selling
