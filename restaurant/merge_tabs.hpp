#pragma once
// Merging two open bills: every line and kitchen ticket of one bill joins the kept bill, covers add up,
// the booking data follows, and the merged-away bill closes as "merged". One "tab.merged" speaks for both.
#include <expected>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

// Body of "merge_tabs": the kept bill's view.
std::expected<TabView, errors::PosError> merge_tabs(till::Till& till, const auth::Session& session,
                                                    std::string_view into_sale_uuid,
                                                    std::string_view from_sale_uuid);

}  // namespace restaurant_ops
