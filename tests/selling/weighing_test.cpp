/*
 * Exercises weighing at the till with a played scale in place of a device: reading a weight for an
 * item, testing, zeroing and taring. The fixture saves one counter scale; a test queues weights or
 * errors and then looks at the answer, the calls the scale received and the rows, events and audit
 * entries written. When nothing is queued the played scale gives a usable weight, which the plain
 * successes rely on. The connection is kept in the till between calls, so the number of opens
 * tells whether it was reused, reopened or dropped.
 */
#include "selling/weighing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "selling/scale_stamp.hpp"
#include "tests/selling/scale_till.hpp"

namespace weighing_test {
namespace {

using testing_support::counter_scale;
using testing_support::PlayedScale;
namespace errs = scale::scale_error;

// net is left empty for a scale that does not report it, and is then stored as NULL; false is
// stored as 0.
scale::ScaleWeight grams(std::int64_t g, bool stable = true, std::optional<bool> net = std::nullopt) {
  return scale::ScaleWeight{g, std::chrono::system_clock::now(), net, stable};
}

// The warning is remembered by local day, so the expected date goes through the same local_today()
// helper, in the time zone of the default settings.
std::string local_date_text(int days_ahead = 0) {
  const auto zone = pricing::TimeZone::named(settings::Settings{}.time_zone).value_or(pricing::TimeZone{});
  return scale_ops::date_text(std::chrono::sys_days(scale_ops::local_today(zone)) + std::chrono::days(days_ahead));
}

class Weighing : public testing_support::ScaleTill {
 protected:
  void SetUp() override {
    add_weighed_items();
    scale = saved(counter_scale());
  }
  // Each queued answer serves one read, after which the scale goes back to its usual weight. The
  // queue is changed under the played scale's own mutex.
  void play(PlayedScale::Weight weight) {
    std::lock_guard lock(played->mutex);
    played->weights.push_back(std::move(weight));
  }
  // The time limit of 0 asks for the default, which reaches the scale as 3000 ms.
  std::expected<scale_ops::WeightReading, errors::PosError> read(std::string item = "beef",
                                                                 std::optional<std::string> variant = std::nullopt) {
    return scale_ops::read_weight(*till, session, item, variant, 0);
  }
  std::string readings() { return row("SELECT count(*) FROM scale_readings"); }

