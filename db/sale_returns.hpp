#pragma once
// Returns of sold lines against their original sale, and what each line has given back so far.
// Writes run inside the caller's write transaction; nothing here begins or commits.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/decimal.hpp"
#include "records/pricing_values.hpp"

// A sale_returns row without the back office's answer (server_result, synced_at).
struct SaleReturnRow {
  std::string uuid;
  std::string original_sale_uuid;
  std::string receipt_number;
  std::int64_t receipt_counter = 0;
  std::int64_t device_seq = 0;
  std::string shift_uuid;
  std::string staff_uuid;
  std::optional<std::string> approved_by_staff_uuid;
  std::string reason;
  std::int64_t refund_cents = 0;
  std::optional<std::int64_t> tax_cents;
  pricing::PaymentMethod refund_method;
  std::optional<std::string> refund_reference;
  // The new sale when the return is the first half of an exchange.
  std::optional<std::string> exchange_sale_uuid;
  std::int64_t created_at = 0;

  bool operator==(const SaleReturnRow&) const = default;
};

struct SaleReturnLineRow {
  std::string uuid;
  std::string return_uuid;
  std::string original_line_uuid;
  pricing::Quantity quantity;  // in sale units
  std::int64_t refund_cents = 0;
  std::int64_t discount_cents = 0;
  std::optional<std::int64_t> tax_cents;
  pricing::Quantity stock_quantity;  // in stock units
  // The goods go back into stock.
  bool restock = false;

  bool operator==(const SaleReturnLineRow&) const = default;
};

// What one line of a sale has given back over all its returns.
struct ReturnedTotals {
  pricing::Quantity quantity;
  std::int64_t refund_cents = 0;
  std::int64_t discount_cents = 0;
  std::int64_t tax_cents = 0;

  bool operator==(const ReturnedTotals&) const = default;
};

namespace repo::sales {

// The header, then each line in list order; the caller sets each line's return_uuid.
std::expected<void, db::DbError> insert_return(db::Connection& conn, const SaleReturnRow& header,
                                               const std::vector<SaleReturnLineRow>& lines);

// Totals per original line uuid over every return of the sale, synced or not. Lines never returned have no
// entry; a stored quantity that does not read, or amounts that add up beyond the range of a sum, are invalid
// data and no map is returned.
std::expected<std::map<std::string, ReturnedTotals>, db::DbError> returned_lines(db::Connection& conn,
                                                                                 std::string_view original_sale_uuid);

// Stores the back office's answer as compact JSON (none writes NULL) with the time it came.
std::expected<void, db::DbError> mark_return_synced(db::Connection& conn, std::string_view return_uuid,
                                                    std::int64_t synced_at,
                                                    const std::optional<nlohmann::json>& server_result);

std::expected<bool, db::DbError> has_returns(db::Connection& conn, std::string_view original_sale_uuid);

}  // namespace repo::sales
