/*
 * Writes settings, station, shift and device rows straight into a till's database, then checks
 * what `screen_settings` answers from them. `rows` replaces both JSON settings rows together, so a
 * later call in one test leaves nothing of the earlier one, and `view` reads the database afresh
 * each time. Some cases compare single fields and others compare serialized text, where field
 * order counts too. The last two cases cover refusals: a deleted device record, and a till on
 * which no device was installed.
 */
#include "auth/screen_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/screen_settings_text.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace screen_settings_test {

namespace {

using Texts = std::vector<std::string>;

class ScreenSettingsView : public testing_support::MaintenanceTest {
 protected:
  void rows(const std::string& device, const std::string& tenant) {
    sql("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('device_settings', ?1, 1)", device);
    sql("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 1)", tenant);
  }

  // A failed read is recorded as a test failure and answers default settings, so callers can
  // compare fields directly. The refusal tests call `screen_settings` themselves because they need
  // the error.
  screen_ops::ScreenSettings view() {
    auto read = screen_ops::screen_settings(*till);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message());
    return read ? *read : screen_ops::ScreenSettings{};
  }
};

TEST_F(ScreenSettingsView, AFreshTillShowsEveryDefaultInFieldOrder) {
  EXPECT_EQ(view().serialize(), testing_support::kFreshScreenSettings);
}

TEST_F(ScreenSettingsView, ReadsBothSettingsRowsWithTheDeviceRowFirst) {
  rows(R"({"pos_expected_float_cents": 200000, "pos_cash_event_approval_cents": "5000",
           "pos": {"short_note_threshold_cents": -1}, "pos_clear_cart_needs_approval": "yes",
           "return_reasons": ["Broken"]})",
       R"({"name": "Mama Mboga Stores", "pos": {"expected_float_cents": 500000}, "pin_length": 6,
           "pos_over_short_note_cents": 300, "pos_clear_cart_needs_approval": false, "discount_reasons": [],
           "capabilities": ["returns", "discounts", "no_such_feature", "returns"],
           "sale_settings": {"payment_methods": ["cash", "mpesa"]}, "currency": "UGX",
           "business_day_starts_at": "04:00", "etims_mode": "live", "features": ["loyalty"]})");
  const auto v = view();
  EXPECT_EQ(v.business_name, "Mama Mboga Stores");
  // Both rows give a float under different spellings: the device's flat key holds 200000 and the
  // business's nested "pos" key holds 500000. The device row wins.
  EXPECT_EQ(v.expected_float_cents, 200000);
  EXPECT_EQ(v.cash_event_approval_cents, 5000);
  // The device row's -1 is found first and hides the business row's threshold.
  EXPECT_EQ(v.short_note_threshold_cents, std::nullopt);
  // The text "yes" counts as true, and being in the device row it beats the business row's false.
  EXPECT_TRUE(v.clear_cart_needs_approval);
  EXPECT_EQ(v.return_reasons, Texts{"Broken"});
  // An empty list counts as unset, so these reasons, found in neither row, are the defaults.
  EXPECT_EQ(v.discount_reasons,
            (Texts{"Damaged packaging", "Price match", "Regular customer", "Manager's offer", "Other"}));
  // The unknown name is dropped, the repeated "returns" appears once, and the order differs from
  // the stored one.
  EXPECT_EQ(v.capabilities, (Texts{"discounts", "returns"}));
  EXPECT_TRUE(v.discounts_allowed);
  EXPECT_TRUE(v.returns_allowed);
  EXPECT_FALSE(v.custom_lines_allowed);
  EXPECT_FALSE(v.rewards_allowed);
  EXPECT_EQ(v.pin_length, 4);
  EXPECT_EQ(v.payment_methods, (Texts{"cash", "mpesa"}));
  EXPECT_EQ(v.features, Texts{"loyalty"});
  EXPECT_EQ(v.currency, "UGX");
  EXPECT_EQ(v.business_day_starts_at, "04:00");
  EXPECT_EQ(v.etims_mode, "live");
}

TEST_F(ScreenSettingsView, UnsetAmountsAreNullWhateverTheirType) {
  // Each value is spliced in as raw JSON, so a negative number, text without digits, null and an
  // object all reach the reader.
  for (const char* value : {"-1", R"("abc")", "null", "{}"}) {
    rows("{}", std::string(R"({"pos": {"expected_float_cents": )") + value + "}}");
    EXPECT_EQ(view().expected_float_cents, std::nullopt) << value;
  }
  rows("{}", R"({"expected_float_cents": "5000"})");
  EXPECT_EQ(view().expected_float_cents, 5000);
}

TEST_F(ScreenSettingsView, ShowsTheStationsOfThisScreenAndWhatBlocksIt) {
  rows("{}", R"({"capabilities": ["tables"]})");
  // The two stations differ in the device that shows them; the one tied to 'till-2' must stay out
  // of this till's list.
  sql("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, sort_order, "
      "updated_seq, ticket_output, screen_device_uuid) VALUES ('grill', 'Grill', 'usb', 80, 1, 1, 0, 1, 'screen', "
      "'till-1'), ('bar', 'Bar', 'usb', 80, 1, 1, 1, 1, 'screen', 'till-2')");
  EXPECT_TRUE(view().serialize().ends_with(
      R"("kitchen_screen_stations":[{"uuid":"grill","name":"Grill"}],"kitchen_screen_blocked":null})"));
  // The open shift is the one change between the two reads, so it alone accounts for the block.
  sql("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, was_blind) "
      "VALUES ('shift-1', 1, 'staff-1', 0, 0, 'drawer', 0)");
  EXPECT_EQ(view().kitchen_screen_blocked, "open_shift");
}

TEST_F(ScreenSettingsView, NeedsTheDeviceRecordEvenWhenTheBusinessHasAName) {
  rows("{}", R"({"name": "Named"})");
  sql("DELETE FROM device_state");
  auto read = screen_ops::screen_settings(*till);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().serialize().dump(),
            R"({"code":"not_found","detail":"not found: device_state","error":"database"})");
}

TEST_F(ScreenSettingsView, ATillWithoutADeviceIsNotEnrolled) {
  auto bare = testing_support::test_till(dir.path() / "bare");
  auto read = screen_ops::screen_settings(*bare);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "not_enrolled");
}

}  // namespace

}  // namespace screen_settings_test
