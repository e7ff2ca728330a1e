#pragma once
// The small changes of an open bill's own row: its table, its covers, name and delivery details, its waiter
// and its customer. None touches the lines or the kitchen tickets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

// What "change_tab_details" changes; an absent field leaves its column as it is. The delivery fields count
// only on a delivery bill.
struct TabDetails {
  std::optional<std::int64_t> covers{};
  std::optional<std::string> tab_name{};
  std::optional<std::string> delivery_address{};
  std::optional<std::string> delivery_phone{};
  std::optional<std::string> delivery_by_staff_uuid{};

  bool operator==(const TabDetails&) const = default;
};

// To another table, as a dine-in bill; table_not_found, or table_taken by another open bill.
std::expected<TabView, errors::PosError> move_tab(till::Till& till, const auth::Session& session,
                                                  std::string_view sale_uuid, std::string_view table_uuid);

std::expected<TabView, errors::PosError> change_tab_details(till::Till& till, const auth::Session& session,
                                                            std::string_view sale_uuid, const TabDetails& details);

// Needs "tenant.pos.tables.transfer", or a manager's approval of it; the new waiter must be active.
std::expected<TabView, errors::PosError> change_waiter(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::string_view waiter_staff_uuid,
                                                       const std::optional<auth::Approval>& approval);

// None, or a walk-in customer, clears the bill's customer.
std::expected<TabView, errors::PosError> set_tab_customer(till::Till& till, const auth::Session& session,
                                                          std::string_view sale_uuid,
                                                          const std::optional<std::string>& customer_uuid);

}  // namespace restaurant_ops
