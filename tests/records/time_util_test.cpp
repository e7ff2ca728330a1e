/*
 * Checks that millisecond timestamps become UTC dates and UTC text in whole seconds, whatever the
 * local day is; the examples take Nairobi, three hours ahead, as the local clock.
 */
#include "records/time_util.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

// 2026-12-16T00:00:00Z.
constexpr std::int64_t kDec16 = 1'797'379'200'000;
constexpr std::int64_t kHour = 3'600'000;

TEST(UtcDate, NairobiMorningBeforeThreeIsStillThePreviousUtcDay) {
  const struct {
    std::int64_t ms;
    std::string_view date;
  } cases[] = {
      {kDec16 - 3 * kHour + 30 * 60'000, "2026-12-15"},  // 00:30 in Nairobi
      {kDec16 - 1, "2026-12-15"},                         // 02:59:59.999 in Nairobi
      {kDec16, "2026-12-16"},                             // 03:00 in Nairobi
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_util::utc_date(c.ms), c.date) << c.ms;
}

TEST(UtcDate, TodayIsTheUtcDateOfNow) {
  // today() reads the clock itself, so the date is taken both before and after it. Only when the
  // two agree must today() have fallen on that same day; otherwise the round is repeated.
  for (;;) {
    const auto before = time_util::utc_date(time_util::now_ms());
    const auto today = time_util::today();
    if (time_util::utc_date(time_util::now_ms()) != before) continue;  // midnight passed in between
    EXPECT_EQ(today, before);
    EXPECT_EQ(today.size(), 10u);
    break;
  }
}

TEST(Rfc3339FromMs, SubSecondPartIsDropped) {
  EXPECT_EQ(time_util::rfc3339_from_ms(kDec16 + 12 * kHour + 999), "2026-12-16T12:00:00Z");
  EXPECT_EQ(time_util::rfc3339_from_ms(kDec16 + 2 * kHour + 21 * 60'000 + 31'500), "2026-12-16T02:21:31Z");
}

}  // namespace
