#pragma once
// Stock on hand per item and variant (table stock_levels): the back office's quantity and, apart from it,
// the sum of this till's own movements. The till shows the two added.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/decimal.hpp"

namespace repo::stock {

struct StockLevel {
  pricing::Quantity quantity;     // as the back office last sent it
  pricing::Quantity local_delta;  // this till's movements since

  // The back office's quantity plus this till's movements; its quantity alone when the sum leaves the range.
  pricing::Quantity on_hand() const {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(quantity.thousandths, local_delta.thousandths, &sum)) return quantity;
    return pricing::Quantity{sum};
  }

  bool operator==(const StockLevel&) const = default;
};

// An absent variant is the item's own row (variant ''). None when there is no row; stored text that is not a
// quantity is invalid data.
std::expected<std::optional<StockLevel>, db::DbError> level(db::Connection& conn, std::string_view item_uuid,
                                                            const std::optional<std::string>& variant_uuid);

// Adds a signed movement to the local delta, creating the row (quantity 0, server_seq 0) when missing; the
// back office's quantity and server_seq are never touched. A sum beyond the 64-bit range keeps the old delta.
// Must run inside the caller's write transaction so the read and the write stay together.
std::expected<void, db::DbError> add_local_delta(db::Connection& conn, std::string_view item_uuid,
                                                 const std::optional<std::string>& variant_uuid,
                                                 std::int64_t delta_thousandths);

}  // namespace repo::stock
