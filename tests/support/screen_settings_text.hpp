#pragma once
// The screen settings of a fresh till, as the screens receive them.
namespace testing_support {

inline constexpr const char* kFreshScreenSettings =
    R"({"business_name":"Corner Cafe","currency":"KES","timezone":"Africa/Nairobi","payment_methods":[],)"
    R"("capabilities":[],"features":[],"blind_cash_up":true,"receipt_sms_link":false,)"
    R"("offline_max_redeem_points":0,"offline_max_credit_cents":0,"staff_max_discount_percent":0,)"
    R"("custom_lines_allowed":false,"discounts_allowed":false,"rewards_allowed":false,)"
    R"("returns_allowed":false,"discount_reasons":["Damaged packaging","Price match",)"
    R"("Regular customer","Manager's offer","Other"],"return_reasons":["Damaged or faulty","Wrong item",)"
    R"("Changed mind","Expired","Other"],"expected_float_cents":null,"cash_event_approval_cents":null,)"
    R"("short_note_threshold_cents":null,"clear_cart_needs_approval":false,"inactivity_minutes":10,)"
    R"("pin_length":4,"business_day_starts_at":"00:00","etims_mode":"off","vat_registered":false,)"
    R"("prices_include_tax":true,"forbid_typed_weights":false,"age_check_minimum_age":18,)"
    R"("kitchen_screen_stations":[],"kitchen_screen_blocked":null})";

}  // namespace testing_support
