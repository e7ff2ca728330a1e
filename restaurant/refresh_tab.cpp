/*
 * Brings one bill up to date from the back office when shared bills are on and the till is online,
 * then answers from the local database. The request is made between database calls, so no
 * transaction stays open while the network is slow. A failed request is logged and the bill is
 * shown as the till holds it, while a database or session error ends the call.
 */
#include "restaurant/refresh_tab.hpp"

#include <spdlog/spdlog.h>

#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "core/shared_reads.hpp"
#include "db/server_tabs.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "restaurant/payment_holds.hpp"
#include "restaurant/reconcile_tabs.hpp"
#include "sync/engine_state.hpp"
#include "sync/staff_calls.hpp"
#include "till/back_office.hpp"

namespace shared_bills {

using errors::PosError;

std::expected<bool, PosError> store_refreshed_bill(till::OpenTill& device, const nlohmann::json& copy,
                                                   std::int64_t now, const settings::Settings& settings) {
  return device.db.write([&](db::Connection& conn) -> std::expected<bool, PosError> {
    VORLEK_TRY_AS(const auto outcome, repo::restaurant::store_server_snapshot(conn, copy, now), errors::from_db);
    // Shares the transaction with the store above, since tickets the copy brings are not ready for
    // use until they carry a business day.
    VORLEK_TRY_VOID(date_server_tickets(conn, settings));
    // A kept or ignored copy gives false, so the caller neither prepares tickets nor announces a
    // change for it.
    return outcome == repo::restaurant::ServerTabOutcome::Applied;
  });
}

std::expected<TabView, PosError> refresh_tab(till::Till& till, const auth::Session& session,
                                             std::string_view sale_uuid) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  VORLEK_TRY(const bool shared, database::read_shared_bills_enabled(device->db));
  VORLEK_TRY(const bool online, device->db.read([](db::Connection& conn) { return engine_state::is_online(conn); }));

  if (shared && online) {
    VORLEK_TRY(const auto client, till::api_client(till, *device));
    auto answer = api::server_tab(client, sale_uuid);
    if (!answer) {
      SPDLOG_INFO("could not refresh the bill from Vorlek error={} sale={}", answer.error().message(), sale_uuid);
    } else {
      VORLEK_TRY(const settings::Settings settings, device->db.settings());
      VORLEK_TRY(const bool applied, store_refreshed_bill(*device, answer->record, time_util::now_ms(), settings));
      // Reached after the commit, so the printing step and the event's listeners read the stored
      // bill and its dated tickets.
      if (applied) {
        if (auto* printing = restaurant_ops::kitchen_printing(till)) printing->prepare_pending_tickets(till);
        till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
      }
    }
  }

  return read_tab_view(till, *device, live, sale_uuid);
}

}  // namespace shared_bills
