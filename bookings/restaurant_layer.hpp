#pragma once
// The restaurant layers a program registers on its till: the kitchen tickets layer, with undoing refused
// bookings from this module. The hub registers the same.
#include <expected>
#include <string_view>
#include <vector>

#include "bookings/undo_refused.hpp"
#include "kitchen/kitchen_layer.hpp"

namespace reservation_ops {

class RestaurantLayer : public kitchen_ops::KitchenLayer {
 public:
  std::expected<std::vector<events::TillEvent>, errors::PosError> undo_refused(
      db::Connection& transaction, const repo::outbox::OutboxEntry& entry, std::string_view error_code) override {
    return reservation_ops::undo_refused(transaction, this, entry, error_code);
  }
};

}  // namespace reservation_ops