  ScaleEntry scale;
};

TEST_F(Weighing, HoldsTheTimeLimitBetween200And15000Ms) {
  // 0 stands for the default of 3000, 50 is raised to 200 and 60000 is cut to 15000. 200 and 201
  // pass unchanged, so the lower bound itself is allowed.
  for (const std::uint64_t t : {0, 50, 200, 201, 60000}) ASSERT_TRUE(scale_ops::test_scale(*till, session, t).has_value());
  EXPECT_EQ(played->calls_made(),
            (std::vector<std::string>{"read 3000", "read 200", "read 200", "read 201", "read 15000"}));
  EXPECT_EQ(readings(), "0");
}

// A test shows the weight as it is, settled or not. A reading may become the quantity of a sale,
// so it is refused and leaves no row.
TEST_F(Weighing, ATestAnswersAnUnsettledWeightButAReadingRefusesIt) {
  play(grams(60, false, true));
  auto test = scale_ops::test_scale(*till, session, 0);
  ASSERT_TRUE(test.has_value()) << test.error().message();
  EXPECT_EQ(*test, (scale_ops::ScaleTestReading{60, false, true, true}));

  play(grams(1234, false));
  auto refused = read();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "scale_unstable");
  EXPECT_EQ(readings(), "0");
}

// The scale's own minimum is set to 5 g, yet beef, sold by the kilogram, is refused at 8 g with a
// minimum of 10. Saffron is sold by the gram and accepts the same 8 g, which become 8000
// thousandths.
TEST_F(Weighing, QuantityAndMinimumFollowTheItemsUnit) {
  exec("UPDATE scales SET minimum_grams = 5");
  play(grams(8));
  auto kilos = read("beef");
  ASSERT_FALSE(kilos.has_value());
  EXPECT_EQ(kilos.error().serialize(),
            (nlohmann::json{{"error", "weight_below_minimum"}, {"grams", 8}, {"minimum_grams", 10}}));

  play(grams(8));
  auto gram_item = read("saffron");
  ASSERT_TRUE(gram_item.has_value()) << gram_item.error().message();
  EXPECT_EQ(gram_item->quantity, pricing::Quantity{8000});
  EXPECT_EQ(gram_item->unit_symbol, "g");

  play(grams(1234, true, false));
  auto beef = read("beef", "beef-lean");
  ASSERT_TRUE(beef.has_value()) << beef.error().message();
  EXPECT_EQ(beef->quantity, pricing::Quantity{1234});
  EXPECT_EQ(beef->unit_symbol, "kg");
  // 1234 g are stored as 1.234 for an item sold by the kilogram. The reading starts without a
  // sale, since only a later claim fills that in.
  EXPECT_EQ(row("SELECT scale_id, scale_serial_number, item_uuid, variant_uuid, grams, quantity, net, staff_uuid, "
                "used_by_sale_uuid IS NULL FROM scale_readings WHERE uuid = '" + beef->reading_uuid + "'"),
            scale.id + "|SN-1|beef|beef-lean|1234|1.234|0|" + kCashier + "|1");
  EXPECT_EQ(row("SELECT quantity, net IS NULL FROM scale_readings WHERE uuid = '" + gram_item->reading_uuid + "'"),
            "8.000|1");
}

TEST_F(Weighing, RefusesItemsItCannotWeighBeforeTouchingTheScale) {
  const struct {
    std::string item;
    std::optional<std::string> variant;
    std::string code;
  } cases[] = {
      {"nothing", std::nullopt, "not_found"},
      {"beef", "no-variant", "not_found"},
      {"item-soap", std::nullopt, "not_sold_by_weight"},
  };
  for (const auto& c : cases) {
    auto refused = read(c.item, c.variant);
    ASSERT_FALSE(refused.has_value()) << c.item;
    EXPECT_EQ(refused.error().code(), c.code) << c.item;
  }
  // The item is checked before the scale is asked, so a wrong item costs no wait at the scale.
  EXPECT_TRUE(played->calls_made().empty());

  exec("UPDATE scales SET is_active = 0");
  auto none = read();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no scale is set up on this till");
}

TEST_F(Weighing, UnusedReadingsOlderThanAWeekArePrunedButClaimedOnesStay) {
  // Seven days are 604,800,000 ms. SQLite's '%s' gives whole seconds only, so the extra minute
  // puts both rows clearly past the limit.
  const std::int64_t week_and_more = 604'800'000 + 60'000;
  exec("INSERT INTO scale_readings (uuid, scale_id, scale_serial_number, item_uuid, grams, quantity, staff_uuid, "
       "read_at) VALUES ('old-unused', 's', 'SN', 'beef', 1, '0.001', 'x', strftime('%s','now') * 1000 - " +
       std::to_string(week_and_more) + ")");
  exec("INSERT INTO scale_readings (uuid, scale_id, scale_serial_number, item_uuid, grams, quantity, staff_uuid, "
       "read_at, used_by_sale_uuid, used_by_line_uuid) VALUES ('old-claimed', 's', 'SN', 'beef', 1, '0.001', 'x', "
       "strftime('%s','now') * 1000 - " + std::to_string(week_and_more) + ", 'sale', 'line')");
  // Taking a new reading is what sets off the pruning. Two rows are left: the claimed one and the
  // new one.
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(row("SELECT group_concat(uuid) FROM scale_readings WHERE uuid LIKE 'old-%'"), "old-claimed");
  EXPECT_EQ(readings(), "2");
}

TEST_F(Weighing, WarnsOfAnExpiredStampOncePerLocalDay) {
  exec("UPDATE scales SET stamped_on = '2020-01-01'");
  ASSERT_TRUE(read().has_value());
  // The second reading finds today's date in scale.stamp_warned_on and raises no further event.
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"scale_stamp_expired"});
  EXPECT_EQ(setting("scale.stamp_warned_on"), local_date_text());

  // The first reading of another day warns again; a failed one neither warns nor remembers.
  set_setting("scale.stamp_warned_on", local_date_text(-1));
  play(std::unexpected(scale::ScaleError{errs::Overload{}}));
  ASSERT_FALSE(read().has_value());
  EXPECT_EQ(setting("scale.stamp_warned_on"), local_date_text(-1));
  auto reading = read();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"scale_stamp_expired", "scale_stamp_expired"}));
  const auto* expired = std::get_if<ScaleStamp::Expired>(&reading->stamp.status);
  ASSERT_NE(expired, nullptr);
  // A stamp lasts twelve months, so one of 2020-01-01 expires on 2021-01-01.
  EXPECT_EQ(expired->expired_on, "2021-01-01");
}

TEST_F(Weighing, AStampDueSoonRaisesItsOwnWarning) {
  const auto zone = pricing::TimeZone::named(settings::Settings{}.time_zone).value_or(pricing::TimeZone{});
  // Works backwards from the wanted expiry: ten days after the local today, less the twelve months
  // a stamp lasts.
  const auto expiry = std::chrono::sys_days(scale_ops::local_today(zone)) + std::chrono::days(10);
  const auto stamped = std::chrono::year_month_day(expiry) - std::chrono::months(12);
  exec("UPDATE scales SET stamped_on = '" + scale_ops::date_text(stamped) + "'");
  auto reading = read();
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].to_text(),
            R"({"event":"scale_stamp_due","expires_on":")" + scale_ops::date_text(expiry) + R"(","days_left":10})");
}

