#pragma once
// Refunds of bottle deposits paid back on returned containers.
// Writes run inside the caller's write transaction; nothing here begins or commits.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/sqlite.hpp"
#include "records/pricing_values.hpp"

struct DepositRefundRow {
  std::string uuid;
  std::string shift_uuid;
  std::string item_uuid;  // the deposit item
  std::string item_name;
  std::int64_t quantity = 0;  // whole containers
  std::int64_t unit_refund_cents = 0;
  std::int64_t amount_cents = 0;
  // The table takes only cash and M-Pesa; any other method is refused by the database.
  pricing::PaymentMethod refund_method;
  std::optional<std::string> refund_reference;
  std::string staff_uuid;
  std::optional<std::string> approved_by_staff_uuid;
  std::int64_t device_seq = 0;
  std::int64_t created_at = 0;

  bool operator==(const DepositRefundRow&) const = default;
};

namespace repo::deposits {

std::expected<void, db::DbError> insert_refund(db::Connection& conn, const DepositRefundRow& refund);

}  // namespace repo::deposits
