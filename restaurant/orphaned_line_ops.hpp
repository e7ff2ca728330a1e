#pragma once
// What staff do with the dishes of a shared bill that was closed elsewhere before they reached the back
// office: open a new bill with them, or leave them off every bill. Only the orphaned-line rows change when
// they are left off; the old bill and the refused changes stay as they are either way.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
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

namespace shared_bills {

// The tickets' uuids, in the same order.
std::vector<std::string> ticket_uuids(const std::vector<repo::restaurant::TabTicketRecord>& tickets);
// [{"line_uuid", "quantity"}] of the lines in order, quantities with three decimals.
nlohmann::json line_quantity_entries(const std::vector<TabLine>& lines);

struct ReopenLines {
  std::string sale_uuid;                // the bill closed elsewhere
  std::vector<std::string> line_uuids;  // as the staff chose them
  auth::Session session;
  std::int64_t now = 0;
};

// Inside the caller's write transaction: the chosen orphaned dishes, with their option and deposit lines and
// the kitchen tickets that never reached the back office, move to a new open bill. Answers the new bill.
std::expected<repo::restaurant::Tab, errors::PosError> reopen_lines_in(const ReopenLines& context,
                                                                       db::Connection& conn);

// Body of "reopen_lines_as_new_bill": the new bill's view. Taking orders needs the session's own right.
std::expected<TabView, errors::PosError> reopen_lines_as_new_bill(till::Till& till, const auth::Session& session,
                                                                  std::string_view sale_uuid,
                                                                  const std::vector<std::string>& line_uuids);

// Body of "leave_orphaned_lines": every open orphaned line of the bill is resolved, and nothing else changes.
std::expected<void, errors::PosError> leave_orphaned_lines(till::Till& till, const auth::Session& session,
                                                           std::string_view sale_uuid);

}  // namespace shared_bills
