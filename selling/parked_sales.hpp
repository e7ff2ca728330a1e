#pragma once
// Parked sales after parking: the list for the screens, recalling one, discarding one, and the audit of a
// cart cleared after a long time open.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "pricing/local_time.hpp"
#include "records/cart.hpp"
#include "records/staff_session.hpp"

namespace selling {

struct ParkedSaleSummary {
  std::string id;
  std::string label;
  std::string staff_uuid;
  std::string staff_name;  // "" when the staff row is gone
  std::int64_t line_count = 0;
  std::optional<std::int64_t> total_cents;  // priced now; none when the cart cannot be read or priced
  std::int64_t created_at = 0;
  bool before_business_day = false;

  // Keys in field order.
  std::string to_json_text() const;

  bool operator==(const ParkedSaleSummary&) const = default;
};

struct RecalledSale {
  Cart cart;
  // Line indexes, ascending.
  std::vector<std::uint64_t> lines_no_longer_sold;
  std::vector<std::uint64_t> lines_price_changed;
  bool catalogue_changed_since_parked = false;
  std::vector<std::uint64_t> lines_age_restricted;

  // Keys in field order; the cart in its own JSON form.
  std::string to_json_text() const;

  bool operator==(const RecalledSale&) const = default;
};

// A cart cleared after being open this long is audited.
inline constexpr std::int64_t kAuditedCartOpenMs = 600'000;

// Oldest first.
std::expected<std::vector<ParkedSaleSummary>, errors::PosError> parked_sales(till::Till& till);
std::expected<std::vector<ParkedSaleSummary>, errors::PosError> parked_sales_at(till::Till& till,
                                                                                pricing::Instant now);

std::expected<void, errors::PosError> discard_parked_sale(till::Till& till, const auth::Session& session,
                                                          const std::string& id, const std::string& reason);

// Takes the parked sale out of the table and reports what changed since it was parked.
std::expected<RecalledSale, errors::PosError> recall_sale(till::Till& till, const std::string& id);

std::expected<void, errors::PosError> record_cart_cleared(till::Till& till, const auth::Session& session,
                                                          std::int64_t cart_started_at, std::uint64_t line_count,
                                                          std::int64_t total_cents,
                                                          const std::optional<auth::Approval>& approval);
std::expected<void, errors::PosError> record_cart_cleared_at(till::Till& till, const auth::Session& session,
                                                             std::int64_t cart_started_at, std::uint64_t line_count,
                                                             std::int64_t total_cents,
                                                             const std::optional<auth::Approval>& approval,
                                                             std::int64_t now_ms);

}  // namespace selling
