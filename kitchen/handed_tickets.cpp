/*
 * Prints the tickets handed to this till in two stages. A single database read collects the
 * tickets and renders their bytes; after it, each ticket is printed, stamped in a write of its own
 * and reported to the hub before the next one starts. Printer and hub are thus spoken to outside
 * the database callbacks, and a problem with one ticket's printer does not hold up the others.
 */
#include "kitchen/handed_tickets.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/device_state.hpp"
#include "db/kitchen_stations.hpp"
#include "db/ticket_states.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/ticket_form.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;

// Owns all that printing one ticket needs, so it stays valid after the read that made it has
// ended.
struct HandedPrint {
  std::string ticket_uuid;
  repo::restaurant::KitchenStation station;
  std::vector<std::uint8_t> bytes;
};

std::expected<std::vector<HandedPrint>, PosError> handed_prints(db::Connection& conn) {
  VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
  VORLEK_TRY_AS(const std::vector<HubTicket> handed, repo::kitchen_screen::tickets_to_print_here(conn, state.device_uuid),
                errors::from_db);
  std::vector<HandedPrint> prints;
  // With nothing to print, the settings are not loaded.
  if (handed.empty()) return prints;
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  for (const HubTicket& ticket : handed) {
    VORLEK_TRY_AS(std::optional<repo::restaurant::KitchenStation> station,
                  repo::restaurant::kitchen_station(conn, ticket.station_uuid), errors::from_db);
    // Skipped without a stamp, so the ticket is found again by the next call.
    if (!station) continue;
    const std::string payload = kitchen_ops::render_payload(kitchen_ops::hub_ticket_doc(ticket, settings.time_zone),
                                                            station->paper_width_mm, station->copies);
    // The station is moved from here, so the rendering above must read its paper width and copies
    // first.
    prints.push_back(HandedPrint{ticket.uuid, std::move(*station), {payload.begin(), payload.end()}});
  }
  return prints;
}

// Returns nothing on purpose: the ticket is already printed and stamped, so a failure to build the
// client or to reach the hub is logged and the caller goes on.
void report_printed(till::Till& till, till::OpenTill& device, const std::string& ticket_uuid) {
  auto told = [&]() -> std::expected<void, PosError> {
    VORLEK_TRY(const host::HubClient client, hub_client(till, device));
    VORLEK_TRY_VOID(hub_request(client, "POST", ticket_path(ticket_uuid, "printed"), nlohmann::json::object(),
                                kPrintedReportLimit));
    return {};
  }();
  if (!told)
    SPDLOG_INFO("could not tell the hub the ticket printed error={} ticket={}", told.error().message(), ticket_uuid);
}

std::expected<void, PosError> print_handed(till::Till& till, till::OpenTill& device,
                                           std::optional<std::int64_t> fixed_now) {
  VORLEK_TRY(const std::vector<HandedPrint> prints,
             device.db.read([](db::Connection& conn) { return handed_prints(conn); }));
  for (const HandedPrint& print : prints) {
    // Checked between tickets, so one that has begun is still printed, stamped and reported before
    // the call ends.
    if (till.stopping.load()) return {};
    if (auto printed = kitchen_ops::print_on_station(print.station, print.bytes); !printed) {
      SPDLOG_INFO("a ticket handed to this till did not print error={} ticket={}", printed.error(), print.ticket_uuid);
      continue;
    }
    // Taken after the print, so without a fixed time each stamp is the moment its own ticket came
    // out.
    const std::int64_t now_ms = fixed_now.value_or(time_util::now_ms());
    // If the stamp fails the loop ends here: the hub is not told of this ticket, and the later
    // ones are not printed in this call.
    VORLEK_TRY_VOID(device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
      VORLEK_TRY_VOID_AS(repo::kitchen_screen::mark_state_printed(conn, print.ticket_uuid, now_ms), errors::from_db);
      return {};
    }));
    report_printed(till, device, print.ticket_uuid);
  }
  return {};
}

}  // namespace

std::expected<void, PosError> print_handed_tickets(till::Till& till, till::OpenTill& device) {
  return print_handed(till, device, std::nullopt);
}

std::expected<void, PosError> print_handed_tickets(till::Till& till, till::OpenTill& device, std::int64_t now_ms) {
  return print_handed(till, device, now_ms);
}

}  // namespace kitchen_screen
