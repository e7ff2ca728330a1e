#pragma once
// Readers of the arguments of the bookings screen's commands: a party put on the waitlist, a walk-in, and
// how a party leaves the list. Keys the records do not list are skipped, a key given twice is refused, and
// every value reaches the core as given (ranges, names and uuids are the core's to judge).
#include <nlohmann/json.hpp>
#include <string_view>

#include "bookings/waitlist_ops.hpp"
#include "bookings/walk_ins.hpp"
#include "commands/arguments.hpp"

namespace commands {

// "input" of `add_to_waitlist`: an object, or an array of one to seven values in field order.
Read<waitlist_ops::WaitlistAddInput> read_waitlist_add_input(std::string_view text);
// "input" of `record_walk_in`: an object, or an array of one to nine values in field order.
Read<reservation_ops::WalkInInput> read_walk_in_input(std::string_view text);
// "reason" of `remove_from_waitlist`: "left" or "removed", exactly, or its one-key object form.
Read<waitlist_ops::WaitlistRemovalReason> read_removal_reason(const nlohmann::json& value);

}  // namespace commands
