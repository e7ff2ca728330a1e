#pragma once
// Settling this till's copies of shared bills with the back office: kept copies applied once the till no
// longer pays or changes the bill, refused voids and left-unpaids turned into conflict marks, dishes added to
// bills closed elsewhere turned into orphaned lines, and closes made elsewhere announced once.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/bill_summary.hpp"

namespace shared_bills {

// One pass of four steps; events go out after each step's commit. A database failure ends the pass; what
// committed before it stays.
std::expected<void, errors::PosError> reconcile_tabs(till::Till& till, till::OpenTill& device);

// The back office's copy of the bill, JSON null included; none when it cannot be read (logged) or the
// device has no client. Call it with no transaction open and no reader held.
std::optional<nlohmann::json> fetch_server_tab(till::Till& till, till::OpenTill& device, std::string_view sale_uuid);

// Inside the caller's write transaction: tickets that came without a business day get the day of their
// sending, and their station's numbering for that day moves past their number.
std::expected<void, errors::PosError> date_server_tickets(db::Connection& conn, const settings::Settings& settings);

// The bill as it stands, for a conflict event.
std::expected<BillSummary, errors::PosError> server_bill(db::Connection& conn, const repo::restaurant::Tab& tab);

}  // namespace shared_bills
