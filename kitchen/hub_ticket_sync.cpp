#include "kitchen/hub_ticket_sync.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/db_errors.hpp"
#include "db/hub_tickets.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/kitchen_text.hpp"

namespace kitchen_screen {

namespace {

// The ticket changed as the entry says, or none when the entry changes nothing.
std::optional<HubTicket> synced_ticket(HubTicket ticket, const TicketSync& entry, std::string_view device_uuid,
                                       std::int64_t now_ms) {
  // A blank place keeps the one the hub has.
  std::string place = kitchen_ops::clip_optional_text(entry.place, 80).value_or(ticket.place);
  if (place == ticket.place && entry.sale_uuid == ticket.sale_uuid &&
      entry.sale_closed == ticket.sale_closed_at.has_value())
    return std::nullopt;
  ticket.place = std::move(place);
  ticket.sale_uuid = entry.sale_uuid;
  ticket.sale_closed_at = entry.sale_closed ? std::optional(ticket.sale_closed_at.value_or(now_ms)) : std::nullopt;
  ticket.updated_at = now_ms;
  ticket.updated_by_device_uuid = std::string(device_uuid);
  return ticket;
}

}  // namespace

std::expected<std::vector<HubTicket>, errors::PosError> hub_apply_sync(till::Till& till, std::string_view device_uuid,
                                                                       const TicketSyncRequest& request) {
  return hub_apply_sync(till, device_uuid, request, time_util::now_ms());
}

std::expected<std::vector<HubTicket>, errors::PosError> hub_apply_sync(till::Till& till, std::string_view device_uuid,
                                                                       const TicketSyncRequest& request,
                                                                       std::int64_t now_ms) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<std::vector<HubTicket>, errors::PosError> {
    std::vector<HubTicket> changed;
    const std::size_t count = std::min(request.tickets.size(), kMostSyncEntries);
    for (std::size_t i = 0; i < count; ++i) {
      const TicketSync& entry = request.tickets[i];
      VORLEK_TRY_AS(std::optional<HubTicket> stored, repo::kitchen_screen::hub_ticket(conn, entry.uuid),
                    errors::from_db);
      // Only the till that posted a ticket may move it.
      if (!stored || stored->from_device_uuid != device_uuid) continue;
      std::optional<HubTicket> ticket = synced_ticket(std::move(*stored), entry, device_uuid, now_ms);
      if (!ticket) continue;
      VORLEK_TRY_AS(ticket->seq, repo::kitchen_screen::update_hub_ticket(conn, *ticket), errors::from_db);
      changed.push_back(std::move(*ticket));
    }
    return changed;
  });
}

}  // namespace kitchen_screen
