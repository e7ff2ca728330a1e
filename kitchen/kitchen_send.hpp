#pragma once
// Handing kitchen tickets to the kitchen screens at once instead of at the kitchen worker's next pass.
#include <string>
#include <vector>

#include "core/till_gate.hpp"

namespace kitchen_screen {

// Starts the one-shot send of these tickets; when it cannot start, logs a warning and the tickets stay
// 'waiting' for the kitchen worker.
void spawn_kitchen_send(till::Till& till, std::vector<std::string> ticket_uuids);

// Prints each ticket now, in order (failures stay on the tickets), then starts the one-shot send.
void print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids);

}  // namespace kitchen_screen
