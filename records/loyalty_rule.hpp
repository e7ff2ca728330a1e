#pragma once
// One rule of the loyalty programme, as the settings row "loyalty_rules" lists them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/json_reader.hpp"

struct LoyaltyRule {
  std::string uuid;
  std::string name;
  // Free text; the points estimate decides which types it acts on.
  std::string type;
  std::int64_t priority = 0;
  bool stack_with_others = false;
  bool is_active = true;
  std::optional<std::chrono::year_month_day> start_date;
  std::optional<std::chrono::year_month_day> end_date;
  // Kept exactly as sent; its keys depend on `type`.
  nlohmann::json config;

  // The rules from a parsed JSON array; one bad rule refuses the whole list.
  static std::expected<std::vector<LoyaltyRule>, json::Error> from_json(const nlohmann::json& rules);

  bool operator==(const LoyaltyRule&) const = default;
};
