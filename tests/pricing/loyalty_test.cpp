/*
 * Runs loyalty rules over made-up sales and compares the points earned. rule() builds a rule from
 * JSON text, and points() puts the rules into a Nairobi program and hands them to points_for_sale
 * with the sale, customer and time. The tests are tables whose rows are one call each, with kNow
 * as the usual time, so dates never depend on the real clock. The last test calls rule_bonus
 * directly and sees one rule's bonus before any adding up.
 */
#include "pricing/loyalty.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "tests/pricing/largest_amount.hpp"

namespace loyalty_test {

namespace {

using namespace std::chrono;
using pricing::Instant;
using pricing::Quantity;
using pricing::loyalty::LoyaltyCustomer;
using pricing::loyalty::LoyaltyLine;
using pricing::loyalty::LoyaltyProgram;
using pricing::loyalty::points_for_sale;
using pricing::loyalty::rule_bonus;

// The lower end at which a bonus is held when its config number lies below the 64-bit range, as
// -1e300 does.
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

// Takes UTC hours. The program runs three hours ahead, so any hour from 21:00 on already falls on
// the next local date.
Instant utc(year_month_day day, int h, int min) { return Instant{sys_days{day} + hours{h} + minutes{min}}; }

// Noon in Nairobi (UTC+3) on a local date.
Instant noon(year_month_day day) { return utc(day, 9, 0); }

// A Thursday.
constexpr year_month_day kToday = 2026y / December / 17d;
// Noon is far from both midnights, so UTC and Nairobi agree on the date here; rows that need them
// to differ pass their own time.
const Instant kNow = noon(kToday);

// The config must be valid JSON, since parse throws otherwise; wrong shapes such as an array or
// null still parse and reach the rule. By default rules stack and share priority 0.
LoyaltyRule rule(std::string type, std::string_view config, std::int64_t priority = 0, bool stack = true) {
  LoyaltyRule r;
  // The uuid is built before type is moved from on the next line; in the other order it would lose
  // its type. Two rules of one type and priority would share a uuid.
  r.uuid = type + "-" + std::to_string(priority);
  r.type = std::move(type);
  r.config = nlohmann::json::parse(config);
  r.priority = priority;
  r.stack_with_others = stack;
  return r;
}

// The defaults describe a sale of nothing at kNow by a customer with no birthday or visit count,
// so a test passes only what its rule reads. The default customer is a temporary that lives until
// the call returns.
std::int64_t points(std::vector<LoyaltyRule> rules, std::int64_t amount_cents = 0, Instant now = kNow,
                    const LoyaltyCustomer& customer = {}, std::vector<LoyaltyLine> lines = {}) {
  // value() throws if the zone data lacks Nairobi, so a broken setup fails loudly instead of
  // counting in another zone.
  const LoyaltyProgram program{std::move(rules), pricing::TimeZone::named("Africa/Nairobi").value()};
  return points_for_sale(program, customer, amount_cents, now, lines);
}

// Points are cents times the rate over 100, with halves rounded up: 1000 cents at 0.25 is 2.5, so
// 3, while 99 cents at 0.5 is 0.495, so 0. The minimum spend is inclusive and keeps its fraction:
// 499.995 shillings is 49999.5 cents, which 49999 does not reach. An unreadable minimum is
// ignored, but a missing, unreadable or negative rate earns nothing. Products past the 64-bit
// range are held at kLargest.
TEST(LoyaltySpend, EarnsPointsPerShillingRoundedExactly) {
  const struct {
    std::string_view type;
    std::string_view config;
    std::int64_t amount_cents;
    std::int64_t want;
  } cases[] = {
      {"spend", R"({"points_per_kes":0.1})", 2345, 2},
      // 1.005 x 100 is 100.49999999999999 in double; the exact 100.5 rounds up.
      {"spend", R"({"points_per_kes":1.005})", 10000, 101},
      {"spend", R"({"points_per_kes":"1.005"})", 10000, 101},
      {"spend", R"({"points_per_kes":0.25})", 1000, 3},
      {"spend", R"({"points_per_kes":0.5})", 100, 1},
      {"spend", R"({"points_per_kes":0.5})", 99, 0},
      {"credit_repayment", R"({"points_per_kes":2})", 12345, 247},
      {"spend", R"({"points_per_kes":1,"min_spend_kes":500})", 49999, 0},
      {"spend", R"({"points_per_kes":1,"min_spend_kes":500})", 50000, 500},
      {"spend", R"({"points_per_kes":1,"min_spend_kes":" 499.995 "})", 49999, 0},
      {"spend", R"({"points_per_kes":1,"min_spend_kes":"many"})", 100, 1},
      {"spend", R"({"min_spend_kes":0})", 100000, 0},
      {"spend", R"({"points_per_kes":"many"})", 100000, 0},
      {"spend", R"({"points_per_kes":-1})", 100000, 0},
      {"spend", R"([1])", 100000, 0},
      // Beyond 18 decimals: read as a long double.
      {"spend", R"({"points_per_kes":"0.1000000000000000000001"})", 2345, 2},
      {"spend", R"({"points_per_kes":1e30})", 100, kLargest},
      {"spend", R"({"points_per_kes":9223372036854775807})", kLargest, kLargest},
  };
  // The message repeats type, config and amount because the rows have no names.
  for (const auto& c : cases)
    EXPECT_EQ(points({rule(std::string(c.type), c.config)}, c.amount_cents), c.want)
        << c.type << " " << c.config << " on " << c.amount_cents;
}

TEST(LoyaltyVisit, EarnsItsAwardMadeWholeOrOnePoint) {
  const struct {
    std::string_view config;
    std::int64_t want;
  } cases[] = {
      {"{}", 1},
      {"null", 1},
      {"[5]", 1},
      {R"({"points_awarded":"five"})", 1},
      {R"({"points_awarded":null})", 1},
      {R"({"points_awarded":5})", 5},
      {R"({"points_awarded":" 7 "})", 7},
      {R"({"points_awarded":2.9})", 2},
      {R"({"points_awarded":0})", 0},
      {R"({"points_awarded":-3})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(points({rule("visit", c.config)}), c.want) << c.config;
}

// Two effects of a non-stacking rule are covered. If it earns, nothing after it runs; if something
// before it has earned, it is itself skipped. A rule that earns 0 counts as not having run in both
// respects. The sort must be stable, because equal priorities are decided by the listed order.
TEST(LoyaltyRules, RunByPriorityAndStopAtTheFirstNonStackingRuleThatEarns) {
  // At 10000 cents this rule earns 100, so a visit that wrongly ran after it would show as 101. At
  // 0 cents it earns nothing and the visit's single point remains.
  const auto spend = rule("spend", R"({"points_per_kes":1})", 1, false);
  const auto visit = rule("visit", "{}", 2, true);
  const struct {
    std::string_view name;
    std::vector<LoyaltyRule> rules;
    std::int64_t amount_cents;
    std::int64_t want;
  } cases[] = {
      {"the spend rule earns and stops the walk", {spend, visit}, 10000, 100},
      {"the spend rule earns nothing, the visit still counts", {spend, visit}, 0, 1},
      {"a non-stacking rule after one that earned is skipped",
       {rule("visit", R"({"points_awarded":3})", 1), rule("referral", R"({"points_bonus":5})", 2, false)}, 0, 3},
      {"stacking rules add up",
       {rule("visit", R"({"points_awarded":3})", 1), rule("referral", R"({"points_bonus":5})", 2)}, 0, 8},
      {"lower priority first whatever the listed order",
       {rule("referral", R"({"points_bonus":7})", 5, false), rule("visit", "{}", 1, false)}, 0, 1},
      {"equal priorities keep the listed order",
       {rule("referral", R"({"points_bonus":7})", 0, false), rule("visit", "{}", 0, false)}, 0, 7},
      {"equal priorities keep the listed order, reversed",
       {rule("visit", "{}", 0, false), rule("referral", R"({"points_bonus":7})", 0, false)}, 0, 1},
      {"a rule that earns nothing does not stop the walk",
       {rule("referral", "{}", 0, false), rule("visit", "{}", 1, false)}, 0, 1},
      {"the sum holds at the largest value",
       {rule("referral", R"({"points_bonus":9223372036854775807})"), rule("visit", "{}", 1)}, 0, kLargest},
  };
  for (const auto& c : cases) EXPECT_EQ(points(c.rules, c.amount_cents), c.want) << c.name;
}

// Both end dates are inclusive and compared with the local date of the sale. A rule without dates
// is not limited on that side.
TEST(LoyaltyRules, CountOnlyActiveRulesOfKnownTypesWithinTheirLocalDates) {
  constexpr year_month_day yesterday = 2026y / December / 16d;
  constexpr year_month_day tomorrow = 2026y / December / 18d;
  // Each row changes one field of a rule that would otherwise earn 1 point, so a 0 can only come
  // from that field.
  const auto visit = [](auto change) {
    LoyaltyRule r = rule("visit", "{}");
    change(r);
    return r;
  };
  // The unknown type carries both award keys, so its 0 shows that the type was refused, not that
  // the config held no number.
  const struct {
    std::string_view name;
    LoyaltyRule rule;
    Instant now;
    std::int64_t want;
  } cases[] = {
      {"inactive", visit([](auto& r) { r.is_active = false; }), kNow, 0},
      {"ended yesterday", visit([&](auto& r) { r.end_date = yesterday; }), kNow, 0},
      {"ends today", visit([&](auto& r) { r.end_date = kToday; }), kNow, 1},
      {"starts today", visit([&](auto& r) { r.start_date = kToday; }), kNow, 1},
      {"starts tomorrow", visit([&](auto& r) { r.start_date = tomorrow; }), kNow, 0},
      // 22:30 UTC on the 17th is 01:30 on the 18th in Nairobi.
      {"ended on the UTC date, not the local one", visit([&](auto& r) { r.end_date = kToday; }),
       utc(kToday, 22, 30), 0},
      {"starts on the local date already", visit([&](auto& r) { r.start_date = tomorrow; }), utc(kToday, 22, 30), 1},
      {"another type", rule("lucky_wheel", R"({"points_awarded":5,"points_bonus":5})"), kNow, 0},
      {"type texts are exact", rule("Visit", "{}"), kNow, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(points({c.rule}, 0, c.now), c.want) << c.name;
}

// A multiplier above 1 adds the part above 1 times the points so far: 1.15 on 10 adds 1.5, rounded
// to 2, for 12. It also takes the place of points_bonus, so with nothing earned before it the
// result is 0 even where a fixed bonus of 15 is given. A multiplier of 1 or less leaves the fixed
// bonus in force.
TEST(LoyaltyBonus, AddsToThePointsEarnedSoFar) {
  const struct {
    std::int64_t earned_before;  // by a stacking rule ahead of the bonus; 0: none
    std::string_view config;
    std::int64_t want;
  } cases[] = {
      {40, R"({"multiplier":2})", 80},
      {40, R"({"multiplier":1,"points_bonus":15})", 55},
      {0, R"({"multiplier":2})", 0},
      {0, R"({"multiplier":2,"points_bonus":15})", 0},
      {0, R"({"points_bonus":15})", 15},
      // 0.15 x 10 is 1.4999999999999991 in double; the exact 1.5 rounds up.
      {10, R"({"multiplier":1.15})", 12},
      {40, R"({"multiplier":"3"})", 120},
      {40, R"({"multiplier":0.5,"points_bonus":3})", 43},
      {40, "{}", 40},
  };
  for (const auto& c : cases) {
    std::vector<LoyaltyRule> rules;
    // The visit gets priority 0 and the bonus 1, since a multiplier sees only what was earned
    // ahead of it. A row with 0 adds no visit at all.
    if (c.earned_before > 0)
      rules.push_back(rule("visit", nlohmann::json{{"points_awarded", c.earned_before}}.dump(), 0));
    rules.push_back(rule("bonus", c.config, 1));
    EXPECT_EQ(points(rules), c.want) << c.config << " after " << c.earned_before;
  }
}

// Days are numbered from 0 for Sunday to 6 for Saturday and compared with the local weekday. A
// list limits the bonus to its days, so an empty list excludes every day, while a missing key or a
// value that is not a list sets no limit. Entries may be whole numbers or their text with a sign,
// but 6.0, padded text and nested lists match nothing. An entry that can't match does not spoil
// the others: the last row still finds 4, Thursday.
TEST(LoyaltyBonus, HoldsOnTheListedLocalWeekdays) {
  const Instant saturday = noon(2026y / December / 19d);
  const Instant sunday = noon(2026y / December / 20d);
  const Instant monday = noon(2026y / December / 21d);
  const struct {
    std::string_view days;  // "days_of_week", or none
    Instant now;
    bool holds;
  } cases[] = {
      {"[0,6]", sunday, true},
      {"[0,6]", saturday, true},
      {"[0,6]", monday, false},
      {"[0,6]", kNow, false},
      // 21:30 UTC on Sunday is 00:30 on Monday in Nairobi; on Friday, it is Saturday.
      {"[0]", utc(2026y / December / 20d, 21, 30), false},
      {"[6]", utc(2026y / December / 18d, 21, 30), true},
      {"[]", sunday, false},
      {"", monday, true},
      {R"("0")", monday, true},
      {"null", monday, true},
      {R"(["6"])", saturday, true},
      {R"(["+6"])", saturday, true},
      {R"(["-0"])", sunday, true},
      {R"(["-1"])", monday, false},
      {R"([6.0])", saturday, false},
      {R"([" 6"])", saturday, false},
      {R"(["6 "])", saturday, false},
      {R"(["six"])", saturday, false},
      {R"([true])", monday, false},
      {R"([[6]])", saturday, false},
      {R"(["99999999999999999999999"])", saturday, false},
      {R"([18446744073709551615, -1, 4])", kNow, true},
  };
  for (const auto& c : cases) {
    auto config = nlohmann::json{{"points_bonus", 5}};
    // Empty text leaves the key out altogether, which is a different case from "[]" or "null".
    if (!c.days.empty()) config["days_of_week"] = nlohmann::json::parse(c.days);
    EXPECT_EQ(points({rule("bonus", config.dump())}, 0, c.now), c.holds ? 5 : 0) << c.days;
  }
}

// Quantities are in thousandths, so the "tea" lines of 1500 and 2000 make 3.5 units, and at 2
// points that is 7. The rate is cut to a whole number first: 0.5 becomes 0 and earns nothing, and
// 2.9 counts as 2. Points are cut as well, so 3.5 units at 1 point give 3.
TEST(LoyaltyProduct, EarnsPerUnitOfTheChosenItemOrSku) {
  // The sku adds the 500 of "tea-large" to reach 4 units, which tells the two ways of matching
  // apart. The line of -3000 must be left out; counted in, it would lower the "tea" result from 7
  // to 1.
  const std::vector<LoyaltyLine> lines{
      {"tea", "T1", Quantity{1500}}, {"tea", "T1", Quantity{2000}}, {"tea-large", "T1", Quantity{500}},
      {"cake", std::nullopt, Quantity{4000}}, {"tea", "T1", Quantity{-3000}},
  };
  // Two such quantities already pass the 64-bit range when added, before the rate multiplies them,
  // so the sum itself has to hold at its limit.
  const LoyaltyLine most{"tea", std::nullopt, Quantity{kLargest}};
  const std::vector<LoyaltyLine> huge{most, most, most};
  const struct {
    std::string_view config;
    std::vector<LoyaltyLine> lines;
    std::int64_t want;
  } cases[] = {
      {R"({"service_uuid":"tea","points_per_unit":2})", lines, 7},
      {R"({"service_uuid":"tea","points_per_unit":0.5})", lines, 0},
      {R"({"service_uuid":"tea","points_per_unit":2.9})", lines, 7},
      {R"({"service_uuid":"tea","points_per_unit":1})", lines, 3},
      {R"({"sku":"T1","points_per_unit":2})", lines, 8},
      // A line that matches both counts once.
      {R"({"service_uuid":"tea","sku":"T1","points_per_unit":2})", lines, 8},
      {R"({"service_uuid":"","sku":"T1","points_per_unit":"2"})", lines, 8},
      {R"({"service_uuid":"cake","sku":"","points_per_unit":1})", lines, 4},
      {R"({"service_uuid":"","points_per_unit":2})", lines, 0},
      {R"({"service_uuid":7,"points_per_unit":2})", lines, 0},
      {R"({"points_per_unit":2})", lines, 0},
      {R"({"service_uuid":"tea"})", lines, 0},
      {R"({"service_uuid":"tea","points_per_unit":2})", {}, 0},
      {R"({"service_uuid":"tea","points_per_unit":9223372036854775807})", huge, kLargest},
  };
  for (const auto& c : cases) EXPECT_EQ(points({rule("product", c.config)}, 0, kNow, {}, c.lines), c.want) << c.config;
}

// The window includes the third day on both sides. Around 1 March 2027 it runs from 26 February to
// 4 March; around 29 February 2028 it runs from 26 February to 3 March. Near New Year it does not
// wrap: on 30 December 2026 the birthday compared is 1 January 2026, almost a year back. A
// customer without a date of birth earns nothing.
TEST(LoyaltyBirthday, HoldsWithinThreeDaysOfThisYearsBirthday) {
  constexpr year_month_day leap_born = 2000y / February / 29d;
  constexpr year_month_day new_year_born = 1990y / January / 1d;
  const struct {
    std::optional<year_month_day> born;
    Instant now;
    bool holds;
  } cases[] = {
      // A common year keeps 29 February on 1 March.
      {leap_born, noon(2027y / February / 25d), false},
      {leap_born, noon(2027y / February / 26d), true},
      {leap_born, noon(2027y / March / 4d), true},
      {leap_born, noon(2027y / March / 5d), false},
      {leap_born, noon(2028y / February / 26d), true},
      {leap_born, noon(2028y / February / 25d), false},
      {leap_born, noon(2028y / March / 3d), true},
      {leap_born, noon(2028y / March / 4d), false},
      // 21:30 UTC on the 25th is already the 26th in Nairobi.
      {leap_born, utc(2027y / February / 25d, 21, 30), true},
      // Only this year's birthday counts, not next year's.
      {new_year_born, noon(2026y / December / 30d), false},
      {new_year_born, noon(2027y / January / 4d), true},
      {new_year_born, noon(2027y / January / 5d), false},
      {std::nullopt, noon(2027y / January / 1d), false},
  };
  // c has to stay a reference: the failure message works out the row number from its address
  // within cases, which a copy would break.
  for (const auto& c : cases) {
    LoyaltyCustomer customer;
    customer.date_of_birth = c.born;
    EXPECT_EQ(points({rule("birthday", R"({"points_bonus":50})")}, 0, c.now, customer), c.holds ? 50 : 0)
        << "case " << (&c - cases);
  }
}

// A milestone looks at the visit being made now, the stored total plus one: 9 becomes 10, a
// multiple of 5, while 10 becomes 11 and earns nothing. The frequency is cut to a whole number,
// 5.9 to 5, and must be above 0, which also keeps it from being a zero divisor. An unknown total
// earns nothing.
TEST(LoyaltyFixedBonuses, ReferralAndVisitMilestones) {
  const struct {
    std::string_view type;
    std::string_view config;
    std::optional<std::int64_t> total_visits;
    std::int64_t want;
  } cases[] = {
      {"referral", R"({"points_bonus":25})", std::nullopt, 25},
      {"referral", "{}", std::nullopt, 0},
      {"referral", R"({"points_bonus":"many"})", std::nullopt, 0},
      {"milestone", R"({"visit_frequency":5,"points_bonus":100})", 9, 100},
      {"milestone", R"({"visit_frequency":5,"points_bonus":100})", 10, 0},
      {"milestone", R"({"visit_frequency":5,"points_bonus":100})", 4, 100},
      {"milestone", R"({"visit_frequency":5,"points_bonus":100})", std::nullopt, 0},
      {"milestone", R"({"visit_frequency":"5","points_bonus":100})", 9, 100},
      {"milestone", R"({"visit_frequency":5.9,"points_bonus":100})", 9, 100},
      {"milestone", R"({"visit_frequency":0,"points_bonus":100})", 9, 0},
      {"milestone", R"({"visit_frequency":-5,"points_bonus":100})", 9, 0},
      {"milestone", R"({"points_bonus":100})", 9, 0},
      {"milestone", R"({"visit_frequency":5})", 9, 0},
      // The next visit counted without overflowing.
      {"milestone", R"({"visit_frequency":1,"points_bonus":100})", kLargest, 100},
  };
  for (const auto& c : cases) {
    LoyaltyCustomer customer;
    customer.total_visits = c.total_visits;
    // An unknown visit count prints as -1, a value that no row uses.
    EXPECT_EQ(points({rule(std::string(c.type), c.config)}, 0, kNow, customer), c.want)
        << c.type << " " << c.config << " visits " << c.total_visits.value_or(-1);
  }
}

TEST(LoyaltyRuleBonus, ReadsConfigNumbersExactlyElseAsLongDoubles) {
  const struct {
    std::string_view config;
    std::int64_t points_so_far;
    std::int64_t want;
  } cases[] = {
      {R"({"points_bonus":12})", 0, 12},
      {R"({"points_bonus":" 12 "})", 0, 12},
      {"{\"points_bonus\":\"\\u00a012\\u2003\"}", 0, 12},
      {R"({"points_bonus":"1e2"})", 0, 100},
      {R"({"points_bonus":"+7"})", 0, 7},
      {R"({"points_bonus":".5e1"})", 0, 5},
      {R"({"points_bonus":"12.9"})", 0, 12},
      {R"({"points_bonus":"-12.9"})", 0, -12},
      // Past 2^53, where a double would read 9007199254740992.
      {R"({"points_bonus":9007199254740993})", 0, 9007199254740993},
      {R"({"points_bonus":18446744073709551615})", 0, kLargest},
      {R"({"points_bonus":1e300})", 0, kLargest},
      {R"({"points_bonus":-1e300})", 0, kSmallest},
      {R"({"points_bonus":"1e5000"})", 0, kLargest},
      {R"({"points_bonus":"-1e5000"})", 0, kSmallest},
      {R"({"points_bonus":"1e-5000"})", 0, 0},
      {R"({"points_bonus":"inf"})", 0, kLargest},
      {R"({"points_bonus":"-Infinity"})", 0, kSmallest},
      {R"({"points_bonus":"nan"})", 0, 0},
      {R"({"points_bonus":"0x10"})", 0, 0},
      {R"({"points_bonus":"1,5"})", 0, 0},
      {R"({"points_bonus":"++1"})", 0, 0},
      {R"({"points_bonus":"+-1"})", 0, 0},
      {R"({"points_bonus":""})", 0, 0},
      {R"({"points_bonus":true})", 0, 0},
      {R"({"points_bonus":[12]})", 0, 0},
      {"[12]", 0, 0},
      {R"({"multiplier":2})", 40, 40},
      {R"({"multiplier":1.5})", 3, 2},
      {R"({"multiplier":1.15})", 10, 2},
      {R"({"multiplier":1,"points_bonus":15})", 40, 15},
      {R"({"multiplier":0.9,"points_bonus":4})", 40, 4},
      {R"({"multiplier":"twice","points_bonus":4})", 40, 4},
      {R"({"multiplier":"nan","points_bonus":4})", 40, 4},
      {R"({"multiplier":"2.00000000000000000001"})", 40, 40},
      {R"({"multiplier":1e30})", 5, kLargest},
      {R"({"multiplier":9223372036854775807})", kLargest, kLargest},
  };
  // points_so_far is passed in directly, so multipliers can be tried on totals such as kLargest
  // without other rules to earn them.
  for (const auto& c : cases)
    EXPECT_EQ(rule_bonus(nlohmann::json::parse(c.config), c.points_so_far), c.want)
        << c.config << " with " << c.points_so_far;
}

}  // namespace

}  // namespace loyalty_test
