#pragma once
// Taking one dish or option line off an open bill, with its option and deposit lines. A line the kitchen
// already has needs a reason and the right to take sent dishes off; it leaves VOID tickets and an audit row.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "records/staff_session.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

// What a line taken off leaves to do after the commit.
struct LineTakenOff {
  std::vector<std::string> void_ticket_uuids;  // to print and send, in order
  std::optional<auth::Approval> approval;      // spent; to drop from the till's approvals
};

// Inside the caller's write transaction, on the bill's lines as read there: the line must be one of them
// and no deposit (line_not_on_tab). Whether it was sent, and so whether a reason and the right are needed,
// is taken from those lines. Records one "tab.line_voided" for the line and one per deposit line.
std::expected<LineTakenOff, errors::PosError> take_line_off(till::Till& till, db::Connection& transaction,
                                                            const auth::Session& session, repo::restaurant::Tab& tab,
                                                            const std::vector<TabLine>& lines,
                                                            std::string_view line_uuid,
                                                            const std::optional<std::string>& reason,
                                                            const std::optional<auth::Approval>& approval,
                                                            std::int64_t now_ms);

// Body of "void_tab_line": the bill as the change leaves it.
std::expected<TabView, errors::PosError> void_tab_line(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::string_view line_uuid,
                                                       const std::optional<std::string>& reason,
                                                       const std::optional<auth::Approval>& approval);

std::vector<std::string> void_ticket_uuids(std::vector<repo::restaurant::TabTicketRecord> tickets);

}  // namespace restaurant_ops
