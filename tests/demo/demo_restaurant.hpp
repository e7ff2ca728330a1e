#pragma once
// The demo's restaurant (scripts/run --demo --restaurant): the demo's cashier and manager with a waiter, a
// hall of eight tables and a terrace of four, a menu of food and drinks, and bills kept on the till. Two
// tills: the first one set up runs the branch's store hub, the second shows the Grill's and the Bar's
// tickets as the kitchen screen.
#include <nlohmann/json.hpp>

#include "tests/demo/demo_scenario.hpp"

namespace demo {

// The scenario's text, as a browser test would set it over the control route.
nlohmann::json restaurant_text();

Scenario restaurant_scenario();

}  // namespace demo
