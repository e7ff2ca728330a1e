/*
 * Builds JSON and plain-text answers from the shared HubServerState: devices seen lately, health,
 * signing state, and fixed refusals for what is not served yet. The two answers that need the
 * till's store are coroutines: they hand the read to state.blocking and suspend until it is done.
 * Such a read can fail at two levels, the run itself (500) or the core inside it (503), so its
 * result is checked twice before use.
 */
#include "hub/routes.hpp"

#include <chrono>
#include <utility>

#include "hub_link/link_store.hpp"
#include "records/record_json.hpp"

template <>
struct json::Table<SeenDevice> {
  static constexpr std::string_view name = "struct SeenDevice";
  static constexpr auto fields = std::tuple{
      json::field("device_uuid", &SeenDevice::device_uuid),
      json::field("name", &SeenDevice::name),
      json::field("code", &SeenDevice::code),
      json::field("address", &SeenDevice::address),
      json::field("app_version", &SeenDevice::app_version),
      json::field("first_seen_at", &SeenDevice::first_seen_at),
      json::field("last_seen_at", &SeenDevice::last_seen_at),
  };
};

namespace server {

namespace {

// 24 hours: at now 100,000,000 the list starts from 13,600,000.
constexpr std::int64_t DEVICES_WINDOW_MS = 86'400'000;
constexpr std::int64_t REACHABLE_MS = 300'000;

// Every core error of these routes answers 503.
Answer unavailable(const errors::PosError& error) { return error_response(503, error.code(), error.message()); }

// Without a process the value is JSON null, so the key stays in the answer.
nlohmann::json process_json(HubServerState& state) {
  return state.process ? process_state(*state.process).to_value() : nlohmann::json(nullptr);
}

}  // namespace

// Plain text, unlike the JSON errors of the other routes here.
Answer missing_caller() {
  return text_response(500, "Missing request extension: Extension of type `CallerDevice` was not found.");
}

boost::asio::awaitable<Answer> list_devices(HubServerState& state) {
  const std::int64_t since = state.now_ms() - DEVICES_WINDOW_MS;
  // The calls let through so far, this one too, are written before the list is read.
  auto list = [till = state.till, seen = state.seen, since] {
    seen->flush();
    return hub_link::list_seen(*till, since);
  };
  auto seen = co_await state.blocking.run(std::move(list));
  // The outer result is the run's, the inner one list_seen's; only past both checks may the list
  // be dereferenced.
  if (!seen) co_return error_response(500, "hub_error", seen.error().text);
  if (!*seen) co_return unavailable(seen->error());
  co_return json_response(nlohmann::json{{"devices", json::to_value(**seen)}});
}

boost::asio::awaitable<Answer> health(HubServerState& state) {
  auto read = [till = state.till] { return hub_link::tenant_identity(*till); };
  auto identity = co_await state.blocking.run(std::move(read));
  if (!identity) co_return error_response(500, "hub_error", identity.error().text);
  if (!*identity) co_return unavailable(identity->error());
  const hub_link::HubIdentity& hub = **identity;
  const std::int64_t now = state.now_ms();
  // The limit is inclusive: a sync 300,000 ms ago still counts, one 300,001 ms ago does not. Never
  // synced means not reachable, and a sync time ahead of the clock counts as reachable.
  const bool reachable = hub.last_successful_sync_at && now - *hub.last_successful_sync_at <= REACHABLE_MS;
  // Taken from the steady clock, so setting the system time does not change the uptime.
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - state.started_at).count();
  co_return json_response(nlohmann::json{
      {"status", "ok"},
      {"api", 1},
      {"version", state.app_version},
      {"uptime_seconds", uptime},
      {"device_uuid", hub.device_uuid},
      {"branch_uuid", hub.branch_uuid},
      {"tenant_uuid", hub.tenant_uuid},
      {"server_reachable", reachable},
      {"last_successful_sync_at",
       hub.last_successful_sync_at ? nlohmann::json(*hub.last_successful_sync_at) : nlohmann::json(nullptr)},
      {"vscu", state.etims->readiness().to_value()},
      {"vscu_process", process_json(state)},
  });
}

// The same two values as in health, but the process goes under "process" here, not "vscu_process".
Answer etims_status(HubServerState& state) {
  return json_response(nlohmann::json{{"vscu", state.etims->readiness().to_value()}, {"process", process_json(state)}});
}

Answer etims_sign() {
  return error_response(501, "not_available_yet", "Receipt signing through the VSCU arrives with eTIMS (Phase 6).");
}

Answer reserved_route(std::string_view path) {
  // An empty path is shown as "/".
  return error_response(501, "not_available_yet",
                        std::string(path.empty() ? "/" : path) + " is reserved for Phase 11.");
}

}  // namespace server
