#pragma once
// Payment holds on shared bills: before a till takes payment the back office holds the bill for it and
// answers its copy; the till pays without a hold when the back office cannot be reached. Also the fast
// sync pace the screens keep while bills are on screen.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/tabs.hpp"
#include "records/tab_views.hpp"
#include "restaurant/top_level_lines.hpp"

namespace shared_bills {

struct HoldOutcome {
  bool held = false;     // the back office holds the bill for this till now
  bool changed = false;  // its copy differed; the bill shows it and no hold is kept
  TabView tab;
};

// How long one call keeps the sync worker at its fast pace.
inline constexpr std::int64_t FAST_SYNC_SPELL_MS = 15000;

std::expected<HoldOutcome, errors::PosError> hold_tab_for_payment(till::Till& till, const auth::Session& session,
                                                                  std::string_view sale_uuid);
// True when the back office renewed the hold.
std::expected<bool, errors::PosError> renew_tab_hold(till::Till& till, const auth::Session& session,
                                                     std::string_view sale_uuid);
std::expected<void, errors::PosError> release_tab_hold(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid);
// Whether the branch keeps shared bills; when it does, the sync worker keeps its fast pace a while longer.
std::expected<bool, errors::PosError> keep_bills_fresh(till::Till& till);

// The bill whatever its status; tab_not_open when it is not on this till.
std::expected<TabView, errors::PosError> read_tab_view(till::Till& till, till::OpenTill& device,
                                                       const auth::Session& session, std::string_view sale_uuid);
std::expected<void, errors::PosError> clear_paying_since(till::OpenTill& device, std::string_view sale_uuid);
std::expected<void, errors::PosError> apply_server_bill(till::OpenTill& device, const nlohmann::json& copy);
// One write transaction: the held copy applied unless the bill has unsent changes. True when the bill's
// top-level lines, their quantities or its being open changed.
std::expected<bool, errors::PosError> apply_held_bill(till::OpenTill& device, std::string_view sale_uuid,
                                                      const nlohmann::json& copy, std::int64_t now,
                                                      const settings::Settings& settings,
                                                      const std::vector<LineQuantity>& quantities_before);
bool tab_no_longer_open(const repo::restaurant::Tab& tab);

}  // namespace shared_bills
