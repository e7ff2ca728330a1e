/*
 * Checks business_day_start, which takes a zone, a start time as text and a moment in ms, and
 * gives the moment the current business day began. Expected values are built by at() from a fixed
 * UTC offset, so they do not depend on the TimeZone being tested.
 */
#include "auth/business_day.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace business_day_test {

namespace {

using namespace std::chrono;

// Milliseconds since 1970 of a wall-clock reading at a fixed offset from UTC.
std::int64_t at(int offset_hours, year_month_day date, int h, int m, int s = 0, int ms = 0) {
  // sys_days reads the date as UTC, so the offset is taken off afterwards: 02:30 on the 17th at
  // offset 3 is 23:30 UTC on the 16th.
  const auto t = sys_days{date} + hours{h} + minutes{m} + seconds{s} + milliseconds{ms} - hours{offset_hours};
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

constexpr auto kDec16 = year{2026} / December / 16;
constexpr auto kDec17 = year{2026} / December / 17;

TEST(BusinessDayStart, FollowsTheStartTimeInTheBusinessZone) {
  // Nairobi stays at UTC+3 all year, so one offset serves the whole table.
  const auto nairobi = pricing::TimeZone::named("Africa/Nairobi");
  ASSERT_TRUE(nairobi.has_value());
  struct Case {
    std::string_view starts_at;
    std::int64_t now;
    std::int64_t expected;
  };
  const Case cases[] = {
      // Before the start time the day began yesterday.
      {"04:00", at(3, kDec17, 2, 30), at(3, kDec16, 4, 0)},
      {"04:00", at(3, kDec17, 4, 0), at(3, kDec17, 4, 0)},
      {"04:00", at(3, kDec17, 3, 59, 59, 999), at(3, kDec16, 4, 0)},
      {"04:00", at(3, kDec17, 23, 59), at(3, kDec17, 4, 0)},
      // Seconds count.
      {"04:00:30", at(3, kDec17, 4, 0, 10), at(3, kDec16, 4, 0, 30)},
      {"04:00:30", at(3, kDec17, 4, 0, 30), at(3, kDec17, 4, 0, 30)},
      {"4:05", at(3, kDec17, 12, 0), at(3, kDec17, 4, 5)},
      // Anything else is midnight.
      {"", at(3, kDec17, 0, 30), at(3, kDec17, 0, 0)},
      {"4 am", at(3, kDec17, 2, 30), at(3, kDec17, 0, 0)},
      {"24:00", at(3, kDec17, 2, 30), at(3, kDec17, 0, 0)},
      {"04:60", at(3, kDec17, 2, 30), at(3, kDec17, 0, 0)},
      {"04:00:", at(3, kDec17, 2, 30), at(3, kDec17, 0, 0)},
      {" 04:00", at(3, kDec17, 2, 30), at(3, kDec17, 0, 0)},
      {"04:00:00:00", at(3, kDec17, 2, 30), at(3, kDec17, 0, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_ops::business_day_start(*nairobi, c.starts_at, c.now), c.expected)
        << "\"" << c.starts_at << "\" at " << c.now;
}

TEST(BusinessDayStart, UtcIsTheDefaultZone) {
  // At 05:00 the 06:00 start has not come yet, so the day began on the 16th.
  EXPECT_EQ(screen_ops::business_day_start(pricing::TimeZone{}, "06:00", at(0, kDec17, 5, 0)), at(0, kDec16, 6, 0));
}

TEST(BusinessDayStart, ClockChangesGiveZeroForASkippedStartAndTheEarlierOfARepeatedOne) {
  // Berlin is at offset 1 in winter and 2 in summer, so each reading below names the offset in
  // force at that moment.
  const auto berlin = pricing::TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  // 29 March 2026: 02:00 becomes 03:00. 25 October 2026: 03:00 becomes 02:00.
  EXPECT_EQ(screen_ops::business_day_start(*berlin, "02:30", at(2, year{2026} / March / 29, 12, 0)), 0);
  // 02:30 comes twice that night, first at offset 2 (00:30 UTC) and again at offset 1 (01:30 UTC).
  // The first is expected, although noon is already at offset 1.
  EXPECT_EQ(screen_ops::business_day_start(*berlin, "02:30", at(1, year{2026} / October / 25, 12, 0)),
            at(2, year{2026} / October / 25, 2, 30));
}

}  // namespace

}  // namespace business_day_test
