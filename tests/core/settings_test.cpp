/*
 * Checks how Settings::load builds one set of values from the settings rows, the local_settings
 * table and the tax_rates table, and the JSON rules beneath it. The SettingsLoad tests store raw
 * text, load, and compare fields. As a rule the device row comes before the tenant row and a
 * built-in default comes last, but the offline limits, the scale reading age and typed weights
 * combine the rows in their own way. The SettingsJson and SettingsLookup tests call the rules
 * directly and need no database.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace settings_test {

namespace {

using nlohmann::json;
using settings::Settings;
using Texts = std::vector<std::string>;

// A migrated till database and helpers to put settings rows in it.
class SettingsLoad : public ::testing::Test {
protected:
  // Replaces the row with the same key, which lets a loop of cases store new values without
  // clearing the table.
  void row(const std::string &key, const std::string &value) {
    auto done = conn.execute("INSERT OR REPLACE INTO settings (key, value, "
                             "updated_seq) VALUES (?1, ?2, 0)",
                             key, value);
    if (!done)
      throw std::runtime_error(done.error().message());
  }
  // Local settings live in their own table as plain texts under dotted names, not as JSON
  // documents.
  void local(const std::string &key, const std::string &value) {
    auto done = conn.execute("INSERT OR REPLACE INTO local_settings (key, "
                             "value, updated_at) VALUES (?1, ?2, 0)",
                             key, value);
    if (!done)
      throw std::runtime_error(done.error().message());
  }
  // Throws when loading fails, so a test that expects a failure has to call Settings::load itself.
  Settings load() {
    auto loaded = Settings::load(conn);
    if (!loaded)
      throw std::runtime_error(loaded.error().message());
    return std::move(*loaded);
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "till.db");
};

// The tables start without any settings stored by the test, so each expected value here is a
// built-in default. A change to a default has to be made here as well.
TEST_F(SettingsLoad, NoRowsGiveEveryDefault) {
  const Settings s = load();

  struct Integer {
    const char *field;
    std::int64_t actual;
    std::int64_t expected;
  };
  const Integer integers[] = {
      {"max_staff_discount_percent", s.max_staff_discount_percent, 0},
      {"scanner_min_length", s.scanner_min_length, 6},
      {"scanner_max_gap_ms", s.scanner_max_gap_ms, 30},
      {"offline_max_redeem_points", s.offline_max_redeem_points, 0},
      {"offline_max_credit_cents", s.offline_max_credit_cents, 0},
      {"session_inactivity_minutes", s.session_inactivity_minutes, 10},
      {"age_check_minimum_age", s.age_check_minimum_age, 18},
      {"scale_reading_max_age_minutes", s.scale_reading_max_age_minutes, 30},
      {"scale_stamp_warning_days", s.scale_stamp_warning_days, 30},
  };
  for (const auto &c : integers)
    EXPECT_EQ(c.actual, c.expected) << c.field;

  struct Flag {
    const char *field;
    bool actual;
    bool expected;
  };
  const Flag flags[] = {
      {"whole_shillings", s.whole_shillings, true},
      {"prices_include_tax", s.prices_include_tax, true},
      {"offers_at_till", s.offers_at_till, true},
      {"is_service_business", s.is_service_business, false},
      {"promotions_at_till", s.promotions_at_till, false},
      {"vat_registered", s.vat_registered, false},
      {"allow_negative_stock", s.allow_negative_stock, true},
      {"receipt_show_points", s.receipt_show_points, true},
      {"receipt_sms_link", s.receipt_sms_link, false},
      {"blind_cash_up", s.blind_cash_up, true},
      {"forbid_typed_weights", s.forbid_typed_weights, false},
  };
  for (const auto &c : flags)
    EXPECT_EQ(c.actual, c.expected) << c.field;

  struct Text {
    const char *field;
    std::string actual;
    std::string expected;
  };
  const Text texts[] = {
      {"time_zone", s.time_zone, "Africa/Nairobi"},
      {"currency", s.currency, "KES"},
      {"etims_mode", s.etims_mode, "off"},
      {"negative_stock_policy", s.negative_stock_policy, "allow"},
      {"name", s.name, ""},
      {"business_day_starts_at", s.business_day_starts_at, "00:00"},
  };
  for (const auto &c : texts)
    EXPECT_EQ(c.actual, c.expected) << c.field;

  EXPECT_EQ(s.default_tax_type, pricing::tax::TaxType::D);
  EXPECT_EQ(s.scanner_suffix, settings::ScannerSuffix::Enter);
  // 900000 ms is 15 minutes and 86400000 ms is 24 hours.
  EXPECT_EQ(s.lockout,
            (settings::LockoutPolicy{5, 900000, 900000, 10, 86400000}));
  EXPECT_TRUE(s.features.empty());
  EXPECT_EQ(s.tax_rates.size(), 5u);  // the built-in rates A to E
  EXPECT_TRUE(s.loyalty_rules.empty());
  // No tenant is stored, so the id is absent rather than 0.
  EXPECT_FALSE(s.tenant_id);
  EXPECT_TRUE(s.feature_names.empty());
  EXPECT_TRUE(s.payment_methods.empty());
  EXPECT_TRUE(s.receipt_header_lines.empty());
  EXPECT_TRUE(s.receipt_footer_lines.empty());
  // Compares with a default-built RestaurantSettings, so the checks after it are what pin down the
  // actual texts.
  EXPECT_EQ(s.restaurant, settings::RestaurantSettings{});
  EXPECT_EQ(s.restaurant.void_reasons,
            (Texts{"Wrong order", "Customer changed mind", "Kitchen error",
                   "Spilled", "Other"}));
  EXPECT_EQ(s.restaurant.service_charge_label, "Service charge");
}

TEST_F(SettingsLoad, DeviceBeatsTenantAndOfflineBeatsBoth) {
  row("tenant_settings",
      R"({"currency":"KES","offline_max_credit_cents":100,"name":"Duka"})");
  row("device_settings",
      R"({"currency":"USD","offline":{"max_credit_cents_per_device":7}})");
  // The same path exists in the device row with 7 and under a flat key in the tenant row with 100,
  // so the result of 50000 shows that this row is looked at first.
  row("device_offline", R"({"offline":{"max_credit_cents_per_device":50000}})");
  const Settings s = load();
  EXPECT_EQ(s.currency, "USD");
  // Nothing stores this flag: it follows from the currency, which is no longer KES.
  EXPECT_FALSE(s.whole_shillings);
  EXPECT_EQ(s.offline_max_credit_cents, 50000);
  // The device row has no name, so the search goes on to the tenant row for this field alone.
  EXPECT_EQ(s.name, "Duka");
}

TEST_F(SettingsLoad, AlternativeKeysAndDottedPathsResolve) {
  // Each value sits under another key, path or kind than the plain one, for example a percentage
  // held as text and payment methods held as an object.
  row("tenant_settings", R"({
    "etims": {"mode": "live"},
    "default_tax_code": " b ",
    "pricing": {"staff_max_discount_percent": "15", "whole_shillings": false},
    "sale_settings": {"payment_methods": {"mpesa": true, "cash": "yes", "card": 0}},
    "receipt_header": "First\n\r\n  Third  ",
    "receipt": {"show_points": "no"},
    "category": {"is_service_business": 1},
    "offline_loyalty_cap_points": 2.9,
    "capabilities": ["tax", "returns", "no_such_feature", 3],
    "features": ["a", 1, "b"],
    "tenant_id": 42,
    "timezone": "Not/AZone",
    "prices_include_tax": "no"
  })");
  // A path into "sale_settings" cannot step through the number 5, so the tenant's payment methods
  // are still found.
  row("device_settings",
      R"({"etims_mode": "off", "currency": null, "sale_settings": 5})");
  const Settings s = load();
  EXPECT_EQ(s.etims_mode,
            "off"); // every key of the device's root comes before the tenant's
  // Follows from the winning mode "off", not from the tenant's "live".
  EXPECT_TRUE(s.allow_negative_stock);
  // The stored " b " is trimmed and its case ignored.
  EXPECT_EQ(s.default_tax_type, pricing::tax::TaxType::B);
  EXPECT_EQ(s.max_staff_discount_percent, 15);
  EXPECT_FALSE(s.whole_shillings);
  EXPECT_EQ(s.currency, "KES"); // null counts as missing
  // Names with a true value are kept, so "card" with 0 is left out. The JSON object keeps its keys
  // sorted, which puts cash before mpesa although it was written second.
  EXPECT_EQ(s.payment_methods, (Texts{"cash", "mpesa"}));
  // The line holding just a carriage return counts as blank and is dropped, while the spaces
  // around "Third" are kept.
  EXPECT_EQ(s.receipt_header_lines, (Texts{"First", "  Third  "}));
  EXPECT_FALSE(s.receipt_show_points);
  EXPECT_TRUE(s.is_service_business);
  // The fraction of 2.9 is cut off, not rounded.
  EXPECT_EQ(s.offline_max_redeem_points, 2);
  EXPECT_TRUE(s.features.contains(BusinessFeature::Tax));
  EXPECT_TRUE(s.features.contains(BusinessFeature::Returns));
  // The unknown name and the number 3 are skipped without failing the load.
  EXPECT_EQ(s.features.indexes().size(), 2u);
  EXPECT_EQ(s.feature_names, (Texts{"a", "b"}));
  EXPECT_EQ(s.tenant_id, 42);
  // A zone name that is not known gives the default zone instead of an error.
  EXPECT_EQ(s.time_zone, "Africa/Nairobi");
  EXPECT_FALSE(s.prices_include_tax);
}

TEST_F(SettingsLoad, PricingSettingsCarryTheBusinessValuesAndZone) {
  // The flags are mostly set opposite to their defaults, so a field that pricing() forgot to copy
  // would show up.
  row("tenant_settings", R"({
    "timezone": "America/Lima", "capabilities": ["tax"], "currency": "USD",
    "pricing": {"promotions_at_till": true, "offers_at_till": false, "staff_max_discount_percent": 15},
    "is_service_business": true, "default_tax_type": "E", "prices_include_tax": false 
  })");
  row("loyalty_rules", R"({"rules": [{"uuid": "r1", "name": "Visits", "type": "visit", "config": {}}]})");
  const Settings s = load();
  const pricing::PricingSettings p = s.pricing();
  EXPECT_TRUE(p.features.contains(BusinessFeature::Tax));
  EXPECT_EQ(p.staff_max_discount_percent, 15);
  EXPECT_EQ(p.tax_rates, s.tax_rates);
  // No value is stored for this; it comes from the currency being USD.
  EXPECT_FALSE(p.whole_shillings);
  EXPECT_FALSE(p.prices_include_tax);
  EXPECT_FALSE(p.offers_at_till);
  EXPECT_TRUE(p.promotions_at_till);
  EXPECT_TRUE(p.is_service_business);
  EXPECT_FALSE(p.bill_mode);
  EXPECT_EQ(p.default_tax_type, pricing::tax::TaxType::E);
  // Lima is five hours behind UTC all year: 03:00 UTC is 22:00 the day before there.
  const pricing::Instant three_utc{std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours{3}};
  const auto local = p.time_zone.local(three_utc);
  EXPECT_EQ(local.date, std::chrono::year{2026} / 12 / 16);
  EXPECT_EQ(local.minutes, 22 * 60);
  const auto program = s.loyalty_program();
  ASSERT_EQ(program.rules.size(), 1u);
  EXPECT_EQ(program.rules, s.loyalty_rules);
  // Visits and prices have to be counted by the same local day, so both must carry the same zone.
  EXPECT_EQ(program.time_zone, p.time_zone);
}

TEST_F(SettingsLoad, WrongKindsFallBackToDefaults) {
  // A value of the wrong kind gives the default, but a number out of range is moved to the nearest
  // limit: an age of 150 becomes 120. The tenant id is stricter than most numbers, as the text "7"
  // is not accepted.
  row("tenant_settings", R"({
    "prices_include_tax": [], "currency": 12, "default_tax_type": "F", "tenant_id": "7",
    "age_check_minimum_age": 150, "etims_mode": "OFF", "offers_at_till": {},
    "restaurant": {"void_reasons": [], "service_charge_percent": "10", "service_charge_label": "   "}
  })");
  // A row that cannot be parsed counts as empty, and the load still succeeds.
  row("device_settings", "this is not json");
  const Settings s = load();
  EXPECT_TRUE(s.prices_include_tax);
  EXPECT_EQ(s.currency, "KES");
  EXPECT_EQ(s.default_tax_type, pricing::tax::TaxType::D);
  EXPECT_FALSE(s.tenant_id);
  EXPECT_EQ(s.age_check_minimum_age, 120);
  EXPECT_FALSE(s.allow_negative_stock); // the comparison with "off" is exact
  EXPECT_TRUE(s.offers_at_till);
  EXPECT_EQ(s.restaurant.void_reasons.size(), 5u);
  // The text "10" means 10 percent, which is 1000 basis points.
  EXPECT_EQ(s.restaurant.service_charge_basis_points, 1000);
  EXPECT_EQ(s.restaurant.service_charge_label, "Service charge");
}

// A text must be a whole number with at most a sign: " 50" is refused for its space and leaves the
// default of 30. A readable number out of range is moved to the limit, so 0 and -3 become 1 and
// 400 becomes 365. The suffix ignores case.
TEST_F(SettingsLoad, LocalSettingsAreReadStrictlyAndKeptInRange) {
  local("scanner.min_length", "0");
  local("scanner.max_gap_ms", " 50");
  local("scanner.suffix", "TAB");
  local("session.inactivity_minutes", "-3");
  local("lockout.short_limit", "+2");
  local("lockout.short_window_ms", "-1");
  local("lockout.long_limit", "99999999999999999999");
  local("scale.stamp_warning_days", "400");
  const Settings s = load();
  EXPECT_EQ(s.scanner_min_length, 1);
  EXPECT_EQ(s.scanner_max_gap_ms, 30);
  EXPECT_EQ(s.scanner_suffix, settings::ScannerSuffix::Tab);
  EXPECT_EQ(s.session_inactivity_minutes, 1);
  // "+2" is read as 2 and the window of -1 is kept as stored. The long limit does not fit 64 bits,
  // so it keeps its default of 10.
  EXPECT_EQ(s.lockout, (settings::LockoutPolicy{2, -1, 900000, 10, 86400000}));
  EXPECT_EQ(s.scale_stamp_warning_days, 365);
}

// The device row does not simply win here: 500 and 45 give 45, but 20 and 300 give the tenant's
// 20. A stored 0 is raised to 1, and a text that is no number counts as not held, which leaves the
// default of 30.
TEST_F(SettingsLoad, ScaleReadingAgeTakesTheSmallerHeldValue) {
  struct Case {
    const char *tenant;
    const char *device;
    std::int64_t expected;
  };
  const Case cases[] = {
      {R"({"pos_scale_reading_max_age_minutes":500})",
       R"({"scale":{"reading_max_age_minutes":45}})", 45},
      {R"({"pos_scale_reading_max_age_minutes":0})", "{}", 1},
      {"{}", R"({"pos_scale_reading_max_age_minutes":"x"})", 30},
      {R"({"scale":{"reading_max_age_minutes":20}})",
       R"({"scale":{"reading_max_age_minutes":300}})", 20},
  };
  for (const auto &c : cases) {
    row("tenant_settings", c.tenant);
    row("device_settings", c.device);
    EXPECT_EQ(load().scale_reading_max_age_minutes, c.expected)
        << c.tenant << " / " << c.device;
  }
}

// A yes in either row is enough. A device can therefore add the ban, but its false cannot lift the
// tenant's.
TEST_F(SettingsLoad, TypedWeightsAreForbiddenByTheTenantOrElseTheDevice) {
  struct Case {
    const char *tenant;
    const char *device;
    bool expected;
  };
  const Case cases[] = {
      {R"({"pos_forbid_typed_weights":true})",
       R"({"pos_forbid_typed_weights":false})", true},
      {R"({"pos_forbid_typed_weights":false})",
       R"({"scale":{"forbid_typed_weights":"yes"}})", true},
      {R"({"scale":{"forbid_typed_weights":0}})", "{}", false},
  };
  for (const auto &c : cases) {
    row("tenant_settings", c.tenant);
    row("device_settings", c.device);
    EXPECT_EQ(load().forbid_typed_weights, c.expected)
        << c.tenant << " / " << c.device;
  }
}

// An inactive program leaves no rules, and the load succeeds although "rules" is not a list.
TEST_F(SettingsLoad, InactiveLoyaltyProgramEmptiesTheRules) {
  row("loyalty_rules",
      R"({"rules":"not a list","program":{"is_active":false}})");
  EXPECT_TRUE(load().loyalty_rules.empty());
}

// The stored row replaces the built-in rate with the same code and the other four remain, so the
// size stays 5. 1600 basis points are 16 percent.
TEST_F(SettingsLoad, TaxRatesComeFromTheirTable) {
  ASSERT_TRUE(
      conn.execute("INSERT INTO tax_rates (code, name, rate_basis_points, "
                   "updated_seq) VALUES ('B', 'VAT', 1600, 0)"));
  const Settings s = load();
  ASSERT_EQ(s.tax_rates.size(), 5u);
  EXPECT_EQ(s.tax_rates.at(pricing::tax::TaxType::B),
            (TaxRate{pricing::tax::TaxType::B, "VAT", 1600}));
}

// Reads one value without a full load. The offline row is left out on purpose of the lookup, so
// "other" gives 1 and not 2, and a key that is not found is an empty value, not an error.
TEST_F(SettingsLoad, SettingValueLooksAtTheDeviceFirstAndIgnoresOfflineRow) {
  row("tenant_settings", R"({"shift":{"note_threshold":5},"other":1})");
  row("device_settings", R"({"shift":{"note_threshold":9}})");
  row("device_offline", R"({"other":2})");
  EXPECT_EQ(settings::setting_value(conn, {"shift.note_threshold"}).value(),
            json(9));
  EXPECT_EQ(settings::setting_value(conn, {"other"}).value(), json(1));
  EXPECT_EQ(settings::setting_value(conn, {"missing"}).value(), std::nullopt);
}

// A table that cannot be read must fail the whole load; going on with defaults would hide the
// problem.
TEST_F(SettingsLoad, FailingReadFailsTheLoad) {
  ASSERT_TRUE(conn.execute_batch("DROP TABLE local_settings;"));
  EXPECT_FALSE(Settings::load(conn));
}

TEST(SettingsJson, IntegerRule) {
  struct Case {
    const char *value;
    std::int64_t expected;
  };
  // Numbers too large or too small stop at the 64-bit limits, and fractions are cut towards zero,
  // so -2.9 gives -2. Texts are trimmed and may carry a sign, but a text that does not fit 64 bits
  // gives the fallback instead of the limit. The fallback 99 matches none of the inputs, so it is
  // easy to recognise.
  const Case cases[] = {
      {"12", 12},
      {"-4", -4},
      {"18446744073709551615", INT64_MAX},
      {"2.9", 2},
      {"-2.9", -2},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"\" +21 \"", 21},
      {"\"-\"", 99},
      {"\"1x\"", 99},
      {"\"\"", 99},
      {"\"99999999999999999999\"", 99},
      {"null", 99},
      {"true", 99},
      {"[1]", 99},
  };
  for (const auto &c : cases)
    EXPECT_EQ(settings::json_integer(json::parse(c.value), 99), c.expected)
        << c.value;
  EXPECT_EQ(settings::json_integer(std::nullopt, 99), 99);
}

TEST(SettingsJson, BoolRule) {
  struct Case {
    const char *value;
    bool fallback;
    bool expected;
  };
  // Texts and numbers give an answer of their own: "True" is false even with a fallback of true,
  // and so are 1.0 and a whole number beyond the signed 64-bit range. The fallback is used for
  // null and for a list.
  const Case cases[] = {
      {"false", true, false},     {"3", false, true},
      {"0", true, false},         {"18446744073709551615", true, false},
      {"1.0", true, false},       {"\"yes\"", false, true},
      {"\"1\"", false, true},     {"\"True\"", true, false},
      {"\" true\"", true, false}, {"null", true, true},
      {"[]", true, true},         {"{}", false, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(settings::json_bool(json::parse(c.value), c.fallback), c.expected)
        << c.value;
}

TEST(SettingsJson, PercentToBasisPoints) {
  struct Case {
    const char *value;
    std::optional<std::int64_t> expected;
  };
  // The percentage is multiplied by 100 and halves are rounded up: 0.125 becomes 12.5 and then 13,
  // and 0.005 becomes 0.5 and then 1. A result of zero gives no value, so 0.004 is treated like 0
  // and like a negative number.
  const Case cases[] = {
      {"\"12.5\"", 1250},          {"12.5", 1250},
      {"\"0.004\"", std::nullopt}, {"\"0.005\"", 1},
      {"\"1.5e1\"", 1500},         {"-5", std::nullopt},
      {"0", std::nullopt},         {"\" 10 \"", 1000},
      {"\"ten\"", std::nullopt},   {"\"1e100\"", std::nullopt},
      {"true", std::nullopt},      {"\"0.125\"", 13},
  };
  for (const auto &c : cases)
    EXPECT_EQ(settings::percent_basis_points(json::parse(c.value)), c.expected)
        << c.value;
}

TEST(SettingsJson, LinesSplitTextAndDropBlankOnes) {
  // The carriage return before a line break is removed, but the spaces around "b" stay. The two
  // blank lines between them are dropped.
  EXPECT_EQ(settings::json_lines(json("a\r\n \r\n\n b ")), (Texts{"a", " b "}));
  EXPECT_EQ(settings::json_lines(json::parse(R"(["x", 2, "y"])")),
            (Texts{"x", "y"}));
  EXPECT_EQ(settings::json_lines(json(5)), Texts{});
}

TEST(SettingsLookup, StepThroughNonObjectFindsNothing) {
  const json root = json::parse(R"({"a":{"b":1},"c":[{"d":2}],"n":null})");
  EXPECT_EQ(settings::lookup({&root}, {"a.b"}), json(1));
  // Paths are tried in order: "c.d" cannot step into a list, "n" is null and counts as missing, so
  // "a" answers with its whole object.
  EXPECT_EQ(settings::lookup({&root}, {"c.d", "n", "a"}),
            json::parse(R"({"b":1})"));
  // "a.b" is the number 1, so there is nothing to step into, and the lookup returns empty without
  // throwing.
  EXPECT_EQ(settings::lookup({&root}, {"a.b.c"}), std::nullopt);
}

} // namespace

}  // namespace settings_test
