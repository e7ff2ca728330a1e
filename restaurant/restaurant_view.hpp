#pragma once
// The restaurant screens' read-only answers: the whole floor, the delivery riders and a dish's options.
// Each reads through one reader connection and writes nothing; none needs a session.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/restaurant_view.hpp"

namespace restaurant_ops {

std::expected<RestaurantView, errors::PosError> restaurant_view(till::Till& till);
// The floor as it stands at `now_ms`: the business date of the sold-out marks and the reservations still
// expected follow that moment.
std::expected<RestaurantView, errors::PosError> restaurant_view_at(till::Till& till, std::int64_t now_ms);

std::expected<std::vector<Rider>, errors::PosError> riders(till::Till& till);

// The pricing error item_not_found for a dish the catalogue does not have.
std::expected<DishOptions, errors::PosError> dish_options(till::Till& till, std::string_view item_uuid);
std::expected<DishOptions, errors::PosError> dish_options_at(till::Till& till, std::string_view item_uuid,
                                                             std::int64_t now_ms);

// The summaries whose bill is not among those shown on a table, in order.
std::vector<TabSummary> other_tabs(const std::vector<TabSummary>& summaries, const std::vector<std::string>& shown);

}  // namespace restaurant_ops
