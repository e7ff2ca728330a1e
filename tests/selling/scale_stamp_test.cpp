/*
 * Checks the stamp rules as plain calculations, with the date, the instant and the warning
 * distance passed in, so no case depends on the clock or on a till. Small builders make the
 * expected states, and a table compares them with what stamp_status returns. A separate test
 * covers how an instant becomes a local date, which is the value that stamp_status takes as today.
 */
#include "selling/scale_stamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace scale_stamp_test {
namespace {

using namespace std::chrono;

constexpr year_month_day date(int y, unsigned m, unsigned d) { return year_month_day{year(y), month(m), day(d)}; }

// The date is the day the stamp runs out, not the day it was made, and the number is the days left
// until then.
ScaleStamp current(std::string on, std::int64_t left) { return ScaleStamp{ScaleStamp::Current{std::move(on), left}}; }
ScaleStamp due(std::string on, std::int64_t left) { return ScaleStamp{ScaleStamp::DueSoon{std::move(on), left}}; }
// Here the number counts days since the stamp ran out, starting at 0 on that very day.
ScaleStamp expired(std::string on, std::int64_t over) { return ScaleStamp{ScaleStamp::Expired{std::move(on), over}}; }
const ScaleStamp not_recorded{ScaleStamp::NotRecorded{}};

TEST(ScaleStamp, FollowsTheYearFromTheStampDate) {
  // A stamp of 2025-03-01 runs out on 2026-03-01. On 29 January 31 days are left, more than the 30
  // of warning, so it is current; a day later 30 are left and it is due. A stamp of 29 February
  // ends on 28 February, since the next year has no 29th, and a year that crosses a leap day has
  // 366 days. Dates that cannot be read, 2025-02-30 among them, count as not recorded and raise no
  // error.
  const struct {
    std::optional<std::string> stamped_on;
    year_month_day today;
    std::int64_t warning_days;
    ScaleStamp want;
  } cases[] = {
      {"2025-03-01", date(2026, 1, 29), 30, current("2026-03-01", 31)},
      {"2025-03-01", date(2026, 1, 30), 30, due("2026-03-01", 30)},
      {"2025-03-01", date(2026, 2, 28), 30, due("2026-03-01", 1)},
      {"2025-03-01", date(2026, 3, 1), 30, expired("2026-03-01", 0)},
      {"2025-03-01", date(2026, 3, 5), 30, expired("2026-03-01", 4)},
      // With no warning distance a stamp goes straight from current to expired.
      {"2025-03-01", date(2026, 2, 28), 0, current("2026-03-01", 1)},
      {"2025-03-01", date(2026, 3, 1), 0, expired("2026-03-01", 0)},
      {"2024-02-29", date(2024, 2, 29), 30, current("2025-02-28", 365)},
      {"2025-03-01", date(2025, 3, 1), 30, current("2026-03-01", 365)},
      {"2023-03-01", date(2023, 3, 1), 30, current("2024-03-01", 366)},
      {std::nullopt, date(2026, 1, 1), 30, not_recorded},
      {"01/03/2025", date(2026, 1, 1), 30, not_recorded},
      {"2025-02-30", date(2026, 1, 1), 30, not_recorded},
      {"", date(2026, 1, 1), 30, not_recorded},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale_ops::stamp_status(c.stamped_on, c.today, c.warning_days), c.want)
        << c.stamped_on.value_or("none") << " on " << scale_ops::date_text(c.today);
  }
}

TEST(ScaleStamp, TodayIsTheDateInTheBusinessTimeZone) {
  const auto nairobi = pricing::TimeZone::named("Africa/Nairobi");
  ASSERT_TRUE(nairobi.has_value());
  // 21:30 UTC is 00:30 the next day in Nairobi (UTC+3).
  const pricing::Instant late = sys_days(date(2026, 2, 28)) + hours(21) + minutes(30);
  EXPECT_EQ(scale_ops::local_today_at(*nairobi, late), date(2026, 3, 1));
  // The same instant still falls on 28 February in a default-built zone, so the date depends on
  // the zone given.
  EXPECT_EQ(scale_ops::local_today_at(pricing::TimeZone{}, late), date(2026, 2, 28));
  // 20:59 UTC is 23:59 in Nairobi, the last minute before the local date changes.
  const pricing::Instant early = sys_days(date(2026, 2, 28)) + hours(20) + minutes(59);
  EXPECT_EQ(scale_ops::local_today_at(*nairobi, early), date(2026, 2, 28));
}

}  // namespace
}  // namespace scale_stamp_test
