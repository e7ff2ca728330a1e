/*
 * Drives saving, listing, reading and removing scales through the public operations, then checks
 * both the returned value and the rows left in the database. Most cases start from the valid
 * counter_scale and alter what they are about, so a refusal can be tied to that change. Saves are
 * made by the fixture's manager, except where the cashier's need for approval is tested. Stored
 * columns are sometimes overwritten with SQL to reach states a save would not produce. The last
 * case watches the played scale to see when its connection is reopened.
 */
#include "selling/scale_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "selling/scale_stamp.hpp"
#include "selling/weighing.hpp"
#include "tests/selling/scale_till.hpp"

namespace scale_setup_test {
namespace {

using testing_support::counter_scale;

// Counts days from the local date in the zone of default settings, or in a default zone if that
// name is unknown. Taking the UTC date instead could be a day off around midnight. A days_ahead of
// 1 gives tomorrow, the nearest date that a stamp may not carry.
std::string today_text(int days_ahead = 0) {
  const auto zone = pricing::TimeZone::named(settings::Settings{}.time_zone).value_or(pricing::TimeZone{});
  return scale_ops::date_text(std::chrono::sys_days(scale_ops::local_today(zone)) + std::chrono::days(days_ahead));
}

class ScaleSetup : public testing_support::ScaleTill {
 protected:
  // Returns the error text, or the word "saved" on success, so that good and bad settings fit in
  // one table. A successful call really stores the scale.
  std::string refusal(ScaleConfig config) {
    auto saved = scale_ops::save_scale(*till, manager, std::move(config), std::nullopt);
    if (saved) return "saved";
    return saved.error().message();
  }
  // Has no WHERE clause, so it suits tests that keep a single scale. Columns come back joined by
  // "|".
  std::string stored(const std::string& columns) { return row("SELECT " + columns + " FROM scales"); }
};

TEST_F(ScaleSetup, StoresTwentyDivisionsAsTheMinimumWhenNoneIsGiven) {
  // Two divisions show that the minimum is worked out and not fixed: 20 * 2 gives 40 g and 20 * 1
  // gives 20 g. counter_scale sets no minimum of its own.
  for (const std::int64_t division : {2, 1}) {
    ScaleConfig c = counter_scale();
    c.division_grams = division;
    const ScaleEntry entry = saved(c);
    EXPECT_EQ(entry.minimum_grams, 20 * division);
    EXPECT_EQ(row("SELECT minimum_grams FROM scales WHERE id = '" + entry.id + "'"), std::to_string(20 * division));
  }
}

TEST_F(ScaleSetup, RefusesTheFirstFaultySettingWithItsText) {
  // Builds a fresh valid scale for each case, so changes do not pile up from one case to the next.
  auto with = [](auto change) {
    ScaleConfig c = counter_scale();
    change(c);
    return c;
  };
  const std::string prefix = "scale settings are not valid: ";
  // The base scale has a 15000 g capacity and a 5 g division, and the cases sit on the limits. A
  // minimum of 4 is under one division, 15000 equals the capacity, and 5 is one division but under
  // the 10 g floor, while 10 is saved. With a capacity of 100 and no minimum given, the derived 20
  // * 5 = 100 is not below the capacity, so that is refused too.
  const struct {
    ScaleConfig config;
    std::string want;
  } cases[] = {
      {with([](ScaleConfig& c) { c.model = "  "; }), prefix + "enter the scale's make and model from its data plate"},
      {with([](ScaleConfig& c) { c.serial_number = ""; }),
       prefix + "enter the scale's serial number; Weights and Measures records scales by it"},
      {with([](ScaleConfig& c) { c.division_grams = 0; }),
       prefix + "enter the scale's division (e) in grams from its data plate"},
      {with([](ScaleConfig& c) { c.capacity_grams = 5; }),
       prefix + "the capacity (Max) must be more than the division (e)"},
      {with([](ScaleConfig& c) { c.minimum_grams = 15000; }),
       prefix + "the minimum must be at least one division and below the capacity"},
      {with([](ScaleConfig& c) { c.minimum_grams = 4; }),
       prefix + "the minimum must be at least one division and below the capacity"},
      {with([](ScaleConfig& c) { c.minimum_grams = 5; }),
       prefix + "the minimum cannot be below 10 g, the smallest quantity a sale line in kilograms can carry"},
      {with([](ScaleConfig& c) { c.capacity_grams = 100; }), prefix + "the minimum must be below the capacity"},
      {with([](ScaleConfig& c) { c.stamped_on = "01/03/2025"; }), prefix + "the stamp date must be a date like 2026-03-01"},
      {with([](ScaleConfig& c) { c.stamped_on = today_text(1); }), prefix + "the stamp date cannot be in the future"},
      {with([](ScaleConfig& c) { c.serial.port = " "; }), prefix + "choose the serial port the scale is plugged into"},
      {with([](ScaleConfig& c) { c.protocol = {ScaleProtocol::CasDb2{0xFF}}; }),
       prefix + "the DB-II scale ID is 01 to FE; FF only finds an unknown ID"},
      {with([](ScaleConfig& c) { c.minimum_grams = 10; }), "saved"},
      {with([](ScaleConfig& c) { c.stamped_on = today_text(); }), "saved"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.config), c.want) << c.want;
  // The two rows are the two cases that end in "saved"; they carry no id, so each adds a scale,
  // and the refusals add none.
  EXPECT_EQ(row("SELECT count(*) FROM scales"), "2");
}

TEST_F(ScaleSetup, DivisionZeroIsRefusedEvenWithMakeModelAndSerial) {
  ScaleConfig c = counter_scale();
  c.division_grams = 0;
  EXPECT_EQ(refusal(c), "scale settings are not valid: enter the scale's division (e) in grams from its data plate");
  // No save has succeeded in this test, so a count of zero shows that a refusal stores nothing.
  EXPECT_EQ(row("SELECT count(*) FROM scales"), "0");
}

TEST_F(ScaleSetup, NormalisesNamesAndCutsLongTexts) {
  // A blank name is replaced by make and model, joined after the make is trimmed: " Maker " and
  // "M-15" give "Maker M-15".
  ScaleConfig c = counter_scale("  ");
  c.make = " Maker ";
  c.model = "M-15";
  c.serial_number = std::string(70, 's');
  // A reference of spaces alone is stored as NULL, not as an empty text.
  c.stamp_reference = "   ";
  // A date without leading zeros is accepted and stored in padded form, 2025-03-01.
  c.stamped_on = "2025-3-1";
  saved(c);
  EXPECT_EQ(stored("name, make, length(serial_number), stamp_reference IS NULL, stamped_on"),
            "Maker M-15|Maker|64|1|2025-03-01");

  ScaleConfig longer = counter_scale(std::string(70, 'n'));
  longer.make = std::string(68, 'm') + "\xC3\xA9\xC3\xA9";  // é counts as one character
  longer.stamp_reference = std::string(70, 'r');
  const ScaleEntry entry = saved(longer);
  // SQLite's length() counts characters of a text, not bytes. The limits seen here are 60 for name
  // and make and 64 for the stamp reference; the serial number above was cut to 64 as well.
  EXPECT_EQ(row("SELECT length(name), length(make), length(stamp_reference) FROM scales WHERE id = '" + entry.id + "'"),
            "60|60|64");
}

TEST_F(ScaleSetup, SavingASecondActiveScaleSwitchesTheFirstOff) {
  const ScaleEntry first = saved(counter_scale("Deli"));
  const ScaleEntry second = saved(counter_scale("Butchery"));
  // The earlier scale is kept and merely switched off, so at most one of the two is active.
  EXPECT_EQ(row("SELECT is_active FROM scales WHERE id = '" + first.id + "'"), "0");
  // The status call answers with the active scale, which is why the second one comes back.
  auto status = scale_ops::scale_status(*till);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->id, second.id);
}

TEST_F(ScaleSetup, SavingWithAnIdChangesThatScaleAndAnUnknownIdIsNotFound) {
  ScaleEntry entry = saved(counter_scale("Deli"));
  // The config returned by a save carries the scale's id, and that id turns the next save into a
  // change of the same row. A config without an id adds a scale.
  ScaleConfig again = entry.config;
  again.name = "Deli counter";
  const ScaleEntry changed = saved(again);
  EXPECT_EQ(changed.id, entry.id);
  EXPECT_EQ(stored("count(*), name"), "1|Deli counter");

  ScaleConfig unknown = counter_scale();
  // An id that matches no row is refused; it does not create a scale under that id.
  unknown.id = "no-such-scale";
  auto refused = scale_ops::save_scale(*till, manager, unknown, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "not found: scale no-such-scale");
  auto removed = scale_ops::remove_scale(*till, manager, "no-such-scale", std::nullopt);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message(), "not found: scale no-such-scale");
}

