#pragma once
// A bill as the screens show it: the whole view every bill command answers with, and the one-line summary
// that heads it and that the restaurant view lists. Built on the caller's connection, so the answer of a
// change shows the bill as the change leaves it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/customers.hpp"
#include "db/floor_plans.hpp"
#include "db/sqlite.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

struct ReadyMark {
  std::string line_uuid;
  std::int64_t ready_at = 0;
  bool bumped = false;  // the ticket carrying the line was bumped

  bool operator==(const ReadyMark&) const = default;
};

// The session prices the bill. Kitchen tickets are rendered by the kitchen layer registered on the till.
std::expected<TabView, errors::PosError> tab_view(till::Till& till, db::Connection& conn,
                                                  const auth::Session& session, const repo::restaurant::Tab& tab);
std::expected<TabSummary, errors::PosError> tab_summary(db::Connection& conn, const repo::restaurant::Tab& tab);

// The kitchen's ready marks of the bill's sent lines; no query when none was sent.
std::expected<std::vector<ReadyMark>, errors::PosError> ready_marks(db::Connection& conn, std::string_view sale_uuid);

TabViewCustomer tab_customer(const Customer& customer);
std::string table_name(const repo::restaurant::DiningTable& table);
// Tickets the kitchen layer does not show are left out; the first failure ends the list. Without a kitchen
// layer a bill with tickets cannot be shown.
std::expected<std::vector<TabTicket>, errors::PosError> tab_tickets_view(
    till::Till& till, db::Connection& conn, const std::vector<repo::restaurant::TabTicketRecord>& tickets);

// Body of the command "tab": any bill this till holds, open or closed.
std::expected<TabView, errors::PosError> tab(till::Till& till, const auth::Session& session,
                                             std::string_view sale_uuid);

}  // namespace restaurant_ops
