#pragma once
// The aggregates of one shift for the X and Z reports and the close, and the cash the drawer should hold.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/shifts.hpp"
#include "db/sqlite.hpp"

namespace repo::shifts {

// Net sales of one category name; "" gathers lines without a category or whose item is gone.
struct CategoryNet {
  std::string name;
  std::int64_t net_cents = 0;

  bool operator==(const CategoryNet&) const = default;
};

// Maps hold a key only when at least one row of it exists. Voided sales count only in the two voided fields.
struct ShiftTotals {
  // Completed sales.
  std::int64_t sale_count = 0;
  std::int64_t subtotal_cents = 0;
  std::int64_t offer_discount_cents = 0;
  std::int64_t staff_discount_cents = 0;
  std::int64_t reward_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  std::int64_t tax_cents = 0;
  std::int64_t total_cents = 0;
  std::int64_t voided_count = 0;
  std::int64_t voided_total_cents = 0;
  // Payments of completed sales by method, pending ones apart.
  std::map<std::string, std::int64_t> payments_by_method;
  std::int64_t pending_payment_cents = 0;
  // Largest first, equal amounts by name.
  std::vector<CategoryNet> categories;
  std::map<std::string, std::int64_t> refunds_by_method;
  std::int64_t return_count = 0;
  std::map<std::string, std::int64_t> deposit_refunds_by_method;
  std::int64_t deposit_refund_count = 0;
  std::map<std::string, std::int64_t> cash_events_by_kind;
  std::int64_t no_sale_count = 0;
  // Sums that leave the range of a sum, as "<map>:<key>" ("cash_events:drop", "payments:cash",
  // "payments:pending", "categories:Drinks"), whose key is left out of its map or list, or as "sales:<field>"
  // and "voided:total" ("sales:tax"), whose field is held at the nearer edge of the range.
  std::set<std::string> unknown;

  // Opening float + confirmed cash payments + pay-ins - cash refunds - cash deposit refunds - pay-outs - drops.
  // May be negative; none when one of its sums is not known or the result leaves the range of a sum.
  static std::optional<std::int64_t> expected_cash_cents(const Shift& shift, const ShiftTotals& totals);

  bool operator==(const ShiftTotals&) const = default;
};

// Reads the shift's sales, payments, lines, returns, deposit refunds and cash events; a shift with none gives
// zeros and empty collections. A sum beyond the range of a sum is not known (see `unknown`), never an error.
std::expected<ShiftTotals, db::DbError> totals(db::Connection& conn, std::string_view shift_uuid);

// An exact sum of an integer column in SQL, as two columns that cannot overflow however many rows
// there are: the sums of the high and of the low 32 bits of each value.
std::string wide_sum_sql(std::string_view column);
// The sum those two columns make; none beyond the range of a sum.
std::optional<std::int64_t> wide_sum(std::int64_t high, std::int64_t low);

}  // namespace repo::shifts
