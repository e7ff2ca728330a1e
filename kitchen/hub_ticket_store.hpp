#pragma once
// The store hub's side of the kitchen tickets that tills post to it: storing a post, the long-poll reads of
// the kitchen screens and of the sending tills, one ticket, and who may act on a ticket. The hub server's
// routes run these on their blocking threads, one per request; `device_uuid` is the signed caller.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/kitchen_stations.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_screen {

// The role a caller must hold for a ticket action.
enum class HubActor {
  StationScreen = 0,  // ready, bump, recall: the kitchen screen of the ticket's station
  Sender = 1,         // print-instead: the till that posted it
  Printer = 2,        // printed: the till it was handed to
};

struct StoredHubTicket {
  HubTicket ticket;
  // False when the uuid was already stored: the ticket comes back as it was, the new post ignored.
  bool created = false;
};

// Stores a new ticket; a VOID ticket voids its lines on the tickets already stored, and the lines of a
// new ticket that a VOID named before it arrive voided. Tickets bumped over 24 hours ago are deleted first.
// kitchen_ticket_invalid with its detail for a post the hub cannot show, before the store is touched.
std::expected<StoredHubTicket, errors::PosError> hub_store_ticket(till::Till& till, std::string_view device_uuid,
                                                                  const HubTicketPost& post);
std::expected<StoredHubTicket, errors::PosError> hub_store_ticket(till::Till& till, std::string_view device_uuid,
                                                                  const HubTicketPost& post, std::int64_t now_ms);

// A kitchen screen's tickets of these stations changed after `since`: on screen and not bumped more than
// 2 hours ago. The first fetch by the station's own screen marks a ticket delivered, which gives it a new
// seq; `seq` of the answer is at least that high.
std::expected<TicketChanges, errors::PosError> hub_screen_fetch(till::Till& till, std::string_view device_uuid,
                                                                const std::vector<std::string>& station_uuids,
                                                                std::int64_t since);
std::expected<TicketChanges, errors::PosError> hub_screen_fetch(till::Till& till, std::string_view device_uuid,
                                                                const std::vector<std::string>& station_uuids,
                                                                std::int64_t since, std::int64_t now_ms);

// Every ticket changed after `since`, by seq. The sequence is read first, so a ticket changed in between
// may carry a seq above the answer's and comes again on the next call.
std::expected<TicketChanges, errors::PosError> hub_states_since(till::Till& till, std::int64_t since);

std::expected<std::optional<HubTicket>, errors::PosError> hub_ticket(till::Till& till, std::string_view ticket_uuid);

// The station by uuid, active or not.
std::expected<std::optional<repo::restaurant::KitchenStation>, errors::PosError> hub_station_check(
    till::Till& till, std::string_view station_uuid);

// Whether the caller holds the role on the ticket; kitchen_ticket_unknown when the hub has no such ticket.
std::expected<bool, errors::PosError> hub_ticket_for_action(till::Till& till, std::string_view device_uuid,
                                                            std::string_view ticket_uuid, HubActor actor);

}  // namespace kitchen_screen
