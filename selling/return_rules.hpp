#pragma once
// What a return may give back of a sale, and what each returned line refunds and restocks.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/decimal.hpp"
#include "records/return_input.hpp"
#include "records/sale_record.hpp"

namespace returns_ops {

// One computed sale_return_lines row.
struct ReturnLineRow {
  std::string uuid;
  std::string return_uuid;
  std::string original_line_uuid;
  pricing::Quantity quantity;
  std::int64_t refund_cents = 0;
  std::int64_t discount_cents = 0;
  std::optional<std::int64_t> tax_cents;  // none when the sale line has no tax_cents
  pricing::Quantity stock_quantity;
  bool restock = false;
};

struct ComputedReturn {
  std::vector<ReturnLineRow> rows;
  std::int64_t refund_cents = 0;
  std::optional<std::int64_t> tax_cents;  // present when at least one row has tax
};

// The stored sale of input.sale_uuid, once the request may be taken.
std::expected<SaleRecord, errors::PosError> check_return(db::Connection& transaction, const ReturnInput& input);

std::expected<ComputedReturn, errors::PosError> compute_return(db::Connection& connection, const SaleRecord& sale,
                                                               const std::vector<ReturnLineInput>& lines,
                                                               const std::string& return_uuid);

}  // namespace returns_ops
