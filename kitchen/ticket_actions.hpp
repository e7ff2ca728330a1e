#pragma once
// What the bill and kitchen screens do with one kitchen ticket: print it again as a new "reprint" ticket,
// send a failed one again, or give up on it. Each overload with `now_ms` uses that moment for its writes
// and its prints (tests); the others read the clock.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace kitchen_ops {

// A new ticket of kind "reprint" with the same dishes for the same station (by uuid, else the active station
// of its name), printed and handed to the screens; an open bill's mutation "tab.ticket_reprinted" leaves the
// bill's version as it is. void_not_reprinted for a VOID ticket.
std::expected<TabTicket, errors::PosError> reprint_ticket(till::Till& till, const auth::Session& session,
                                                          std::string_view ticket_uuid);
std::expected<TabTicket, errors::PosError> reprint_ticket(till::Till& till, const auth::Session& session,
                                                          std::string_view ticket_uuid, std::int64_t now_ms);

// Back into the kitchen screen's queue when its delivery waits or failed; otherwise a clean print slate and
// a print now. A print failure shows in the answer, it does not fail the retry.
std::expected<TabTicket, errors::PosError> retry_ticket(till::Till& till, std::string_view ticket_uuid);
std::expected<TabTicket, errors::PosError> retry_ticket(till::Till& till, std::string_view ticket_uuid,
                                                        std::int64_t now_ms);

// Ends the ticket's print attempts and reports it dismissed; needs "tenant.pos.sent_lines.void" or a
// manager's approval for it. A repeated dismissal moves the time.
std::expected<void, errors::PosError> dismiss_ticket(till::Till& till, const auth::Session& session,
                                                     std::string_view ticket_uuid,
                                                     const std::optional<auth::Approval>& approval);
std::expected<void, errors::PosError> dismiss_ticket(till::Till& till, const auth::Session& session,
                                                     std::string_view ticket_uuid,
                                                     const std::optional<auth::Approval>& approval,
                                                     std::int64_t now_ms);

}  // namespace kitchen_ops
