#pragma once
// The business's and this device's settings as every core operation reads them.
// Loading never fails on a bad value: each key has a default and a rule for
// values of the wrong kind.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/catalogue_taxes.hpp"
#include "db/sqlite.hpp"
#include "devices/scanner_keys.hpp"
#include "pricing/context.hpp"
#include "pricing/loyalty.hpp"
#include "records/business_features.hpp"
#include "records/loyalty_rule.hpp"
#include "records/pricing_values.hpp"

namespace settings {

using ScannerSuffix = devices::ScannerSuffix;

struct LockoutPolicy {
  std::int64_t short_limit = 5;
  std::int64_t short_window_ms = 900000;
  std::int64_t short_lock_ms = 900000;
  std::int64_t long_limit = 10;
  std::int64_t long_window_ms = 86400000;

  bool operator==(const LockoutPolicy &) const = default;
};

struct RestaurantSettings {
  std::vector<std::string> void_reasons{"Wrong order", "Customer changed mind",
                                        "Kitchen error", "Spilled", "Other"};
  std::optional<std::int64_t> service_charge_basis_points;
  std::string service_charge_label = "Service charge";
  bool service_charge_on_takeaway = false;
  bool line_quantities = false;

  // From the tenant_settings value; a missing or non-object "restaurant" member
  // gives every default.
  static RestaurantSettings from_json(const nlohmann::json &tenant_settings);

  bool operator==(const RestaurantSettings &) const = default;
};

struct Settings {
  std::string time_zone =
      "Africa/Nairobi"; // an IANA zone name known to the system's zone database
  std::string currency = "KES";
  pricing::features::FeatureSet features;
  std::string etims_mode = "off";
  std::string negative_stock_policy = "allow";
  pricing::tax::TaxType default_tax_type = pricing::tax::TaxType::D;
  std::int64_t max_staff_discount_percent = 0;
  bool whole_shillings = true;
  bool prices_include_tax = true;
  std::map<pricing::tax::TaxType, TaxRate> tax_rates;
  bool offers_at_till = true;
  bool is_service_business = false;
  bool promotions_at_till = false;
  std::vector<LoyaltyRule> loyalty_rules;
  std::int64_t scanner_min_length = 6;
  std::int64_t scanner_max_gap_ms = 30;
  ScannerSuffix scanner_suffix = ScannerSuffix::Enter;
  std::string name;
  std::optional<std::int64_t> tenant_id;
  std::vector<std::string> feature_names;
  std::vector<std::string> payment_methods;
  bool vat_registered = false;
  bool allow_negative_stock = true;
  std::int64_t offline_max_redeem_points = 0;
  std::int64_t offline_max_credit_cents = 0;
  std::vector<std::string> receipt_header_lines;
  std::vector<std::string> receipt_footer_lines;
  bool receipt_show_points = true;
  bool receipt_sms_link = false;
  bool blind_cash_up = true;
  std::int64_t session_inactivity_minutes = 10;
  LockoutPolicy lockout;
  std::string business_day_starts_at = "00:00";
  bool forbid_typed_weights = false;
  std::int64_t age_check_minimum_age = 18;
  RestaurantSettings restaurant;
  std::int64_t scale_reading_max_age_minutes = 30;
  std::int64_t scale_stamp_warning_days = 30;

  // Only a failing database read fails the load.
  static std::expected<Settings, errors::PosError> load(db::Connection &conn);

  // What the pricing engine reads; bill mode is always off here.
  pricing::PricingSettings pricing() const;
  pricing::loyalty::LoyaltyProgram loyalty_program() const;
  // The business's zone; UTC should the zone database fail to read a zone
  // the load accepted.
  pricing::TimeZone zone() const;
};

using Keys = std::initializer_list<std::string_view>;

// Searches the roots in order and, within each, the keys in order (dotted keys
// are paths); the first value that is not null wins.
std::optional<nlohmann::json>
lookup(std::initializer_list<const nlohmann::json *> roots, Keys keys);

// device_settings first, then tenant_settings.
std::expected<std::optional<nlohmann::json>, errors::PosError>
setting_value(db::Connection &conn, Keys keys);

// The local setting as a signed decimal integer (no trimming); anything else
// gives the default.
std::expected<std::int64_t, errors::PosError>
local_integer(db::Connection &conn, std::string_view key,
              std::int64_t fallback);

std::int64_t json_integer(const std::optional<nlohmann::json> &value,
                          std::int64_t fallback);
bool json_bool(const std::optional<nlohmann::json> &value, bool fallback);
std::vector<std::string>
json_text_list(const std::optional<nlohmann::json> &value);
std::vector<std::string> json_lines(const std::optional<nlohmann::json> &value);
// A percentage to basis points, rounded half away from zero; nothing unless
// above 0.
std::optional<std::int64_t>
percent_basis_points(const std::optional<nlohmann::json> &value);

} // namespace settings
