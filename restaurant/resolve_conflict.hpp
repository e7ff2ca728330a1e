#pragma once
// Settling a bill whose void or left-unpaid the back office refused because the bill changed elsewhere:
// keep the bill as it now stands, or close it again with the refused change sent a second time.
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace shared_bills {

enum class ConflictChoice { SendAgain, KeepBill };

// Body of "resolve_tab_conflict": the bill's view afterwards. A bill without a conflict mark answers its view
// unchanged. Sending again needs the close's right when the close needs it now: whether a dish was sent is
// read in the write transaction, and only dishes sent after the refused void get new VOID tickets.
std::expected<TabView, errors::PosError> resolve_tab_conflict(till::Till& till, const auth::Session& session,
                                                              std::string_view sale_uuid, ConflictChoice choice,
                                                              const std::optional<auth::Approval>& approval);

}  // namespace shared_bills
