#include "pricing/loyalty.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "records/exact_decimal.hpp"
#include "records/money.hpp"
#include "records/record_json.hpp"
#include "records/utf8_text.hpp"

namespace pricing::loyalty {

namespace {

using money::Wide;
using Json = nlohmann::json;
using std::chrono::year_month_day;

// A config number. Read exactly when its decimal text fits an ExactDecimal; a number with more than 18
// decimals or more digits than an int64 holds is kept only as a long double (`approx`, read only then),
// and the arithmetic on it falls back to floating point with the same rounding and holding.
struct Number {
  std::optional<ExactDecimal> exact;
  long double approx = 0;
};

Wide power_of_ten(unsigned n) {
  Wide p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A JSON number by its decimal text; `approx` stands in when the text does not read exactly.
Number from_text(std::string_view text, long double approx) { return {decimal::parse_exact(text), approx}; }

// A decimal floating-point text that no ExactDecimal holds: an optional sign, digits with an optional
// point and exponent, or "inf", "infinity", "nan" in any case.
std::optional<long double> float_from_text(std::string_view text) {
  // from_chars takes "-" but not "+"; one sign at most.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  long double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a long double, or below its smallest step: from_chars gives no value then, and
    // strtold (in the C locale the program keeps) the infinity or the zero.
    const long double far = std::strtold(std::string(text).c_str(), nullptr);
    return std::abs(far) < 1 ? 0.0L : far;
  }
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

// Absent for a missing key, a config that is no object, another JSON type or a text that is no number.
std::optional<Number> number(const Json& config, std::string_view key) {
  if (!config.is_object()) return std::nullopt;
  const auto found = config.find(key);
  if (found == config.end()) return std::nullopt;
  const Json& v = *found;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto i = v.get<std::int64_t>();
    return Number{ExactDecimal{i, 0}, static_cast<long double>(i)};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return from_text(std::to_string(u), static_cast<long double>(u));
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return from_text(::json::shortest_text(d), d);
  }
  if (v.is_string()) {
    const std::string_view text = utf8::trim(v.get_ref<const std::string&>());
    if (auto exact = decimal::parse_exact(text)) return Number{exact};
    if (auto approx = float_from_text(text)) return Number{std::nullopt, *approx};
  }
  return std::nullopt;
}

std::int64_t whole(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 0x1p63L) return money::kLargest;
  if (v < -0x1p63L) return money::kSmallest;
  return static_cast<std::int64_t>(v);
}

// Truncated toward zero; too large holds at the largest value.
std::int64_t whole(const Number& n) {
  if (!n.exact) return whole(n.approx);
  return static_cast<std::int64_t>(n.exact->units / power_of_ten(n.exact->scale));
}

// n x factor, rounded half away from zero and made whole.
std::int64_t rounded_product(const Number& n, std::int64_t factor, unsigned factor_scale) {
  if (!n.exact) return whole(std::round(n.approx * factor / static_cast<long double>(power_of_ten(factor_scale))));
  return money::saturate(money::div_round(Wide{n.exact->units} * factor, power_of_ten(n.exact->scale + factor_scale)));
}

std::optional<std::int64_t> whole_of(const Json& config, std::string_view key) {
  const auto n = number(config, key);
  if (!n) return std::nullopt;
  return whole(*n);
}

std::optional<std::string_view> non_empty_text(const Json& config, std::string_view key) {
  if (!config.is_object()) return std::nullopt;
  const auto found = config.find(key);
  if (found == config.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return std::nullopt;
  return found->get_ref<const std::string&>();
}

// A JSON integer, or a text of decimal digits with an optional leading sign; floats never match.
bool names_weekday(const Json& entry, unsigned weekday) {
  if (entry.is_number_unsigned()) return entry.get<std::uint64_t>() == weekday;
  if (entry.is_number_integer()) return std::cmp_equal(entry.get<std::int64_t>(), weekday);
  if (!entry.is_string()) return false;
  std::string_view text = entry.get_ref<const std::string&>();
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{}) return false;  // too many digits for any weekday
  if (negative && v != 0) return false;
  return v == weekday;
}

bool holds_on(const Json& config, unsigned weekday) {
  if (!config.is_object()) return true;
  const auto days = config.find("days_of_week");
  if (days == config.end() || !days->is_array()) return true;
  return std::ranges::any_of(*days, [&](const Json& entry) { return names_weekday(entry, weekday); });
}

// This year's birthday; 29 February is kept on 1 March in a common year.
std::optional<year_month_day> birthday_in(std::chrono::year year, year_month_day born) {
  const year_month_day day{year, born.month(), born.day()};
  if (day.ok()) return day;
  if (born.month() == std::chrono::February && born.day() == std::chrono::day{29})
    return year_month_day{year, std::chrono::March, std::chrono::day{1}};
  return std::nullopt;
}

bool near_birthday(const LoyaltyCustomer& customer, year_month_day today) {
  if (!customer.date_of_birth) return false;
  const auto birthday = birthday_in(today.year(), *customer.date_of_birth);
  if (!birthday) return false;
  const auto apart = std::chrono::sys_days{*birthday} - std::chrono::sys_days{today};
  return std::chrono::abs(apart) <= std::chrono::days{3};
}

std::int64_t spend_points(const Json& config, std::int64_t amount_cents) {
  // R = amount_cents / 100 shillings, compared and multiplied exactly.
  if (const auto min = number(config, "min_spend_kes")) {
    const bool below = min->exact ? Wide{amount_cents} * power_of_ten(min->exact->scale) < Wide{min->exact->units} * 100
                                  : static_cast<long double>(amount_cents) / 100 < min->approx;
    if (below) return 0;
  }
  const auto per_kes = number(config, "points_per_kes");
  if (!per_kes) return 0;
  return rounded_product(*per_kes, amount_cents, 2);
}

std::int64_t product_points(const Json& config, std::span<const LoyaltyLine> lines) {
  const auto service = non_empty_text(config, "service_uuid");
  const auto sku = non_empty_text(config, "sku");
  if (!service && !sku) return 0;
  Wide thousandths = 0;
  for (const LoyaltyLine& line : lines)
    if ((service && line.item_uuid == *service) || (sku && line.sku && *line.sku == *sku))
      thousandths += std::max<std::int64_t>(0, line.quantity.thousandths);
  const auto per_unit = whole_of(config, "points_per_unit");
  if (!per_unit) return 0;
  Wide points = 0;
  // Several lines of the largest quantities at the largest rate go beyond even 128 bits.
  if (__builtin_mul_overflow(Wide{*per_unit}, thousandths, &points)) return *per_unit > 0 ? money::kLargest : 0;
  return money::saturate(points / 1000);
}

std::optional<std::int64_t> milestone_points(const Json& config, const LoyaltyCustomer& customer) {
  if (!customer.total_visits) return std::nullopt;
  const auto every = whole_of(config, "visit_frequency");
  if (!every || *every <= 0 || (Wide{*customer.total_visits} + 1) % *every != 0) return std::nullopt;
  return whole_of(config, "points_bonus");
}

std::optional<std::int64_t> rule_points(const LoyaltyRule& rule, const LoyaltyCustomer& customer,
                                        std::int64_t amount_cents, year_month_day today, unsigned weekday,
                                        std::span<const LoyaltyLine> lines, std::int64_t points_so_far) {
  const Json& config = rule.config;
  if (rule.type == "spend" || rule.type == "credit_repayment") return spend_points(config, amount_cents);
  if (rule.type == "visit") return whole_of(config, "points_awarded").value_or(1);
  if (rule.type == "bonus") {
    if (!holds_on(config, weekday)) return std::nullopt;
    return rule_bonus(config, points_so_far);
  }
  if (rule.type == "product") return product_points(config, lines);
  if (rule.type == "birthday") {
    if (!near_birthday(customer, today)) return std::nullopt;
    return rule_bonus(config, points_so_far);
  }
  if (rule.type == "referral") return whole_of(config, "points_bonus");
  if (rule.type == "milestone") return milestone_points(config, customer);
  return std::nullopt;
}

}  // namespace

