#pragma once
// The estimate of the loyalty points a sale earns, from the business's loyalty rules. The back office
// awards the real points; the estimate never fails and a rule it cannot read earns nothing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pricing/local_time.hpp"
#include "records/decimal.hpp"
#include "records/loyalty_rule.hpp"

namespace pricing::loyalty {

struct LoyaltyProgram {
  std::vector<LoyaltyRule> rules;  // settings order
  TimeZone time_zone;
};

struct LoyaltyCustomer {
  std::optional<std::int64_t> total_visits;  // before this sale
  std::optional<std::chrono::year_month_day> date_of_birth;
  std::optional<double> member_multiplier;  // applied by the caller, not here
};

// One per priced line with a catalogue item, not covered by a membership.
struct LoyaltyLine {
  std::string item_uuid;
  std::optional<std::string> sku;
  Quantity quantity;
};

// 0 or more.
std::int64_t points_for_sale(const LoyaltyProgram& program, const LoyaltyCustomer& customer,
                             std::int64_t amount_cents, Instant now, std::span<const LoyaltyLine> lines);

// A multiplier above 1 gives (multiplier - 1) times the points so far; else "points_bonus".
std::int64_t rule_bonus(const nlohmann::json& config, std::int64_t points_so_far);

}  // namespace pricing::loyalty
