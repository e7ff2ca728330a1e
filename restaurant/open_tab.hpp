#pragma once
// Opening a bill for a table, a takeaway or a delivery: a new tabs row with its own receipt number and its
// first outbox mutation, "tab.opened".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

// What the waiter asks for. The table counts only for "dine_in", the delivery fields only for "delivery".
struct OpenTabInput {
  std::string order_type;  // "dine_in", "takeaway" or "delivery"
  std::optional<std::string> dining_table_uuid{};
  std::optional<std::int64_t> covers{};
  std::optional<std::string> tab_name{};
  std::optional<std::string> delivery_address{};
  std::optional<std::string> delivery_phone{};
  std::optional<std::string> delivery_by_staff_uuid{};

  bool operator==(const OpenTabInput&) const = default;
};

// Texts kept on a new bill, in characters.
inline constexpr std::size_t kTabNameChars = 60;
inline constexpr std::size_t kDeliveryAddressChars = 255;
inline constexpr std::size_t kDeliveryPhoneChars = 20;
inline constexpr std::int64_t kMaxCovers = 999;

// Body of "open_tab": the new bill's view.
std::expected<TabView, errors::PosError> open_tab(till::Till& till, const auth::Session& session,
                                                  const OpenTabInput& input);

// Inside the caller's write transaction: refuses a dine-in bill without a known table or on a table that
// already has an open bill, inserts the bill and queues "tab.opened". Answers the stored bill (version 1).
std::expected<repo::restaurant::Tab, errors::PosError> open_tab_in(db::Connection& conn,
                                                                   std::string_view actor_staff_uuid,
                                                                   const OpenTabInput& input,
                                                                   std::optional<std::string> customer_uuid,
                                                                   std::int64_t opened_at_ms);

}  // namespace restaurant_ops
