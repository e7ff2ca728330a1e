#pragma once
// Carts a cashier has put aside to finish later. The cart is kept as an opaque JSON value; the selling
// operations turn it into and out of their cart record.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

struct ParkedSale {
  std::string uuid;
  std::string label;  // shown in the list of parked sales
  nlohmann::json cart;
  std::string staff_uuid;
  std::optional<std::string> shift_uuid;
  std::int64_t catalogue_seq = 0;  // the catalogue change sequence when parked
  std::int64_t created_at = 0;

  bool operator==(const ParkedSale&) const = default;
};

namespace repo::sales {

// A cart that cannot be written as JSON is the JSON error, before anything is stored.
std::expected<void, db::DbError> park_sale(db::Connection& conn, const ParkedSale& parked);

// Oldest first. A stored cart that no longer parses reads as JSON null, so it can still be taken and discarded.
std::expected<std::vector<ParkedSale>, db::DbError> parked_sales(db::Connection& conn);

// Reads and deletes the parked sale; none when there is no such row. Run inside a write transaction so two
// commands cannot take the same cart.
std::expected<std::optional<ParkedSale>, db::DbError> take_parked_sale(db::Connection& conn, std::string_view uuid);

}  // namespace repo::sales
