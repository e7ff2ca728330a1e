#pragma once
// The money, date and masked-phone texts of every printed document.
#include <cstdint>
#include <string>
#include <string_view>

#include "pricing/local_time.hpp"

namespace printing {

// Cents as "1,234.56": thousands separated by commas, always two decimals, "-" in front when negative;
// no currency and no space.
std::string format_amount(std::int64_t cents);

// Only the digits count: all but the last three become "*"; three digits or fewer give "***".
std::string mask_phone_number(std::string_view phone);

// "%d/%m/%Y %H:%M" of a moment (ms since 1970) in the zone.
std::string format_local_time(std::int64_t at_ms, const pricing::TimeZone& zone);

// The zone a document names; the business default Africa/Nairobi when the system does not know the name
// (UTC when it knows neither).
pricing::TimeZone document_zone(std::string_view name);

}  // namespace printing
