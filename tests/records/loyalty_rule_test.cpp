/*
 * Pins how a JSON list of loyalty rules becomes LoyaltyRule values, and which message comes back
 * when it is refused. Each table row goes through read, which parses the text first and hands the
 * parsed value to LoyaltyRule::from_json. The result is then compared with a full vector or an
 * exact message. Because from_json works on a value and not on text, its messages carry no line or
 * column.
 */
#include "records/loyalty_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace loyalty_rule_test {

namespace {

using namespace std::chrono;

// Sets three fields and leaves the others at the LoyaltyRule defaults, so comparing with this
// result also checks those defaults.
LoyaltyRule rule(std::string uuid, std::string name, std::string type) {
  LoyaltyRule r;
  r.uuid = std::move(uuid);
  r.name = std::move(name);
  r.type = std::move(type);
  return r;
}

// Rows must be well-formed JSON: nlohmann's parse throws on a syntax error, so just the refusals
// of from_json arrive as json::Error.
std::expected<std::vector<LoyaltyRule>, json::Error> read(std::string_view text) {
  return LoyaltyRule::from_json(nlohmann::json::parse(text));
}

TEST(LoyaltyRule, ReadsRulesWithTheirDefaults) {
  // Expected from both the shuffled object and the nine-value array, whose order is uuid, name,
  // type, priority, stack_with_others, is_active, start_date, end_date, config.
  LoyaltyRule full = rule("r1", "Visits", "visit");
  full.priority = -2;
  full.stack_with_others = true;
  full.is_active = false;
  full.start_date = 2024y / March / 1d;
  full.end_date = 2024y / December / 31d;
  full.config = nlohmann::json::parse(R"({"points_awarded":10,"days_of_week":[1,5]})");
  // Wanted for the array that stops after 0 and true: trailing values may be left off, and
  // priority 0 has to equal the default.
  LoyaltyRule stacked = rule("r1", "Visits", "visit");
  stacked.stack_with_others = true;
  // The parser keeps the last value of a repeated key, so "First" is gone before from_json runs.
  LoyaltyRule later = rule("r1", "Second", "visit");
  const struct {
    std::string_view json;
    std::vector<LoyaltyRule> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"uuid":"r1","name":"Visits","type":"visit"}])", {rule("r1", "Visits", "visit")}},
      {R"([{"uuid":"r1","name":"Visits","type":"visit","start_date":null,"end_date":null,"config":null}])",
       {rule("r1", "Visits", "visit")}},
      {R"([{"config":{"days_of_week":[1,5],"points_awarded":10},"end_date":"2024-12-31","start_date":"2024-03-01",
            "is_active":false,"stack_with_others":true,"priority":-2,"type":"visit","name":"Visits","uuid":"r1",
            "unknown":[1]}])",
       {full}},
      {R"([["r1","Visits","visit",-2,true,false,"2024-03-01","2024-12-31",{"points_awarded":10,"days_of_week":[1,5]}]])",
       {full}},
      {R"([["r1","Visits","visit"],["r2","Spin","lucky_wheel"]])",
       {rule("r1", "Visits", "visit"), rule("r2", "Spin", "lucky_wheel")}},
      {R"([["r1","Visits","visit",0,true]])", {stacked}},
      {R"([{"uuid":"r1","name":"First","type":"visit","name":"Second"}])", {later}},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    // Stops before *got is read without a value; the message calls error() just when the check
    // fails.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// A valid first rule does not survive a bad second one. Null is refused for is_active and
// priority, though the dates and config accept it.
TEST(LoyaltyRule, OneBadRuleRefusesTheWholeList) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"rules":[]})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"uuid":"r1","name":"a","type":"visit"},"r2"])", "invalid type: string \"r2\", expected struct LoyaltyRule"},
      {R"([{"uuid":"r1"}])", "missing field `name`"},
      {R"([{"name":"a","type":"visit"}])", "missing field `uuid`"},
      {R"([{"uuid":"r1","name":"a","type":"visit","is_active":null}])", "invalid type: null, expected a boolean"},
      {R"([{"uuid":"r1","name":"a","type":"visit","priority":null}])", "invalid type: null, expected i64"},
      {R"([{"uuid":"r1","name":"a","type":"visit","priority":1.0}])",
       "invalid type: floating point `1.0`, expected i64"},
      {R"([{"uuid":"r1","name":"a","type":"visit","priority":"3"}])", "invalid type: string \"3\", expected i64"},
      {R"([{"uuid":"r1","name":"a","type":"visit","priority":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"uuid":"r1","name":"a","type":7}])", "invalid type: integer `7`, expected a string"},
      {R"([{"uuid":"r1","name":"a","type":"visit","start_date":"2024-02-30"}])", "input is out of range"},
      {R"([{"uuid":"r1","name":"a","type":"visit","end_date":"01/03/2024"}])", "input contains invalid characters"},
      {R"([{"uuid":"r1","name":"a","type":"visit","start_date":20240301}])",
       "invalid type: integer `20240301`, expected a formatted date string"},
      {R"([["r1","a"]])", "invalid length 2, expected struct LoyaltyRule with 9 elements"},
      {R"([["r1","a","visit",0,false,true,null,null,null,1]])", "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

}  // namespace

}  // namespace loyalty_rule_test
