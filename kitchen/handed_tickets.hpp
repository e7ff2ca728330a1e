#pragma once
// Printing here the kitchen tickets the store hub handed to this till (no screen took them): each copy
// that names this till and is not printed yet, stamped printed before the hub is told, so that a report
// that fails never prints a ticket twice.
#include <chrono>
#include <cstdint>
#include <expected>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace kitchen_screen {

inline constexpr std::chrono::milliseconds kPrintedReportLimit{2'000};

// In the order the copies came; a ticket of a station this till does not know stays for a later call, and
// so does one whose printer fails (logged). The stop flag leaves the rest for later. Store failures end the
// call: before any print while preparing, after the print when stamping it.
std::expected<void, errors::PosError> print_handed_tickets(till::Till& till, till::OpenTill& device);
// Every stamp at `now_ms`.
std::expected<void, errors::PosError> print_handed_tickets(till::Till& till, till::OpenTill& device,
                                                           std::int64_t now_ms);

}  // namespace kitchen_screen
