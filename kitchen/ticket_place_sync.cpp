/*
 * Tells the store hub which delivered tickets no longer match their bills, in three separate
 * steps: a database read collects the differences, one POST sends them, and a database write
 * records what was sent. Neither database callback spans the network call, so a slow hub does not
 * hold up a connection. Recording comes last because the next call's comparison relies on it.
 */
#include "kitchen/ticket_place_sync.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "core/tab_place.hpp"
#include "db/screen_delivery.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/hub_ticket_sync.hpp"
#include "records/hub_requests.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;

std::expected<std::optional<TicketSync>, PosError> changed_entry(db::Connection& conn,
                                                                 const repo::kitchen_screen::TicketScreenState& state) {
  VORLEK_TRY_AS(const auto ticket, repo::restaurant::tab_ticket(conn, state.ticket_uuid), errors::from_db);
  // A ticket or bill that is gone leaves nothing to compare, so it is passed over and the rest of
  // the batch goes on.
  if (!ticket) return std::nullopt;
  VORLEK_TRY_AS(const auto bill, repo::restaurant::tab(conn, ticket->sale_uuid), errors::from_db);
  if (!bill) return std::nullopt;
  VORLEK_TRY(std::string place, restaurant_ops::tab_place(conn, *bill));
  // Every status other than "open" counts as closed.
  const bool closed = bill->status != "open";
  // Compared with what the hub was last told, not with each step between: a bill closed and
  // reopened between two calls gives no entry.
  if (state.sent_place == place && state.sent_sale_uuid == ticket->sale_uuid && state.sent_closed == closed)
    return std::nullopt;
  return TicketSync{ticket->uuid, ticket->sale_uuid, std::move(place), closed};
}

std::expected<std::vector<TicketSync>, PosError> changed_entries(db::Connection& conn, std::int64_t now_ms) {
  VORLEK_TRY_AS(const auto states, repo::kitchen_screen::screen_states_sent_since(conn, now_ms - kPlaceSyncWindowMs),
                errors::from_db);
  std::vector<TicketSync> entries;
  for (const repo::kitchen_screen::TicketScreenState& state : states) {
    // The cap counts changed tickets, not those looked at, so unchanged ones take up no room in
    // the request.
    if (entries.size() == kMostSyncEntries) break;
    VORLEK_TRY(std::optional<TicketSync> entry, changed_entry(conn, state));
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

std::expected<void, PosError> sync_ticket_changes(till::Till& till, till::OpenTill& device) {
  return sync_ticket_changes(till, device, time_util::now_ms());
}

std::expected<void, PosError> sync_ticket_changes(till::Till& till, till::OpenTill& device, std::int64_t now_ms) {
  TicketSyncRequest request;
  VORLEK_TRY(request.tickets, device.db.read([&](db::Connection& conn) { return changed_entries(conn, now_ms); }));
  if (request.tickets.empty()) return {};
  VORLEK_TRY(const host::HubClient client, hub_client(till, device));
  VORLEK_TRY_VOID(hub_request(client, "POST", "/hub/v1/tickets/sync", request.to_json(), kPlaceSyncLimit));
  // Stores the values that were posted instead of reading the bills again. If a bill moves while
  // the request is under way, the recorded place is the old one and the next call sees the
  // difference.
  return device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    for (const TicketSync& entry : request.tickets) {
      VORLEK_TRY_VOID_AS(
          repo::kitchen_screen::record_sent_place(conn, entry.uuid, entry.place, entry.sale_uuid, entry.sale_closed),
          errors::from_db);
    }
    return {};
  });
}

}  // namespace kitchen_screen