TEST_F(Weighing, AScaleThatWentAwayIsReopenedOnce) {
  ASSERT_TRUE(read().has_value());
  // This failure meets the connection kept from the first read. The call opens a new one and reads
  // again, so the caller sees a success and no event is raised.
  play(std::unexpected(scale::ScaleError{errs::NotConnected{}}));
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(played->opened(), 2);
  EXPECT_TRUE(event_kinds().empty());

  // The first failure meets the kept connection and the second the fresh one. The call then gives
  // up, with one more open and a single event.
  play(std::unexpected(scale::ScaleError{errs::NotConnected{}}));
  play(std::unexpected(scale::ScaleError{errs::NotConnected{}}));
  auto gone = read();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "scale_not_connected");
  EXPECT_EQ(played->opened(), 3);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].to_text(), R"({"event":"scale_not_connected","code":"scale_not_connected"})");

  // The failed fresh connection was dropped: the next call opens again.
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(played->opened(), 4);
}

TEST_F(Weighing, AFailedOpenLeavesTheSlotEmpty) {
  {
    std::lock_guard lock(played->mutex);
    played->open_failures.push_back(scale::ScaleError{errs::PortBusy{"/dev/ttyUSB0"}});
  }
  auto busy = scale_ops::test_scale(*till, session, 0);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "scale_port_busy");
  EXPECT_TRUE(event_kinds().empty());
  ASSERT_TRUE(scale_ops::test_scale(*till, session, 0).has_value());
  // The failed attempt is counted too, so 2 stands for one busy port and one successful open.
  EXPECT_EQ(played->opened(), 2);
}

TEST_F(Weighing, ATimeoutDropsTheConnectionAndOtherFailuresKeepIt) {
  // An overload is still an answer from the scale, so the connection is kept and the next read
  // does not open again.
  play(std::unexpected(scale::ScaleError{errs::Overload{}}));
  ASSERT_FALSE(read().has_value());
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(played->opened(), 1);

  // After a timeout the connection is given up at once, and the next read has to open a new one.
  play(std::unexpected(scale::ScaleError{errs::Timeout{}}));
  auto late = read();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code(), "scale_timeout");
  EXPECT_EQ(played->calls_made().size(), 3u);  // no second try
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"scale_not_connected"});
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(played->opened(), 2);
}

TEST_F(Weighing, ZeroAndTareAreAuditedAndAFailureIsNot) {
  ASSERT_TRUE(scale_ops::zero_scale(*till, session).has_value());
  ASSERT_TRUE(scale_ops::tare_scale(*till, session).has_value());
  {
    std::lock_guard lock(played->mutex);
    // The first two commands found the queue empty and succeeded, so this refusal meets the third.
    played->commands.push_back(std::unexpected(scale::ScaleError{errs::Refused{"net weight"}}));
  }
  auto refused = scale_ops::zero_scale(*till, session);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "scale: the scale refused the command: net weight");
  EXPECT_EQ(played->calls_made(), (std::vector<std::string>{"zero", "tare", "zero"}));
  // The pattern also matches scale.configured, which is therefore excluded. Three commands leave
  // two entries, because the refused one writes none.
  EXPECT_EQ(row("SELECT group_concat(action || ' ' || staff_uuid || ' ' || subject_uuid || ' ' || detail, ';') FROM "
                "audit_log WHERE action LIKE 'scale.%ed' AND action <> 'scale.configured'"),
            "scale.zeroed " + std::string(kCashier) + " " + scale.id + R"( {"scale_id":")" + scale.id +
                R"(","serial_number":"SN-1"};scale.tared )" + kCashier + " " + scale.id + R"( {"scale_id":")" +
                scale.id + R"(","serial_number":"SN-1"})");
  // Both audit entries must also be queued in the outbox, as device.audit mutations.
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'device.audit' AND json_extract(payload, '$.action') IN "
                "('scale.zeroed', 'scale.tared')"),
            "2");
}

TEST_F(Weighing, APoisonedScaleLockFailsWeighingAndTheSaveAfterItsWrite) {
  // The exception unwinds while the lock is held, which poisons it for every later use.
  try {
    auto held = till->scale_connection.mutex.lock();
    throw std::runtime_error("failed while talking to the scale");
  } catch (const std::runtime_error&) {
  }
  auto read = scale_ops::test_scale(*till, session, 0);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "lock_poisoned");
  auto saved = scale_ops::save_scale(*till, manager, counter_scale("Second"), std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code(), "lock_poisoned");
  // Saving takes the lock only after its write, so the call reports the error although the row is
  // stored: the count is the fixture's scale plus the second one.
  EXPECT_EQ(row("SELECT count(*) FROM scales"), "2");
}

}  // namespace
}  // namespace weighing_test