TEST_F(ScaleSetup, ListsActiveScalesFirstThenByNameThenById) {
  // The order of saving is chosen so that neither it nor plain alphabetical order gives the
  // expected list: Middle is saved last but comes first for being active, then the inactive ones
  // follow by name.
  saved(counter_scale("Zebra", false));
  saved(counter_scale("Apple", false));
  saved(counter_scale("Middle", true));
  auto listed = scale_ops::list_scales(*till);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.config.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Middle", "Apple", "Zebra"}));
}

TEST_F(ScaleSetup, StoredProtocolOptionsAreReadLeniently) {
  const ScaleEntry entry = saved(counter_scale());
  // counter_scale sets no stability rule, yet the default of 3 samples and 500 ms is written out
  // beside the protocol.
  EXPECT_EQ(stored("protocol, protocol_options"),
            R"(cas_db2|{"protocol":{"protocol":"cas_db2","scale_id":1},"stability":{"samples":3,"span_ms":500}})");

  // Options stored without a stability part are still readable, and the default rule fills the
  // gap.
  exec(R"(UPDATE scales SET protocol_options = '{"protocol":{"protocol":"cas_db2","scale_id":1}}')");
  auto status = scale_ops::scale_status(*till);
  ASSERT_TRUE(status && *status) << (status ? "" : status.error().message());
  EXPECT_EQ((*status)->config.stability, (StabilityRule{3, 500}));

  // The protocol itself has no default: without it the whole listing fails, and the scale is not
  // silently left out.
  exec("UPDATE scales SET protocol_options = '{}'");
  auto listed = scale_ops::list_scales(*till);
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().message().starts_with("scale settings are not valid: stored protocol: "))
      << listed.error().message();
  // Text that is not JSON fails a step earlier, hence the different wording, "stored protocol
  // options" and not "stored protocol".
  exec("UPDATE scales SET protocol_options = 'not json'");
  status = scale_ops::scale_status(*till);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message().starts_with("scale settings are not valid: stored protocol options: "))
      << status.error().message();
}

