#pragma once
// Pricing a return before it is taken, and starting an exchange: the return half checked and priced, the
// credit fixed and kept as the till's open exchange. Nothing is written to the sales tables here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/decimal.hpp"
#include "records/pricing_values.hpp"
#include "records/return_input.hpp"
#include "records/staff_session.hpp"
#include "selling/exchange_draft.hpp"

namespace exchange_ops {

struct PreviewLine {
  std::string line_uuid;  // the sale line given back
  pricing::Quantity quantity;
  std::int64_t refund_cents = 0;

  bool operator==(const PreviewLine&) const = default;
};

struct ReturnPreview {
  std::int64_t refund_cents = 0;
  pricing::PaymentMethod original_method;
  std::vector<PreviewLine> lines;  // deposit rows included

  std::string to_json() const;

  bool operator==(const ReturnPreview&) const = default;
};

// Reads only; none of the other checks of a return (reason, restock, voided sale, returns off) is made.
std::expected<ReturnPreview, errors::PosError> preview_return(till::Till& till, const ReturnInput& input);

std::expected<std::optional<OpenExchange>, errors::PosError> open_exchange(till::Till& till);

std::expected<OpenExchange, errors::PosError> start_exchange(till::Till& till, const auth::Session& session,
                                                             const ReturnInput& input,
                                                             const std::optional<auth::Approval>& approval);

}  // namespace exchange_ops
