/*
 * Turns millisecond counts into UTC text. Both formatters break the moment down through
 * utc_fields, so they share its rounding and its fallback for years that do not fit four digits;
 * today's date is the clock reading sent down the same path.
 */
#include "records/time_util.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace time_util {
namespace {

std::tm utc_fields(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  // Division truncates toward zero, so -1 ms gives 0 seconds; the step back to -1 yields
  // 1969-12-31T23:59:59.
  if (ms % 1000 < 0) --secs;  // floor for moments before 1970
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // Beyond four-digit years the dates cannot be written: the start of 1970 stands in.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
    const std::time_t epoch = 0;
    gmtime_r(&epoch, &tm);
  }
  return tm;
}

}  // namespace

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string today() { return utc_date(now_ms()); }

std::string utc_date(std::int64_t ms) {
  const std::tm tm = utc_fields(ms);
  char buf[32];
  // std::tm counts years from 1900 and months from 0.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string rfc3339_from_ms(std::int64_t ms) {
  const std::tm tm = utc_fields(ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace time_util