TEST_F(ScaleSetup, SaveAndRemoveWriteTheirAuditsAndQueueThem) {
  ScaleConfig c = counter_scale();
  c.stamped_on = "2025-03-01";
  const ScaleEntry entry = saved(c);
  // Compared as parsed JSON, so key order does not matter. The minimum of 100 is the derived 20 *
  // 5, and the absent stamp reference must appear as null, not be left out.
  const auto detail = nlohmann::json::parse(row("SELECT detail FROM audit_log WHERE action = 'scale.configured'"));
  EXPECT_EQ(detail, (nlohmann::json{{"scale_id", entry.id},       {"name", "Deli"},
                                    {"protocol", "cas_db2"},      {"port", "/dev/ttyUSB0"},
                                    {"make", "Acme"},             {"model", "PW-15"},
                                    {"serial_number", "SN-1"},    {"capacity_grams", 15000},
                                    {"division_grams", 5},        {"minimum_grams", 100},
                                    {"stamped_on", "2025-03-01"}, {"stamp_reference", nullptr},
                                    {"is_active", true}}));
  // The manager acts under their own permission, so the audit names them as staff and has no
  // approver.
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid IS NULL, subject_uuid FROM audit_log WHERE action = "
                "'scale.configured'"),
            std::string(kManager) + "|1|" + entry.id);

  ASSERT_TRUE(scale_ops::remove_scale(*till, manager, entry.id, std::nullopt).has_value());
  EXPECT_EQ(nlohmann::json::parse(row("SELECT detail FROM audit_log WHERE action = 'scale.removed'")),
            (nlohmann::json{{"scale_id", entry.id}, {"make", "Acme"}, {"model", "PW-15"}, {"serial_number", "SN-1"}}));
  // Each audit entry is also queued in the outbox for sending, and the one for the removal must
  // outlive the scale it describes.
  EXPECT_EQ(row("SELECT group_concat(json_extract(payload, '$.action'), ',') FROM outbox WHERE kind = 'device.audit'"),
            "scale.configured,scale.removed");
  EXPECT_EQ(row("SELECT count(*) FROM scales"), "0");
  auto status = scale_ops::scale_status(*till);
  // Having no scale is a successful answer that holds nothing, not an error.
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->has_value());
}

