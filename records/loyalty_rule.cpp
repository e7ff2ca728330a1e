/*
 * Reads the loyalty rules out of parsed JSON, matching each rule's keys to the members of
 * LoyaltyRule through one field table.
 */
#include "records/loyalty_rule.hpp"

#include "records/record_json.hpp"

// Only uuid, name and type lack the defaulted mark, so a rule may leave out its priority, flags,
// dates and config and still be read.
template <>
struct json::Table<LoyaltyRule> {
  static constexpr std::string_view name = "struct LoyaltyRule";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &LoyaltyRule::uuid),
      json::field("name", &LoyaltyRule::name),
      json::field("type", &LoyaltyRule::type),
      json::field("priority", &LoyaltyRule::priority, json::defaulted),
      json::field("stack_with_others", &LoyaltyRule::stack_with_others, json::defaulted),
      json::field("is_active", &LoyaltyRule::is_active, json::defaulted),
      json::field("start_date", &LoyaltyRule::start_date, json::defaulted),
      json::field("end_date", &LoyaltyRule::end_date, json::defaulted),
      json::field("config", &LoyaltyRule::config, json::defaulted),
  };
};

std::expected<std::vector<LoyaltyRule>, json::Error> LoyaltyRule::from_json(const nlohmann::json& rules) {
  return json::from_value<std::vector<LoyaltyRule>>(rules);
}
