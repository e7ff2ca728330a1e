#include "kitchen/kitchen_worker.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "core/shared_reads.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/screen_delivery.hpp"
#include "db/ticket_printing.hpp"
#include "db/ticket_states.hpp"
#include "kitchen/handed_tickets.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/states_poll.hpp"
#include "kitchen/ticket_delivery.hpp"
#include "kitchen/ticket_form.hpp"
#include "kitchen/ticket_place_sync.hpp"
#include "records/hub_requests.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "till/workers.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;

// Linux keeps 15 characters of a thread's name.
constexpr const char* DELIVERY_THREAD = "vorlek-kit-pass";

struct PassFacts {
  bool tables = false;
  std::int64_t last_states_poll = 0;
  std::vector<std::string> due;
  std::vector<std::string> unconfirmed;
  bool open = false;
};

// A whole signed decimal; anything else counts as never.
std::int64_t poll_time(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  return ec == std::errc{} && stop == end ? value : 0;
}

std::expected<bool, PosError> any_open(db::Connection& conn, std::int64_t now_ms) {
  const std::int64_t since = now_ms - OPEN_TICKET_WINDOW_MS;
  VORLEK_TRY_AS(const bool screens, repo::kitchen_screen::has_open_screen_tickets(conn, since), errors::from_db);
  if (screens) return true;
  VORLEK_TRY_AS(const bool kitchen, repo::kitchen_screen::has_open_kitchen_tickets(conn, since), errors::from_db);
  if (kitchen) return true;
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(conn), errors::from_db);
  VORLEK_TRY_AS(const auto handed, repo::kitchen_screen::tickets_to_print_here(conn, device.device_uuid),
                errors::from_db);
  return !handed.empty();
}

std::expected<PassFacts, PosError> read_pass_facts(db::Connection& conn, std::int64_t now_ms) {
  PassFacts facts;
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  facts.tables = settings.features.contains(BusinessFeature::Tables);
  VORLEK_TRY_AS(const auto last_poll, repo::local_settings::get(conn, kLastStatesPoll), errors::from_db);
  facts.last_states_poll = poll_time(last_poll);
  VORLEK_TRY_AS(facts.due, repo::kitchen_screen::due_screen_sends(conn, now_ms), errors::from_db);
  VORLEK_TRY_AS(facts.unconfirmed,
                repo::kitchen_screen::unconfirmed_screen_tickets(conn, now_ms - CONFIRMATION_WAIT_MS),
                errors::from_db);
  VORLEK_TRY(facts.open, any_open(conn, now_ms));
  return facts;
}

void deliver_logged(till::Till& till, const std::string& ticket_uuid, std::int64_t now_ms) {
  if (auto delivered = deliver_ticket(till, ticket_uuid, PASS_DELIVERY_LIMIT, now_ms); !delivered)
    SPDLOG_INFO("kitchen screen error={} ticket={}", delivered.error().message(), ticket_uuid);
}

// Batches of DELIVERY_BATCH, one thread per ticket, each batch ended before the next. A ticket whose
// thread does not start was not claimed: it stays due for the next pass.
void deliver_due(till::Till& till, const std::vector<std::string>& due, const PassClock& clock) {
  for (std::size_t first = 0; first < due.size() && !till.stopping.load(); first += DELIVERY_BATCH) {
    const std::size_t last = std::min(due.size(), first + DELIVERY_BATCH);
    std::vector<std::thread> batch;
    for (std::size_t i = first; i < last; ++i) {
      const std::string& ticket_uuid = due[i];
      auto started = workers::start_named(DELIVERY_THREAD, [&till, &ticket_uuid, &clock] {
        deliver_logged(till, ticket_uuid, clock());
      });
      if (started) {
        batch.push_back(std::move(*started));
      } else {
        SPDLOG_INFO("kitchen screen error=the delivery thread did not start ticket={}", ticket_uuid);
      }
    }
    for (std::thread& thread : batch) thread.join();
  }
}

struct MissedTicket {
  HubTicketPost post;
  TicketRoute route;
};

std::expected<std::optional<MissedTicket>, PosError> read_missed(::database::Database& database,
                                                                  const std::string& ticket_uuid) {
  return database.read([&](db::Connection& conn) -> std::expected<std::optional<MissedTicket>, PosError> {
    VORLEK_TRY(auto post, hub_ticket_post(conn, ticket_uuid, true));
    if (!post) return std::nullopt;
    VORLEK_TRY(TicketRoute route, ticket_route(conn, ticket_uuid, post->station_uuid));
    return MissedTicket{std::move(*post), std::move(route)};
  });
}