TEST_F(ScaleSetup, ACashierNeedsAManagersApprovalWhichServesOneWriteOnly) {
  // Without the permission or an approval the write is refused with a code that tells the caller
  // to fetch a manager.
  auto refused = scale_ops::save_scale(*till, session, counter_scale(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");

  const auth::Approval approval = open_approval("ap-1", Permission::PosDevicesManage);
  auto entry = scale_ops::save_scale(*till, session, counter_scale(), approval);
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  // The approving manager is recorded beside the cashier's write.
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM audit_log WHERE action = 'scale.configured'"), kManager);
  // Serving a write does not take the approval off the till's open list, so the refusal that
  // follows cannot come from it being absent there.
  EXPECT_TRUE(approval_open("ap-1"));

  // A different operation with the same approval is refused too: the approval is spent by one
  // write, not by one kind of write.
  auto again = scale_ops::remove_scale(*till, session, entry->id, approval);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "approval_invalid");
  EXPECT_EQ(row("SELECT count(*) FROM scales"), "1");
}

TEST_F(ScaleSetup, StampWarningDaysAreHeldBetweenNoneAndAYear) {
  // Values out of range are pulled to the nearest limit, so -5 becomes 0 and 1000 becomes 365.
  // Text that is not a number, such as "soon", gives the default of 30 instead.
  const struct {
    const char* setting;
    std::int64_t want;
  } cases[] = {{"-5", 0}, {"1000", 365}, {"7", 7}, {"soon", 30}};
  for (const auto& c : cases) {
    set_setting("scale.stamp_warning_days", c.setting);
    auto conn = connection();
    auto loaded = settings::Settings::load(conn);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->scale_stamp_warning_days, c.want) << c.setting;
  }
}

TEST_F(ScaleSetup, SavingDropsTheOpenConnection) {
  add_weighed_items();
  const ScaleEntry entry = saved(counter_scale());
  ASSERT_TRUE(scale_ops::test_scale(*till, session, 0).has_value());
  ASSERT_TRUE(scale_ops::test_scale(*till, session, 0).has_value());
  // Two readings share one connection, so the played scale has been opened once.
  EXPECT_EQ(played->opened(), 1);
  // The config is unchanged, yet saving it still drops the connection, and the next reading opens
  // the scale a second time.
  saved(entry.config);
  ASSERT_TRUE(scale_ops::test_scale(*till, session, 0).has_value());
  EXPECT_EQ(played->opened(), 2);
}

}  // namespace
}  // namespace scale_setup_test
