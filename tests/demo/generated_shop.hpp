#pragma once
// A made-up shop for the demo back office, sized by a scenario: items sold by the piece, by weight (with
// a price-label scale format), bottles carrying a deposit, age-restricted items, packs with contents,
// quick keys on several pages, stock levels and M-Pesa payments. Every record is made from its index on
// demand, so a shop of 100,000 items costs nothing until the till downloads it, one page at a time.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/demo/demo_scenario.hpp"

namespace demo {

// Options (all optional): {"items": 40, "weighed": 4, "bottles": 3, "age_restricted": 3, "packages": 2,
// "quick_key_pages": 3, "keys_per_page": 8, "out_of_stock": 1, "mpesa_payments": 3}.
// Adds the shop's entities and payments to the scenario and sets its shop_summary.
void add_generated_shop(const nlohmann::json& options, Scenario& scenario);

// The 13th digit of an EAN-13 code for its first twelve digits.
char ean13_check_digit(std::string_view twelve_digits);

// A price label of the shop's scale format: "21", the item code in five digits, the price in cents in five
// digits, the check digit.
std::string scale_price_label(std::string_view plu, std::int64_t price_cents);

}  // namespace demo