std::int64_t rule_bonus(const nlohmann::json& config, std::int64_t points_so_far) {
  if (const auto m = number(config, "multiplier")) {
    if (m->exact) {
      const Wide one = power_of_ten(m->exact->scale);
      if (m->exact->units > one)
        return money::saturate(money::div_round((Wide{m->exact->units} - one) * points_so_far, one));
    } else if (m->approx > 1) {
      return whole(std::round((m->approx - 1) * points_so_far));
    }
  }
  return whole_of(config, "points_bonus").value_or(0);
}

std::int64_t points_for_sale(const LoyaltyProgram& program, const LoyaltyCustomer& customer,
                             std::int64_t amount_cents, Instant now, std::span<const LoyaltyLine> lines) {
  const year_month_day today = program.time_zone.local_date(now);
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{today}}.c_encoding();

  std::vector<const LoyaltyRule*> rules;
  for (const LoyaltyRule& rule : program.rules)
    if (rule.is_active && (!rule.start_date || *rule.start_date <= today) &&
        (!rule.end_date || *rule.end_date >= today))
      rules.push_back(&rule);
  std::ranges::stable_sort(rules, {}, &LoyaltyRule::priority);

  bool earned_any = false;
  std::int64_t earned = 0;  // held at the largest value
  for (const LoyaltyRule* rule : rules) {
    if (!rule->stack_with_others && earned_any) continue;
    const auto p = rule_points(*rule, customer, amount_cents, today, weekday, lines, earned);
    if (!p || *p < 1) continue;
    earned = money::saturate(Wide{earned} + *p);
    earned_any = true;
    if (!rule->stack_with_others) break;
  }
  return earned;
}

}  // namespace pricing::loyalty
