/*
 * Reads stamp dates, adds the 12 months and sorts the result into not recorded, expired, due soon
 * or current. Dates are compared as whole calendar days, with today supplied by the caller so that
 * the same inputs give the same status.
 */
#include "selling/scale_stamp.hpp"

#include <cstdio>

namespace scale_ops {

namespace {

// Digits at text[at..], between min and max of them; advances `at`.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  int value = 0;
  while (at + n < text.size() && n < max && text[at + n] >= '0' && text[at + n] <= '9') {
    value = value * 10 + (text[at + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  at += n;
  return value;
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_stamp_date(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4, 4);
  if (!year || at >= text.size() || text[at++] != '-') return std::nullopt;
  const auto month = digits(text, at, 1, 2);
  if (!month || at >= text.size() || text[at++] != '-') return std::nullopt;
  const auto day = digits(text, at, 1, 2);
  // Requires the text to end after the day, so a date followed by a time is refused.
  if (!day || at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // The digits alone allow month 13 or 30 February; this rejects them.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string date_text(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::chrono::year_month_day stamp_expiry(std::chrono::year_month_day stamped_on) {
  std::chrono::year_month_day expiry = stamped_on + std::chrono::months(12);
  // Adding months keeps the day number: 2024-02-29 gives 2025-02-29, which does not exist, and
  // becomes 2025-02-28.
  if (!expiry.ok()) expiry = std::chrono::year_month_day_last(expiry.year(), std::chrono::month_day_last(expiry.month()));
  return expiry;
}

ScaleStamp stamp_status(const std::optional<std::string>& stamped_on, std::chrono::year_month_day today,
                        std::int64_t warning_days) {
  if (!stamped_on) return ScaleStamp{ScaleStamp::NotRecorded{}};
  const auto stamped = parse_stamp_date(*stamped_on);
  // Stored text that is not a date counts as no stamp, not as an error.
  if (!stamped) return ScaleStamp{ScaleStamp::NotRecorded{}};
  const auto expiry = stamp_expiry(*stamped);
  const std::int64_t d = (std::chrono::sys_days(expiry) - std::chrono::sys_days(today)).count();
  // The expiry day itself is already expired, with 0 days past. A stamp of 2026-03-01 expires on
  // 2027-03-01; on 2027-02-20 it has 9 days left, which is due soon with 30 warning days and
  // current with 5.
  if (d <= 0) return ScaleStamp{ScaleStamp::Expired{date_text(expiry), -d}};
  if (d <= warning_days) return ScaleStamp{ScaleStamp::DueSoon{date_text(expiry), d}};
  return ScaleStamp{ScaleStamp::Current{date_text(expiry), d}};
}

std::chrono::year_month_day local_today(const pricing::TimeZone& zone) {
  return local_today_at(zone, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::chrono::year_month_day local_today_at(const pricing::TimeZone& zone, pricing::Instant now) {
  return zone.local_date(now);
}

}  // namespace scale_ops
