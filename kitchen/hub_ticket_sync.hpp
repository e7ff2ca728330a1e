#pragma once
// The store hub's side of bringing posted tickets up to date with their bills: a till tells the hub where
// its tickets' dishes now go (a moved or merged bill, a closed or reopened one) and the hub takes it over.
// Not reported to the back office.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/hub_requests.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_screen {

// The most entries one request may change; later ones are ignored.
inline constexpr std::size_t kMostSyncEntries = 500;

// Applies the first 500 entries in one write; entries for tickets the caller did not post, or that the hub
// does not hold, are skipped. Answers the tickets it changed, each with its new seq, in request order.
std::expected<std::vector<HubTicket>, errors::PosError> hub_apply_sync(till::Till& till, std::string_view device_uuid,
                                                                       const TicketSyncRequest& request);
std::expected<std::vector<HubTicket>, errors::PosError> hub_apply_sync(till::Till& till, std::string_view device_uuid,
                                                                       const TicketSyncRequest& request,
                                                                       std::int64_t now_ms);

}  // namespace kitchen_screen
