/*
 * Reads business, device and local settings and turns loosely typed JSON into typed values with
 * defaults. Settings rows become JSON roots, lookup picks the first non-null value along a list of
 * roots and dotted keys, and the readers after it convert that value. A value that cannot be
 * converted is not an error; a failed database read is. Settings::load does this for the whole set
 * and fills one Settings object, from which zone, pricing and loyalty_program derive their results
 * without touching the database.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "db/local_settings.hpp"
#include "db/settings_repo.hpp"
#include "records/utf8_text.hpp"

namespace settings {

namespace {

using nlohmann::json;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// An optional "+" or "-" and one or more digits, nothing else, within the
// signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  // The negative limit is one higher, as the signed range reaches one further below zero:
  // 9223372036854775808 is accepted with a minus sign and refused without one.
  const std::uint64_t limit =
      negative ? std::uint64_t(kMax) + 1 : std::uint64_t(kMax);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = std::uint64_t(c - '0');
    // The test runs before the multiplication so that magnitude never passes the limit. At
    // 922337203685477580 a further digit 7 fits, as (limit - 7) / 10 is that same number, while 8
    // gives one less and is refused.
    if (magnitude > (limit - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative)
    return std::int64_t(magnitude);
  // The lowest value has no positive counterpart in 64 bits, so it is returned directly instead of
  // being negated.
  return magnitude == std::uint64_t(kMax) + 1 ? kMin : -std::int64_t(magnitude);
}

bool is_on(const json &value) {
  if (value.is_boolean())
    return value.get<bool>();
  if (value.is_number_integer())
    return value.is_number_unsigned() ? value.get<std::uint64_t>() != 0
                                      : value.get<std::int64_t>() != 0;
  if (value.is_string()) {
    const auto &text = value.get_ref<const std::string &>();
    return text == "true" || text == "yes" || text == "1";
  }
  return false;
}

bool names_zone(const std::string &name) {
  // An absolute name would replace the base folder when the paths are joined, and ".." could climb
  // out of it, so both are refused before the disk is looked at.
  if (name.empty() || name.front() == '/' ||
      name.find("..") != std::string::npos)
    return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::path("/usr/share/zoneinfo") / name, ec);
}

std::optional<std::string> json_text(const std::optional<json> &value) {
  if (value && value->is_string())
    return value->get<std::string>();
  return std::nullopt;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

std::int64_t at_least_one(std::int64_t value) {
  return std::max<std::int64_t>(value, 1);
}

// Reading one settings row: a missing row, or one that is not JSON, is an empty
// object.
std::expected<json, errors::PosError> read_row(db::Connection &conn,
                                               std::string_view key) {
  auto value = repo::settings::get(conn, key);
  if (!value)
    return std::unexpected(errors::PosError::from_db_error(value.error()));
  if (!*value)
    return json::object();
  return std::move(**value);
}

} // namespace

// Roots are the outer loop, so any key found in an earlier root beats a preferred key in a later
// one; the order of keys only ranks names within one root. The result is a copy and stays valid
// after the roots are gone.
std::optional<json> lookup(std::initializer_list<const json *> roots,
                           Keys keys) {
  for (const json *root : roots) {
    if (root == nullptr)
      continue;
    for (std::string_view key : keys) {
      const json *at = root;
      // Each dot goes one object deeper: "pricing.whole_shillings" reads the member "pricing" and
      // then "whole_shillings" inside it. A member whose own name contains the dot is not matched.
      for (std::size_t start = 0;;) {
        const auto dot = key.find('.', start);
        const auto step = key.substr(start, dot == std::string_view::npos
                                                ? std::string_view::npos
                                                : dot - start);
        if (!at->is_object()) {
          at = nullptr;
          break;
        }
        auto found = at->find(std::string(step));
        at = found == at->end() ? nullptr : &*found;
        if (at == nullptr || dot == std::string_view::npos)
          break;
        start = dot + 1;
      }
      // JSON null counts as absent, so the search goes on to the next key or root; false, 0 and an
      // empty text are values and end it.
      if (at != nullptr && !at->is_null())
        return *at;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<json>, errors::PosError>
setting_value(db::Connection &conn, Keys keys) {
  auto tenant = read_row(conn, "tenant_settings");
  if (!tenant)
    return std::unexpected(tenant.error());
  auto device = read_row(conn, "device_settings");
  if (!device)
    return std::unexpected(device.error());
  return lookup({&*device, &*tenant}, keys);
}

std::expected<std::int64_t, errors::PosError>
local_integer(db::Connection &conn, std::string_view key,
              std::int64_t fallback) {
  auto text = repo::local_settings::get(conn, key);
  if (!text)
    return std::unexpected(errors::PosError::from_db_error(text.error()));
  if (!*text)
    return fallback;
  return parse_signed(**text).value_or(fallback);
}

std::int64_t json_integer(const std::optional<json> &value,
                          std::int64_t fallback) {
  if (!value)
    return fallback;
  // The unsigned test comes first because is_number_integer is true for unsigned numbers as well;
  // a value above the signed range is held at the maximum instead of wrapping to a negative one.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n > std::uint64_t(kMax) ? kMax : std::int64_t(n);
  }
  if (value->is_number_integer())
    return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (std::isnan(d))
      return 0;
    // The fraction is cut towards zero: 12.9 gives 12 and -12.9 gives -12. The range tests below
    // must come before the cast, which is undefined for a double outside the target range.
    const double t = std::trunc(d);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (t >= 9223372036854775808.0)
      return kMax;
    if (t < -9223372036854775808.0)
      return kMin;
    return static_cast<std::int64_t>(t);
  }
  if (value->is_string()) {
    return parse_signed(utf8::trim(value->get_ref<const std::string &>()))
        .value_or(fallback);
  }
  return fallback;
}

bool json_bool(const std::optional<json> &value, bool fallback) {
  if (!value)
    return fallback;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > std::uint64_t(kMax))
    return false;
  // An unrecognised text is false even where the fallback is true, so "no" and "maybe" both switch
  // a setting off. The fallback is left for absent values and other kinds, such as an array.
  if (value->is_boolean() || value->is_number_integer() || value->is_string())
    return is_on(*value);
  if (value->is_number_float())
    return false;
  return fallback;
}

std::vector<std::string> json_text_list(const std::optional<json> &value) {
  std::vector<std::string> list;
  if (!value)
    return list;
  if (value->is_array()) {
    for (const auto &element : *value) {
      if (element.is_string())
        list.push_back(element.get<std::string>());
    }
  } else if (value->is_object()) {
    // nlohmann's object keeps its members sorted by name in byte order.
    for (const auto &[name, member] : value->items()) {
      // In the object form the names are the entries and the values switch them: {"card": true,
      // "cash": "yes", "cheque": false} gives card and cash.
      if (is_on(member))
        list.push_back(name);
    }
  }
  return list;
}

std::vector<std::string> json_lines(const std::optional<json> &value) {
  if (!value || !value->is_string())
    return json_text_list(value);
  std::vector<std::string> lines;
  std::string_view text = value->get_ref<const std::string &>();
  for (;;) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A carriage return is dropped only in front of a line feed, so Windows line ends leave no
    // trace in the lines.
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    // Trimming only decides whether a line is blank; a line that is kept goes in untrimmed, with
    // its indentation.
    if (!utf8::trim(line).empty())
      lines.emplace_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The percentage is handled as decimal digits rather than as a double, so no binary arithmetic
// enters: "12.5" gives digits 125 and, after the step to basis points, a scale of 1, which makes
// 1250. Zero, negative, unreadable and overflowing values all give nothing.
std::optional<std::int64_t>
percent_basis_points(const std::optional<json> &value) {
  if (!value)
    return std::nullopt;
  std::string owned;
  if (value->is_string()) {
    owned = std::string(utf8::trim(value->get_ref<const std::string &>()));
  } else if (value->is_number()) {
    owned = value->dump();
  } else {
    return std::nullopt;
  }
  std::string_view text = owned;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits of the mantissa without its point, and the power of ten they are
  // scaled by.
  std::string digits;
  std::int64_t scale = 0;
  bool point = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point)
        --scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty())
    return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E')
      return std::nullopt;
    auto exponent = parse_signed(text.substr(i + 1));
    // Bounding the exponent keeps the sum in scale far from overflow.
    if (!exponent || *exponent > 1000 || *exponent < -1000)
      return std::nullopt;
    scale += *exponent;
  }
  scale += 2; // percent to basis points
  // Leading zeros go so that an all-zero mantissa shows up as empty; find_first_not_of then gives
  // npos, which min turns into the full length.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty() || negative)
    return std::nullopt; // zero or below
  __int128 result = 0;
  const __int128 limit = kMax;
  auto push = [&](int digit) {
    result = result * 10 + digit;
    return result <= limit;
  };
  // The number of digits left of the decimal point in basis points, filled up with zeros where the
  // mantissa is shorter. For "0.125" the digits are 125 and the scale is -1, so whole is 2: the
  // loop builds 12 and the dropped 5 rounds it to 13.
  const auto whole = std::int64_t(digits.size()) + scale;
  for (std::int64_t k = 0; k < whole; ++k) {
    const int digit =
        k < std::int64_t(digits.size()) ? digits[std::size_t(k)] - '0' : 0;
    if (!push(digit))
      return std::nullopt;
  }
  // The first dropped digit decides the rounding: halves go away from zero.
  const std::int64_t next = whole;
  // A negative position means that the first dropped digit is an implied zero, so nothing is
  // rounded: "0.005" becomes 1, while "0.0005" stays at 0 and gives nothing.
  if (next >= 0 && next < std::int64_t(digits.size()) &&
      digits[std::size_t(next)] >= '5') {
    if (++result > limit)
      return std::nullopt;
  }
  if (result <= 0)
    return std::nullopt;
  return std::int64_t(result);
}

RestaurantSettings RestaurantSettings::from_json(const json &tenant_settings) {
  RestaurantSettings out;
  auto member = lookup({&tenant_settings}, {"restaurant"});
  if (!member || !member->is_object())
    return out;
  // r points into the copy held by member, which has to outlive the lookups below.
  const json *r = &*member;
  if (auto reasons = json_text_list(lookup({r}, {"void_reasons"}));
      !reasons.empty()) {
    out.void_reasons = std::move(reasons);
  }
  out.service_charge_basis_points =
      percent_basis_points(lookup({r}, {"service_charge_percent"}));
  if (auto label = json_text(lookup({r}, {"service_charge_label"}))) {
    if (auto trimmed = utf8::trim(*label); !trimmed.empty())
      out.service_charge_label = std::string(trimmed);
  }
  out.service_charge_on_takeaway =
      json_bool(lookup({r}, {"service_charge_on_takeaway"}), false);
  out.line_quantities = json_bool(lookup({r}, {"line_quantities"}), false);
  return out;
}

std::expected<Settings, errors::PosError> Settings::load(db::Connection &conn) {
  // The four settings rows and the local settings below, each set with one read.
  static constexpr std::string_view kRows[] = {
      "tenant_settings", "device_settings", "loyalty_rules", "device_offline"};
  auto rows = repo::settings::get_many(conn, kRows);
  if (!rows)
    return std::unexpected(errors::PosError::from_db_error(rows.error()));
  // The value is moved out of rows, so each key may be asked for only once; a second call would
  // find a moved-from value.
  auto row = [&](std::string_view key) {
    const auto found = rows->find(key);
    return found == rows->end() ? json::object() : std::move(found->second);
  };
  const json tenant = row("tenant_settings");
  const json device = row("device_settings");
  const json loyalty = row("loyalty_rules");
  const json offline = row("device_offline");

  // The precedence where this is used: device_offline, then device_settings, then tenant_settings.
  // Settings that call lookup directly choose their own sources.
  auto all = [&](Keys keys) {
    return lookup({&offline, &device, &tenant}, keys);
  };
  Settings s;

  if (auto zone = json_text(all({"timezone"})); zone && names_zone(*zone))
    s.time_zone = *zone;
  if (auto currency = json_text(all({"currency"})))
    s.currency = *currency;
  if (auto capabilities = all({"capabilities"}))
    s.features = pricing::features::FeatureSet::from_names(*capabilities);
  if (auto mode = json_text(all({"etims.mode", "etims_mode"})))
    s.etims_mode = *mode;
  if (auto policy = json_text(all({"negative_stock_policy"})))
    s.negative_stock_policy = *policy;
  if (auto code = json_text(all({"default_tax_type", "default_tax_code"}))) {
    if (auto band = pricing::tax::TaxType::from_code(*code))
      s.default_tax_type = *band;
  }
  s.max_staff_discount_percent =
      json_integer(all({"sale_settings.max_staff_discount_percent",
                        "pricing.staff_max_discount_percent"}),
                   0);
  // The currency must already be read: without an explicit setting, whole shillings are on exactly
  // when it is KES in any letter case.
  s.whole_shillings = json_bool(all({"pricing.whole_shillings"}),
                                equals_ignoring_case(s.currency, "KES"));
  s.prices_include_tax = json_bool(all({"prices_include_tax"}), true);

  auto rates = repo::catalogue::load_tax_rates(conn);
  if (!rates)
    return std::unexpected(errors::PosError::from_db_error(rates.error()));
  s.tax_rates = std::move(*rates);

  s.offers_at_till =
      json_bool(all({"pricing.offers_at_till", "offers_at_till"}), true);
  s.is_service_business = json_bool(
      all({"is_service_business", "category.is_service_business"}), false);
  s.promotions_at_till = json_bool(
      all({"pricing.promotions_at_till", "promotions_at_till"}), false);
  if (auto rules = lookup({&loyalty}, {"rules"})) {
    if (auto read = LoyaltyRule::from_json(*rules))
      s.loyalty_rules = std::move(*read);
  }
  // Runs after the rules are read, because an inactive programme empties them; a missing flag
  // counts as active.
  if (!json_bool(lookup({&loyalty}, {"program.is_active"}), true))
    s.loyalty_rules.clear();
  s.name = json_text(all({"name"})).value_or("");
  if (auto id = all({"tenant_id"}); id && id->is_number_integer()) {
    if (!id->is_number_unsigned() ||
        id->get<std::uint64_t>() <= std::uint64_t(kMax)) {
      s.tenant_id = id->get<std::int64_t>();
    }
  }
  s.feature_names = json_text_list(all({"features"}));
  s.payment_methods = json_text_list(all({"sale_settings.payment_methods"}));
  s.vat_registered = json_bool(all({"vat_registered"}), false);
  // Depends on the two fields read above: mode "off" with any policy but "refuse" allows negative
  // stock, and both comparisons are case-sensitive.
  s.allow_negative_stock =
      s.etims_mode == "off" && s.negative_stock_policy != "refuse";
  s.offline_max_redeem_points = json_integer(
      all({"offline.max_redeem_points_per_device", "offline_loyalty_cap_points",
           "offline_max_redeem_points"}),
      0);
  s.offline_max_credit_cents = json_integer(
      all({"offline.max_credit_cents_per_device",
           "offline_credit_allowance_cents", "offline_max_credit_cents"}),
      0);
  s.receipt_header_lines = json_lines(
      all({"receipt.header_lines", "receipt_header_lines", "receipt_header"}));
  s.receipt_footer_lines = json_lines(
      all({"receipt.footer_lines", "receipt_footer_lines", "receipt_footer"}));
  s.receipt_show_points =
      json_bool(all({"receipt.show_points", "receipt_show_points"}), true);
  s.receipt_sms_link =
      json_bool(all({"receipt.sms_link", "receipt_sms_link"}), false);
  s.blind_cash_up =
      json_bool(all({"pos_blind_cash_up", "blind_cash_up"}), true);
  if (auto starts = json_text(all({"business_day_starts_at"})))
    s.business_day_starts_at = *starts;
  // Either source can forbid typed weights and neither can lift the other's ban, so a device value
  // of false does not undo a business value of true.
  s.forbid_typed_weights =
      json_bool(lookup({&tenant}, {"pos_forbid_typed_weights",
                                    "scale.forbid_typed_weights"}),
                false) ||
      json_bool(lookup({&device}, {"scale.forbid_typed_weights",
                                    "pos_forbid_typed_weights"}),
                false);
  // Read from the business row alone, so a device value has no effect; 0 becomes 1 and 200 becomes
  // 120.
  s.age_check_minimum_age = std::clamp<std::int64_t>(
      json_integer(lookup({&tenant}, {"age_check_minimum_age"}), 18), 1, 120);
  s.restaurant = RestaurantSettings::from_json(tenant);
  {
    auto held = [](const std::optional<json> &v) {
      return std::clamp<std::int64_t>(json_integer(v, 30), 1, 240);
    };
    auto t = lookup({&tenant}, {"pos_scale_reading_max_age_minutes",
                                 "scale.reading_max_age_minutes"});
    auto d = lookup({&device}, {"scale.reading_max_age_minutes",
                                 "pos_scale_reading_max_age_minutes"});
    // The stricter limit wins when both rows hold one: 60 and 15 give 15. A single value is used
    // as it is, and with none the field keeps its default. Each value is clamped first, so 500
    // counts as 240.
    if (t && d) {
      s.scale_reading_max_age_minutes = std::min(held(t), held(d));
    } else if (t || d) {
      s.scale_reading_max_age_minutes = held(t ? t : d);
    }
  }

  // The lambda local sees only what is requested here; a key missing from this list would silently
  // get its fallback.
  static constexpr std::string_view kLocalKeys[] = {
      "scanner.min_length",       "scanner.max_gap_ms",
      "scanner.suffix",           "session.inactivity_minutes",
      "lockout.short_limit",      "lockout.short_window_ms",
      "lockout.short_lock_ms",    "lockout.long_limit",
      "lockout.long_window_ms",   "scale.stamp_warning_days"};
  auto locals = repo::local_settings::get_many(conn, kLocalKeys);
  if (!locals)
    return std::unexpected(errors::PosError::from_db_error(locals.error()));
  // As local_integer: a missing value or one that is not an integer gives the fallback.
  auto local = [&](std::string_view key, std::int64_t fallback) {
    const auto found = locals->find(key);
    if (found == locals->end())
      return fallback;
    return parse_signed(found->second).value_or(fallback);
  };
  s.scanner_min_length = at_least_one(local("scanner.min_length", 6));
  s.scanner_max_gap_ms = at_least_one(local("scanner.max_gap_ms", 30));
  const auto suffix = locals->find(std::string_view("scanner.suffix"));
  s.scanner_suffix = (suffix != locals->end() ? devices::scanner_suffix_from_name(suffix->second) : std::nullopt)
                         .value_or(ScannerSuffix::Enter);
  s.session_inactivity_minutes = at_least_one(local("session.inactivity_minutes", 10));
  struct LockoutKey {
    std::string_view key;
    std::int64_t LockoutPolicy::*field;
    bool at_least_one;
  };
  // The flag marks the two limits, which are raised to at least 1; the durations are taken as
  // stored, even 0.
  static constexpr LockoutKey kLockout[] = {
      {"lockout.short_limit", &LockoutPolicy::short_limit, true},
      {"lockout.short_window_ms", &LockoutPolicy::short_window_ms, false},
      {"lockout.short_lock_ms", &LockoutPolicy::short_lock_ms, false},
      {"lockout.long_limit", &LockoutPolicy::long_limit, true},
      {"lockout.long_window_ms", &LockoutPolicy::long_window_ms, false},
  };
  for (const auto &k : kLockout) {
    const std::int64_t read = local(k.key, s.lockout.*k.field);
    s.lockout.*k.field = k.at_least_one ? at_least_one(read) : read;
  }
  s.scale_stamp_warning_days = std::clamp<std::int64_t>(local("scale.stamp_warning_days", 30), 0, 365);
  return s;
}

// Resolves the stored name on each call; a name that TimeZone does not accept gives a
// default-built zone instead of an error.
pricing::TimeZone Settings::zone() const {
  return pricing::TimeZone::named(time_zone).value_or(pricing::TimeZone{});
}

pricing::PricingSettings Settings::pricing() const {
  pricing::PricingSettings p;
  p.features = features;
  p.staff_max_discount_percent = max_staff_discount_percent;
  p.tax_rates = tax_rates;
  p.time_zone = zone();
  p.whole_shillings = whole_shillings;
  p.prices_include_tax = prices_include_tax;
  p.offers_at_till = offers_at_till;
  p.is_service_business = is_service_business;
  p.promotions_at_till = promotions_at_till;
  // Fixed here and not taken from any setting.
  p.bill_mode = false;
  p.default_tax_type = default_tax_type;
  return p;
}

pricing::loyalty::LoyaltyProgram Settings::loyalty_program() const {
  return {loyalty_rules, zone()};
}

} // namespace settings
