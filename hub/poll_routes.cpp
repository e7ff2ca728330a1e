#include "hub/routes.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "hub/poll_query.hpp"
#include "hub/shared_reads.hpp"
#include "kitchen/hub_ticket_store.hpp"

namespace server {

namespace {

// The first ticket newer than the signal's value publishes the answer's seq, so that the other waiting polls
// see tickets that changed without a publication of their own (a first delivery, for one).
void catch_up(TicketSignal& signal, const TicketChanges& answer) {
  for (const HubTicket& ticket : answer.tickets) {
    if (ticket.seq > signal.value()) {
      signal.publish(answer.seq);
      return;
    }
  }
}

// Reads, and while nothing comes back waits for a publication until the deadline, reading again after
// every wake-up. `read` is one store step: a core error or a failed step ends the poll with its answer. With
// `shared_since` the step is shared with the states polls asking for the same at once.
template <class Read>
boost::asio::awaitable<Answer> hold(HubServerState& state, const Waiter& waiter, std::uint64_t wait, Read read,
                                   std::optional<std::int64_t> shared_since = std::nullopt) {
  auto subscriber = state.signal.subscribe();
  const auto deadline = hold_deadline(std::chrono::steady_clock::now(), wait);
  for (;;) {
    StatesRead changes;
    if (shared_since) {
      const std::uint64_t now_version = state.signal.subscribe().seen;
      changes = co_await state.states_reads->read(state.blocking, *shared_since, subscriber.seen, now_version, read);
    } else {
      changes = co_await state.blocking.run(read);
    }
    if (!changes) co_return error_response(500, "hub_error", changes.error().text);
    if (!*changes) co_return pos_error_response(changes->error());
    TicketChanges& answer = **changes;
    if (answer.tickets.empty() && std::chrono::steady_clock::now() < deadline) {
      const auto woken = co_await state.signal.wait(subscriber, waiter, deadline);
      if (woken == TicketSignal::Woken::Cut) co_return abandoned();
      if (woken == TicketSignal::Woken::Changed) continue;
    } else {
      catch_up(state.signal, answer);
    }
    co_return json_response(
        nlohmann::json{{"now", state.now_ms()}, {"seq", answer.seq}, {"tickets", ticket_list(answer.tickets)}});
  }
}

}  // namespace

boost::asio::awaitable<Answer> ticket_states(HubServerState& state, const Request& request, const Waiter& waiter) {
  auto query = read_poll_query(request.query(), false);
  if (!query) co_return query_refusal(query.error());
  auto read = [till = state.till, since = query->since] { return kitchen_screen::hub_states_since(*till, since); };
  co_return co_await hold(state, waiter, query->wait, std::move(read), query->since);
}

boost::asio::awaitable<Answer> screen_tickets(HubServerState& state, const Request& request, const Waiter& waiter) {
  if (!request.caller) co_return missing_caller();
  const std::string caller = request.caller->device_uuid;
  auto query = read_poll_query(request.query(), true);
  if (!query) co_return query_refusal(query.error());
  std::vector<std::string> stations = station_list(query->stations.value_or(""));
  if (stations.empty()) co_return error_response(422, "stations_needed", "Name the stations this screen shows.");

  auto check = [till = state.till, caller, stations]() -> std::expected<bool, errors::PosError> {
    for (const std::string& uuid : stations) {
      auto station = kitchen_screen::hub_station_check(*till, uuid);
      if (!station) return std::unexpected(std::move(station.error()));
      if (!*station || !(*station)->shows_on_screen() || (*station)->screen_device_uuid != caller) return false;
    }
    return true;
  };
  auto checked = co_await state.blocking.run(std::move(check));
  if (!checked) co_return error_response(500, "hub_error", checked.error().text);
  if (!*checked) co_return pos_error_response(checked->error());
  if (!**checked)
    co_return error_response(403, "not_station_screen", "This till is not the kitchen screen of those stations.");
  state.presence.record(caller, stations);

  auto fetch = [till = state.till, caller, stations = std::move(stations), since = query->since, clock = state.clock] {
    return kitchen_screen::hub_screen_fetch(*till, caller, stations, since, clock());
  };
  co_return co_await hold(state, waiter, query->wait, std::move(fetch));
}

}  // namespace server