// Tells the hub to take the ticket off its screens, naming the till that prints it elsewhere.
void take_off_screen(till::Till& till, till::OpenTill& device, const std::string& ticket_uuid,
                     const TicketRoute& route) {
  PrintInsteadRequest request;
  if (const auto* elsewhere = std::get_if<PrintElsewhere>(&route)) request.print_device_uuid = elsewhere->device_uuid;
  auto told = [&]() -> std::expected<void, PosError> {
    VORLEK_TRY(const host::HubClient client, hub_client(till, device));
    VORLEK_TRY_VOID(hub_request(client, "POST", ticket_path(ticket_uuid, "print-instead"),
                                nlohmann::json::parse(request.to_json_text()), PRINT_INSTEAD_LIMIT));
    return {};
  }();
  if (!told) {
    SPDLOG_INFO("could not take the ticket off the kitchen screen error={} ticket={}", told.error().message(),
                 ticket_uuid);
  }
}

// A ticket the screen took but never confirmed goes to paper. The outcome's events follow the change.
std::expected<void, PosError> print_instead(till::Till& till, till::OpenTill& device, const std::string& ticket_uuid,
                                            std::int64_t now_ms) {
  VORLEK_TRY(const std::optional<MissedTicket> missed, read_missed(device.db, ticket_uuid));
  if (!missed) return {};
  const auto* here = std::get_if<PrintHere>(&missed->route);
  VORLEK_TRY(const bool changed, device.db.write([&](db::Connection& conn) -> std::expected<bool, PosError> {
    VORLEK_TRY_AS(const bool moved,
                  repo::kitchen_screen::mark_printed_instead(conn, ticket_uuid, SCREEN_DID_NOT_TAKE, now_ms),
                  errors::from_db);
    if (moved && here) {
      const std::vector<std::uint8_t> bytes(here->payload.begin(), here->payload.end());
      VORLEK_TRY_VOID_AS(repo::kitchen_screen::set_ticket_payload(conn, ticket_uuid, bytes, now_ms), errors::from_db);
    }
    return moved;
  }));
  if (!changed) return {};

  take_off_screen(till, device, ticket_uuid, missed->route);
  const HubTicketPost& post = missed->post;
  const auto missed_event = [&] {
    till.events.emit(events::TillEvent(events::kinds::KitchenScreenMissed{ticket_uuid, post.station_name, post.place, true}));
  };
  if (here) {
    missed_event();
    kitchen_ops::print_ticket(till, ticket_uuid, now_ms);
  } else if (std::holds_alternative<PrintElsewhere>(missed->route)) {
    missed_event();
  } else if (std::holds_alternative<NoPrinter>(missed->route)) {
    VORLEK_TRY_VOID(mark_not_shown(device.db, ticket_uuid, now_ms));
    till.events.emit(events::TillEvent(events::kinds::KitchenScreenGaveUp{ticket_uuid, post.station_name, post.place}));
  }
  till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  return {};
}

}  // namespace

std::expected<bool, PosError> kitchen_worker_pass(till::Till& till) {
  return kitchen_worker_pass(till, [] { return time_util::now_ms(); });
}

std::expected<bool, PosError> kitchen_worker_pass(till::Till& till, const PassClock& clock) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  const std::int64_t now_ms = clock();
  VORLEK_TRY(const PassFacts facts,
             device->db.read([&](db::Connection& conn) { return read_pass_facts(conn, now_ms); }));
  if (!facts.tables) return false;

  deliver_due(till, facts.due, clock);
  for (const std::string& ticket_uuid : facts.unconfirmed) {
    if (till.stopping.load()) return false;
    VORLEK_TRY_VOID(print_instead(till, *device, ticket_uuid, clock()));
  }
  if (till.stopping.load()) return false;

  VORLEK_TRY(const auto hub, device->db.store_hub());
  if (!hub) return false;
  if (auto synced = sync_ticket_changes(till, *device, now_ms); !synced)
    SPDLOG_INFO("could not update the kitchen tickets on the hub error={}", synced.error().message());
  if (!facts.open && now_ms - facts.last_states_poll < STATES_POLL_INTERVAL_MS) return false;
  if (till.stopping.load()) return false;
  VORLEK_TRY_VOID(poll_ticket_states(till, *device, now_ms));
  VORLEK_TRY_VOID(print_handed_tickets(till, *device, now_ms));
  return facts.open;
}

}  // namespace kitchen_screen
