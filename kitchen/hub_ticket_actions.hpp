#pragma once
// The five changes the store hub makes to a ticket it holds: a kitchen screen marks dishes ready or not,
// bumps the ticket off the screen and recalls it; the sending till has it printed instead; the till it
// was handed to reports it printed. The route has checked the caller's role (hub_ticket_for_action).
// Each answers the ticket as stored, with the new seq that every action takes, also one that changes
// nothing; a change of readiness is reported to the back office in the same transaction.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/hub_requests.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_screen {

// kitchen_ticket_done on a bumped ticket. A line already ready keeps its time.
std::expected<HubTicket, errors::PosError> hub_ready_action(till::Till& till, std::string_view device_uuid,
                                                            std::string_view ticket_uuid, const ReadyRequest& request);
std::expected<HubTicket, errors::PosError> hub_ready_action(till::Till& till, std::string_view device_uuid,
                                                            std::string_view ticket_uuid, const ReadyRequest& request,
                                                            std::int64_t now_ms);

// Readies the open lines not yet ready (not on a VOID ticket); a bumped ticket keeps its first bump.
std::expected<HubTicket, errors::PosError> hub_bump_action(till::Till& till, std::string_view device_uuid,
                                                           std::string_view ticket_uuid, const StaffRequest& request);
std::expected<HubTicket, errors::PosError> hub_bump_action(till::Till& till, std::string_view device_uuid,
                                                           std::string_view ticket_uuid, const StaffRequest& request,
                                                           std::int64_t now_ms);

// Takes back the bump and the ready marks it made; lines marked ready one by one stay ready.
std::expected<HubTicket, errors::PosError> hub_recall_action(till::Till& till, std::string_view device_uuid,
                                                             std::string_view ticket_uuid, const StaffRequest& request);
std::expected<HubTicket, errors::PosError> hub_recall_action(till::Till& till, std::string_view device_uuid,
                                                             std::string_view ticket_uuid, const StaffRequest& request,
                                                             std::int64_t now_ms);

std::expected<HubTicket, errors::PosError> hub_print_instead_action(till::Till& till, std::string_view device_uuid,
                                                                    std::string_view ticket_uuid,
                                                                    const PrintInsteadRequest& request);
std::expected<HubTicket, errors::PosError> hub_print_instead_action(till::Till& till, std::string_view device_uuid,
                                                                    std::string_view ticket_uuid,
                                                                    const PrintInsteadRequest& request,
                                                                    std::int64_t now_ms);

// The first report of a print is kept.
std::expected<HubTicket, errors::PosError> hub_printed_action(till::Till& till, std::string_view device_uuid,
                                                              std::string_view ticket_uuid);
std::expected<HubTicket, errors::PosError> hub_printed_action(till::Till& till, std::string_view device_uuid,
                                                              std::string_view ticket_uuid, std::int64_t now_ms);

}  // namespace kitchen_screen
