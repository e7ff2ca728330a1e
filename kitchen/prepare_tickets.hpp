#pragma once
// Finishing the kitchen tickets that reach this till with a bill from the back office, naming this till as
// their printer: each gets its station's next number for its business day (a number from the sending device
// is kept), printer bytes when the station prints, a place in the kitchen-screen queue when a screen shows
// the station, and its report to the back office; a ticket of a station this till does not know is dismissed.
#include <cstdint>

#include "core/till_gate.hpp"

namespace kitchen_ops {

// Each ticket in a write transaction of its own, then the prints, the screen send and "tabs_changed".
// Failures are logged; the pass stops at the first failing ticket. `now_ms` for tests (the clock else).
void prepare_pending_tickets(till::Till& till);
void prepare_pending_tickets(till::Till& till, std::int64_t now_ms);

}  // namespace kitchen_ops
