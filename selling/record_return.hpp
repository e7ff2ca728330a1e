#pragma once
// Recording a return: its number, its rows, stock, the "return.recorded" mutation and the REFUND slip.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/blocks.hpp"
#include "records/pricing_values.hpp"
#include "records/return_input.hpp"
#include "records/sale_record.hpp"
#include "records/staff_session.hpp"
#include "selling/return_rules.hpp"

namespace returns_ops {

struct ReturnResult {
  std::string return_uuid;
  std::string receipt_number;  // the return number
  std::int64_t refund_cents = 0;
  pricing::PaymentMethod refund_method;
  std::optional<std::string> print_job_uuid;  // none when no receipt printer is set up

  // Compact, keys in field order.
  std::string to_json() const;

  bool operator==(const ReturnResult&) const = default;
};

// The exchange a return belongs to: the exchange sale and the payload's "exchange" value.
struct ReturnExchange {
  std::string sale_uuid;
  nlohmann::json payload;
};

struct ReturnHeader {
  std::string return_uuid;
  std::optional<std::string> approved_by;
  std::optional<std::string> refund_reference;
  std::string return_number;
  std::int64_t return_counter = 0;
  std::string reason;
  std::int64_t now_ms = 0;
  pricing::PaymentMethod refund_method;
  bool restock = false;
  std::optional<ReturnExchange> exchange;
};

std::expected<ReturnResult, errors::PosError> record_return(till::Till& till, const auth::Session& session,
                                                            const ReturnInput& input,
                                                            const std::optional<auth::Approval>& approval);

std::expected<ReturnResult, errors::PosError> apply_return(db::Connection& transaction, const std::string& staff_uuid,
                                                           const ReturnInput& input, const std::string& return_uuid,
                                                           const std::optional<std::string>& approved_by,
                                                           std::int64_t now_ms);

// The REFUND slip of a computed return of the sale.
std::vector<Block> refund_slip(const SaleRecord& sale, const ComputedReturn& computed, const std::string& return_number,
                               std::string_view reason);

// The counter taken and the return number ("T01-R000042").
std::expected<std::pair<std::int64_t, std::string>, errors::PosError> next_return_number(
    db::Connection& transaction, const std::string& receipt_prefix, std::int64_t now_ms);

std::expected<void, errors::PosError> store_return(db::Connection& transaction, const std::string& staff_uuid,
                                                   const SaleRecord& sale, const ComputedReturn& computed,
                                                   const std::string& shift_uuid, const ReturnHeader& header);

}  // namespace returns_ops
