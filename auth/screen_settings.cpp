/*
 * Builds the settings view for the screens within one database read. The general settings and the
 * device row come first, then the values stored under keys of their own; the first error ends the
 * read, so a half-filled view is never returned. Strings and lists are moved out of the loaded
 * settings, so a field must not be read again once it has been handed over.
 */
#include "auth/screen_settings.hpp"

#include <string>
#include <utility>

#include "core/db_errors.hpp"
#include "core/kitchen_screen.hpp"
#include "core/setting_readers.hpp"
#include "core/settings.hpp"
#include "db/device_state.hpp"
#include "records/business_features.hpp"
#include "records/try.hpp"

namespace screen_ops {

namespace {

std::expected<ScreenSettings, errors::PosError> read_screen_settings(db::Connection& conn) {
  VORLEK_TRY(auto loaded, settings::Settings::load(conn));
  // Without a device row there is no view: the name below may fall back on it, and the kitchen
  // stations are looked up by its uuid.
  VORLEK_TRY_AS(auto device, repo::device_state::require(conn), errors::from_db);

  ScreenSettings view;
  // An empty business name falls back on the tenant's: "" with tenant "Shop A" shows "Shop A".
  view.business_name = loaded.name.empty() ? std::move(device.tenant_name) : std::move(loaded.name);
  view.currency = std::move(loaded.currency);
  view.timezone = std::move(loaded.time_zone);
  view.payment_methods = std::move(loaded.payment_methods);
  // Each index is a position in BusinessFeature::names, so the order of that table must match the
  // feature set.
  for (const std::size_t index : loaded.features.indexes())
    view.capabilities.emplace_back(BusinessFeature::names[index]);
  view.features = std::move(loaded.feature_names);
  view.blind_cash_up = loaded.blind_cash_up;
  view.receipt_sms_link = loaded.receipt_sms_link;
  view.offline_max_redeem_points = loaded.offline_max_redeem_points;
  view.offline_max_credit_cents = loaded.offline_max_credit_cents;
  view.staff_max_discount_percent = loaded.max_staff_discount_percent;
  // These four flags read the same set as the capabilities above, not the names just moved out.
  view.custom_lines_allowed = loaded.features.contains(BusinessFeature::CustomItems);
  view.discounts_allowed = loaded.features.contains(BusinessFeature::Discounts);
  view.rewards_allowed = loaded.features.contains(BusinessFeature::CheckoutRewards);
  view.returns_allowed = loaded.features.contains(BusinessFeature::Returns);

  VORLEK_TRY(view.discount_reasons,
             settings::text_list_or_default(conn, settings::kDiscountReasonKeys, settings::kDefaultDiscountReasons));
  VORLEK_TRY(view.return_reasons,
             settings::text_list_or_default(conn, settings::kReturnReasonKeys, settings::kDefaultReturnReasons));
  // The amount may be stored under any of these key names; amount_setting settles which one
  // counts.
  VORLEK_TRY(view.expected_float_cents,
             settings::amount_setting(
                 conn, {"pos.expected_float_cents", "pos_expected_float_cents", "expected_float_cents"}));
  VORLEK_TRY(view.cash_event_approval_cents,
             settings::amount_setting(conn, {"pos.cash_event_approval_cents", "pos_cash_event_approval_cents"}));
  VORLEK_TRY(view.short_note_threshold_cents, settings::short_note_threshold_cents(conn));
  VORLEK_TRY(view.clear_cart_needs_approval, settings::clear_cart_needs_approval(conn));

  view.inactivity_minutes = loaded.session_inactivity_minutes;
  // Fixed, not read from a setting. It is the shortest length verify_pin takes, while PIN-only
  // sign-in asks for six digits.
  view.pin_length = 4;
  view.business_day_starts_at = std::move(loaded.business_day_starts_at);
  view.etims_mode = std::move(loaded.etims_mode);
  view.vat_registered = loaded.vat_registered;
  view.prices_include_tax = loaded.prices_include_tax;
  view.forbid_typed_weights = loaded.forbid_typed_weights;
  view.age_check_minimum_age = loaded.age_check_minimum_age;
  // Only the tenant name may have been moved out of the device row, so its uuid is still whole
  // here.
  VORLEK_TRY(view.kitchen_screen_stations, kitchen_screen::screen_stations(conn, device.device_uuid));
  VORLEK_TRY(view.kitchen_screen_blocked, kitchen_screen::kitchen_screen_blocker(conn));
  return view;
}

}  // namespace

std::expected<ScreenSettings, errors::PosError> screen_settings(till::Till& till) {
  VORLEK_TRY(const auto device, till.opened());
  return device->db.read(read_screen_settings);
}

}  // namespace screen_ops
