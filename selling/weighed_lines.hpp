#pragma once
// How each weighed line of a sale got its weight, and claiming the scale readings a sale used.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/context.hpp"
#include "records/cart.hpp"
#include "records/staff_session.hpp"

namespace scale_ops {

struct LineWeight {
  std::optional<std::string> scale_reading_uuid;      // "scale" only
  std::optional<std::string> scale_serial_number;     // "scale" only
  std::optional<std::string> approved_by_staff_uuid;  // "typed_approved" only
  std::string weight_source;                          // "scale", "label", "typed" or "typed_approved"
  std::optional<std::string> approved_through;        // "session_permission" or "manager_approval"

  bool operator==(const LineWeight&) const = default;
};

// One entry per cart line, in cart order; none for a line that is not weighed.
std::expected<std::vector<std::optional<LineWeight>>, errors::PosError> check_weighed_lines(
    db::Connection& transaction, const pricing::PricingCatalogue& items, std::int64_t max_age_minutes,
    bool forbid_typed, const std::vector<CartLine>& lines, const auth::Session& session,
    const std::vector<auth::Approval>& approvals);

// As check_weighed_lines, with readings judged against `now_ms` (ms since 1970).
std::expected<std::vector<std::optional<LineWeight>>, errors::PosError> check_weighed_lines_at(
    db::Connection& transaction, const pricing::PricingCatalogue& items, std::int64_t max_age_minutes,
    bool forbid_typed, const std::vector<CartLine>& lines, const auth::Session& session,
    const std::vector<auth::Approval>& approvals, std::int64_t now_ms);

std::expected<void, errors::PosError> claim_scale_reading(db::Connection& transaction, std::string_view reading_uuid,
                                                          std::string_view sale_uuid, std::string_view line_uuid,
                                                          std::size_t line_index);

errors::PosError reading_invalid(std::size_t line_index, std::string_view reason);

}  // namespace scale_ops
