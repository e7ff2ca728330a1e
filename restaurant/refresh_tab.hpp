#pragma once
// Reading one shared bill's copy from the back office on demand (a bill opened on screen), stored as a copy
// from the change stream would be, and answering the bill as this till then holds it.
#include <cstdint>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "records/tab_views.hpp"

namespace shared_bills {

// Without shared bills, offline or when the back office cannot be read (logged), the till's own view.
// A bill not on this till after that is tab_not_open.
std::expected<TabView, errors::PosError> refresh_tab(till::Till& till, const auth::Session& session,
                                                     std::string_view sale_uuid);

// One write transaction: the copy stored (applied at once, kept, or ignored) and the tickets it brought
// dated. True when it was applied at once.
std::expected<bool, errors::PosError> store_refreshed_bill(till::OpenTill& device, const nlohmann::json& copy,
                                                           std::int64_t now, const settings::Settings& settings);

}  // namespace shared_bills
