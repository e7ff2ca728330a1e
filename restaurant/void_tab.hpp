#pragma once
// Closing an open bill without a sale: voiding it, which takes its dishes already sent off again in the
// kitchen with VOID tickets and frees the reservation's set-menu lines, or recording that the guests left
// without paying, which keeps both. Lines stay on the closed bill.
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"

namespace restaurant_ops {

struct TabClose {
  std::string_view kind;    // the bill's mutation and audit action
  std::string_view status;  // the bill's status afterwards
  Permission permission;
  bool only_when_sent = false;  // the permission is needed only when a dish of the bill went to the kitchen
};

inline constexpr TabClose kVoidTab{"tab.voided", "voided", Permission::PosSentLinesVoid, true};
inline constexpr TabClose kLeaveTabUnpaid{"tab.left_unpaid", "left_unpaid", Permission::PosTabsLeftUnpaid, false};

// Closed reasons are kept to this many characters; the audit entry keeps the whole reason.
inline constexpr std::size_t kClosedReasonChars = 255;

// Body of "void_tab".
std::expected<void, errors::PosError> void_tab(till::Till& till, const auth::Session& session,
                                               std::string_view sale_uuid, std::string_view reason,
                                               const std::optional<auth::Approval>& approval);
// Body of "leave_tab_unpaid".
std::expected<void, errors::PosError> leave_tab_unpaid(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::string_view reason,
                                                       const std::optional<auth::Approval>& approval);

// Both: whether a dish was sent, and so whether the permission is needed, is decided on the lines read in
// the write transaction; the permission comes before the reason, the reason before the bill's state.
std::expected<void, errors::PosError> close_tab(till::Till& till, const auth::Session& session,
                                                std::string_view sale_uuid, std::string_view reason,
                                                const std::optional<auth::Approval>& approval, const TabClose& how);

}  // namespace restaurant_ops
