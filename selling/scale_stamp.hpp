#pragma once
// A scale's Weights and Measures stamp is good for 12 calendar months from the day it was stamped; its
// state is judged against today's date in the business time zone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pricing/local_time.hpp"
#include "records/scale_entry.hpp"

namespace scale_ops {

// A strict "%Y-%m-%d" date (four-digit year, one- or two-digit month and day); none otherwise.
std::optional<std::chrono::year_month_day> parse_stamp_date(std::string_view text);
std::string date_text(std::chrono::year_month_day date);

// The day after 12 months; a day the month lacks becomes its last day (29 February → 28 February).
std::chrono::year_month_day stamp_expiry(std::chrono::year_month_day stamped_on);

// warning_days is already held to 0..365 by the settings.
ScaleStamp stamp_status(const std::optional<std::string>& stamped_on, std::chrono::year_month_day today,
                        std::int64_t warning_days);

std::chrono::year_month_day local_today(const pricing::TimeZone& zone);
std::chrono::year_month_day local_today_at(const pricing::TimeZone& zone, pricing::Instant now);

}  // namespace scale_ops
