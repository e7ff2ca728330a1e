/*
 * Holds two plain records for the till's screens and turns each into JSON text. Each struct
 * carries the defaults, and a field table further down names its members and fixes their order in
 * the output. The serialize functions come last, because they need those tables declared before
 * use. A new member therefore needs a line in the struct and one in its table; without the second
 * it compiles but is not written.
 */
#pragma once
// What the till's screens are shaped by: the business's and this device's settings as one read-only view,
// and the preferences chosen on this till. Both are written with their members in field order.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/kitchen_screen_station.hpp"
#include "records/record_json.hpp"

namespace screen_ops {

// Only written here: it has a serialize function but no reader or comparison of its own.
struct ScreenSettings {
  std::string business_name;
  std::string currency;
  std::string timezone;
  std::vector<std::string> payment_methods;
  std::vector<std::string> capabilities;  // business features switched on, in the features' fixed order
  std::vector<std::string> features;
  // This and prices_include_tax are the only flags here that start true.
  bool blind_cash_up = true;
  bool receipt_sms_link = false;
  // The two offline limits and the staff discount start at zero, and the four permission flags
  // below start false, so a view that has not been filled in grants none of them.
  std::int64_t offline_max_redeem_points = 0;
  std::int64_t offline_max_credit_cents = 0;
  std::int64_t staff_max_discount_percent = 0;
  bool custom_lines_allowed = false;
  bool discounts_allowed = false;
  bool rewards_allowed = false;
  bool returns_allowed = false;
  std::vector<std::string> discount_reasons;
  std::vector<std::string> return_reasons;
  // Optional, like the two amounts after it, so that an amount that is not set stays distinct from
  // one of 0 cents.
  std::optional<std::int64_t> expected_float_cents;
  std::optional<std::int64_t> cash_event_approval_cents;
  std::optional<std::int64_t> short_note_threshold_cents;
  bool clear_cart_needs_approval = false;
  // Separate from the member of the same name in LocalPreferences. Both start at 10, and nothing
  // here keeps them equal.
  std::int64_t inactivity_minutes = 10;
  std::int64_t pin_length = 4;
  std::string business_day_starts_at = "00:00";
  std::string etims_mode = "off";
  bool vat_registered = false;
  bool prices_include_tax = true;
  bool forbid_typed_weights = false;
  std::int64_t age_check_minimum_age = 18;
  std::vector<kitchen_screen::KitchenScreenStation> kitchen_screen_stations;
  std::optional<std::string> kitchen_screen_blocked;  // "open_shift", "parked_sales" or none

  std::string serialize() const;
};

// Every member is required when read, setup_completed too, although a save ignores it.
struct LocalPreferences {
  // Theme, scanner suffix and update channel are free texts in this struct; it does not limit them
  // to known values.
  std::string theme = "light";
  std::int64_t text_size = 100;
  std::string scanner_suffix = "enter";
  // In milliseconds, unlike inactivity_minutes below.
  std::int64_t scanner_max_gap_ms = 30;
  std::int64_t scanner_min_length = 6;
  std::int64_t inactivity_minutes = 10;
  bool full_screen = true;
  std::string update_channel = "stable";
  bool setup_completed = false;

  std::string serialize() const;
  // Compares every member, setup_completed included, so two sets that differ only in that flag are
  // unequal even though a save ignores it.
  bool operator==(const LocalPreferences&) const = default;
};

}  // namespace screen_ops

// Stands outside screen_ops because a specialisation of json::Table has to be declared in a
// namespace that encloses the template.
template <>
struct json::Table<screen_ops::ScreenSettings> {
  using S = screen_ops::ScreenSettings;
  static constexpr std::string_view name = "struct ScreenSettings";
  // This order is the order of the keys in the text, and it follows the struct.
  static constexpr auto fields = std::tuple{
      json::field("business_name", &S::business_name),
      json::field("currency", &S::currency),
      json::field("timezone", &S::timezone),
      json::field("payment_methods", &S::payment_methods),
      json::field("capabilities", &S::capabilities),
      json::field("features", &S::features),
      json::field("blind_cash_up", &S::blind_cash_up),
      json::field("receipt_sms_link", &S::receipt_sms_link),
      json::field("offline_max_redeem_points", &S::offline_max_redeem_points),
      json::field("offline_max_credit_cents", &S::offline_max_credit_cents),
      json::field("staff_max_discount_percent", &S::staff_max_discount_percent),
      json::field("custom_lines_allowed", &S::custom_lines_allowed),
      json::field("discounts_allowed", &S::discounts_allowed),
      json::field("rewards_allowed", &S::rewards_allowed),
      json::field("returns_allowed", &S::returns_allowed),
      json::field("discount_reasons", &S::discount_reasons),
      json::field("return_reasons", &S::return_reasons),
      json::field("expected_float_cents", &S::expected_float_cents),
      json::field("cash_event_approval_cents", &S::cash_event_approval_cents),
      json::field("short_note_threshold_cents", &S::short_note_threshold_cents),
      json::field("clear_cart_needs_approval", &S::clear_cart_needs_approval),
      json::field("inactivity_minutes", &S::inactivity_minutes),
      json::field("pin_length", &S::pin_length),
      json::field("business_day_starts_at", &S::business_day_starts_at),
      json::field("etims_mode", &S::etims_mode),
      json::field("vat_registered", &S::vat_registered),
      json::field("prices_include_tax", &S::prices_include_tax),
      json::field("forbid_typed_weights", &S::forbid_typed_weights),
      json::field("age_check_minimum_age", &S::age_check_minimum_age),
      json::field("kitchen_screen_stations", &S::kitchen_screen_stations),
      json::field("kitchen_screen_blocked", &S::kitchen_screen_blocked),
  };
};

// Kept in the header so that each source file that reads or writes the preferences uses the same
// table.
template <>
struct json::Table<screen_ops::LocalPreferences> {
  using P = screen_ops::LocalPreferences;
  static constexpr std::string_view name = "struct LocalPreferences";
  // No field is marked defaulted, so adding one here makes texts written without it unreadable
  // unless the new field is marked so.
  static constexpr auto fields = std::tuple{
      json::field("theme", &P::theme),
      json::field("text_size", &P::text_size),
      json::field("scanner_suffix", &P::scanner_suffix),
      json::field("scanner_max_gap_ms", &P::scanner_max_gap_ms),
      json::field("scanner_min_length", &P::scanner_min_length),
      json::field("inactivity_minutes", &P::inactivity_minutes),
      json::field("full_screen", &P::full_screen),
      json::field("update_channel", &P::update_channel),
      json::field("setup_completed", &P::setup_completed),
  };
};

// Inline, since a header included by several source files would otherwise define these functions
// more than once.
inline std::string screen_ops::ScreenSettings::serialize() const { return json::to_text(*this); }
inline std::string screen_ops::LocalPreferences::serialize() const { return json::to_text(*this); }
