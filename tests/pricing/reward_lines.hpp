/*
 * Adds a free-item line to a LinePricing as two matching records, a cart line in reward_lines and
 * a priced line in lines, both for one unit and under the same uuid.
 */
#pragma once
// A free-item reward's working line, appended after the cart's own as the line pricing step adds it.
#include <cstdint>
#include <string>
#include <utility>

#include "pricing/engine_steps.hpp"

namespace testing_support {

inline pricing::PricedLine& append_reward_line(pricing::engine::LinePricing& pricing, std::string line_uuid,
                                               std::string item_uuid, std::int64_t price_cents) {
  CartLine cart_line;
  cart_line.line_uuid = line_uuid;
  cart_line.item.source = CartLineItem::Catalogue{item_uuid, std::nullopt, std::nullopt};
  cart_line.quantity = pricing::Quantity{1000};
  pricing.reward_lines.push_back(cart_line);
  pricing::PricedLine priced;
  // Read before the push_back below, so it is the new line's own position: with one line present
  // it is 1.
  priced.index = pricing.lines.size();
  priced.line_uuid = std::move(line_uuid);
  priced.item_uuid = std::move(item_uuid);
  priced.quantity = pricing::Quantity{1000};
  priced.unit_price_cents = price_cents;
  priced.price_cents = price_cents;
  priced.added_by_reward = true;
  pricing.lines.push_back(std::move(priced));
  // The reference lasts only until lines next reallocates, so use it at once.
  return pricing.lines.back();
}

}  // namespace testing_support
