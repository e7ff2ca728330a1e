#pragma once
// A stored sale as the returns screen shows it: what each line sold, what earlier returns took back and
// what can still come back.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/decimal.hpp"
#include "records/pricing_values.hpp"
#include "records/sale_record.hpp"

namespace returns_ops {

struct ReturnableLine {
  std::string line_uuid;
  std::string name;
  pricing::Quantity quantity_sold;
  pricing::Quantity quantity_returned;
  pricing::Quantity quantity_returnable;  // never below zero
  std::int64_t net_cents = 0;
  std::int64_t refunded_cents = 0;
  std::int64_t discount_returned_cents = 0;
  bool tracks_stock = false;
  std::optional<std::string> deposit_for_line_uuid;

  bool operator==(const ReturnableLine&) const = default;
};

struct ReturnableSale {
  std::string sale_uuid;
  std::string receipt_number;
  std::int64_t sold_at = 0;  // ms since 1970
  std::optional<std::string> customer_uuid;
  std::int64_t total_cents = 0;
  std::vector<std::pair<pricing::PaymentMethod, std::int64_t>> tenders;  // method and amount, in payment order
  std::vector<ReturnableLine> lines;  // lines a reward added are left out
  bool sold_on_this_till = false;  // false when found among the recent receipts only
  bool voided = false;

  // Compact, keys in field order, quantities with three decimals.
  std::string to_json() const;

  bool operator==(const ReturnableSale&) const = default;
};

// By receipt number or sale uuid (surrounding white space ignored): this till's sales first, then the
// recent receipts. Reads only.
std::expected<ReturnableSale, errors::PosError> find_sale_for_return(till::Till& till,
                                                                     const std::string& receipt_number_or_uuid);

std::expected<ReturnableSale, errors::PosError> returnable_sale(db::Connection& connection, const SaleRecord& sale,
                                                                bool sold_on_this_till);

}  // namespace returns_ops
