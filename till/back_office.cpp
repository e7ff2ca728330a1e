/*
 * Runs sync steps against the back office with whichever saved device token it still accepts.
 * Candidates are read from the device's secrets and tried in the order pending, current, previous.
 * A refused token leads to the next one, while any other error ends the attempt. After a success
 * the working token becomes the current one and the rejected mark is removed. If every candidate
 * is refused, the mark is stored, an event is emitted and the caller is told that a sign-in is
 * required.
 */
#include "till/back_office.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "records/server_clock.hpp"
#include "records/try.hpp"
#include "sync/engine_store.hpp"
#include "sync/link_state.hpp"
#include "sync/staff_calls.hpp"
#include "till/start.hpp"
#include "till/sync_cycle.hpp"
#include "till/sync_hooks.hpp"

namespace {

std::expected<DeviceState, errors::PosError> required_device_state(till::OpenTill& device) {
  return device.db.read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
    auto state = repo::device_state::require(conn);
    if (!state) return std::unexpected(errors::PosError::from_db_error(std::move(state.error())));
    return std::move(*state);
  });
}

// Set when all candidates were refused, and removed after a step that succeeded.
constexpr std::string_view kTokenRejectedSetting = "auth.token_rejected";

}  // namespace

namespace till {

namespace {

errors::PosError no_saved_secrets() { return errors::kinds::MustSetUpAgain{"no saved secrets"}; }

// Tells two failures apart: a store that cannot be read passes on its own error, while a store
// that holds nothing means the device must be set up again.
std::expected<secrets::DeviceSecrets, errors::PosError> load_secrets(OpenTill& device) {
  auto loaded = device.secrets->load();
  if (!loaded) return std::unexpected(errors::PosError::from_secrets_error(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(no_saved_secrets());
  return std::move(**loaded);
}

// An absent token equals nothing, so an empty slot never hides a later candidate.
bool same(const std::optional<secure::String>& a, const secure::String& b) { return a && *a == b; }

}  // namespace

std::string_view role_text(TokenRole role) {
  switch (role) {
    case TokenRole::Pending: return "pending";
    case TokenRole::Current: return "current";
    case TokenRole::Previous: return "previous";
  }
  // Reached only by a value outside the enumerators.
  return "current";
}

SyncOptions sync_options(const Till& till, const OpenTill&) {
  SyncOptions options;
  options.app_version = till.config.app_version;
  // An empty version stays unset instead of being passed on as empty text.
  if (!till.config.os_version.empty()) options.os_version = till.config.os_version;
  return options;
}

// Lists each distinct token once, under the first role it appears in, so a refused token is not
// sent again. With pending A, current A and previous B the result is A as pending and B as
// previous.
std::expected<std::vector<TokenCandidate>, errors::PosError> device_secrets(OpenTill& device) {
  VORLEK_TRY(const secrets::DeviceSecrets saved, load_secrets(device));
  std::vector<TokenCandidate> out;
  const auto& pending = saved.pending_access_token;
  const auto& current = saved.access_token;
  const auto& previous = saved.previous_access_token;
  if (pending) out.push_back({TokenRole::Pending, *pending});
  if (current && !same(pending, *current)) out.push_back({TokenRole::Current, *current});
  if (previous && !same(pending, *previous) && !same(current, *previous))
    out.push_back({TokenRole::Previous, *previous});
  return out;
}

std::expected<api::ApiClient, errors::PosError> api_client(Till& till, OpenTill& device) {
  VORLEK_TRY(const DeviceState state, required_device_state(device));
  auto made = api::ApiClient::make(state.api_base_url, user_agent(till.config));
  if (!made) return std::unexpected(errors::PosError::from_api_error(std::move(made.error())));
  VORLEK_TRY(auto candidates, device_secrets(device));
  // A device without tokens still gets a client, one that sends no token. Otherwise the first
  // candidate is used, with no fallback to the others; with_device_token does that.
  if (candidates.empty()) return std::move(*made);
  return std::move(*made).with_token(candidates.front().token);
}

// Records which token worked. If pending P worked while C was current, P becomes current, C
// becomes previous and pending is emptied. If the previous token worked, it replaces the current
// one and pending is dropped.
std::expected<void, errors::PosError> save_device_token(OpenTill& device, TokenRole role, std::string_view token) {
  if (role == TokenRole::Current) return {};
  // Read again instead of reusing the candidates, because the step that just ran may have stored a
  // renewed token.
  VORLEK_TRY(secrets::DeviceSecrets saved, load_secrets(device));
  const secure::String worked(token);
  if (role == TokenRole::Pending) {
    // Has to happen before access_token is overwritten below, or the old current token would be
    // lost.
    saved.previous_access_token = std::move(saved.access_token);
  }
  // A pending token that differs from the one that worked was stored by a token renewal during this very
  // step: it is the newest token and stays to be tried first.
  if (role == TokenRole::Previous || same(saved.pending_access_token, worked)) saved.pending_access_token.reset();
  saved.access_token = worked;
  if (auto stored = device.secrets->save(saved); !stored)
    return std::unexpected(errors::PosError::from_secrets_error(std::move(stored.error())));
  SPDLOG_INFO("device token confirmed role={}", role_text(role));
  return {};
}

}  // namespace till

namespace sync_glue {

namespace {

using errors::from_db;

// Only an unauthenticated answer counts as a refusal. Being offline or a server error says nothing
// about the token, so it must not lead to the next one.
bool token_refused(const engine::SyncError& error) {
  const auto* api = std::get_if<engine::sync_error::Api>(&error.value);
  return api != nullptr && api->error.is<api::api_error::Unauthenticated>();
}

}  // namespace

std::expected<void, errors::PosError> clear_token_rejected(database::Database& db) {
  return db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::remove(conn, kTokenRejectedSetting), from_db);
    return {};
  });
}

std::expected<void, errors::PosError> mark_token_rejected(database::Database& db) {
  // Taken before the write begins and stored with the setting as its time.
  const std::int64_t now = server::now_ms();
  return db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kTokenRejectedSetting, "1", now), from_db);
    return {};
  });
}

// The step can run once for each candidate and starts from the beginning each time, so it has to
// tolerate being repeated after a refusal.
std::expected<void, errors::PosError> with_device_token(till::Till& till, const std::shared_ptr<till::OpenTill>& device,
                                                        const EngineStep& step) {
  const till::SyncOptions options = till::sync_options(till, *device);
  VORLEK_TRY(const DeviceState state, required_device_state(*device));
  VORLEK_TRY(const auto candidates, till::device_secrets(*device));
  // Having no token is not a refusal: the caller gets the same error, but no mark is stored and no
  // event goes out.
  if (candidates.empty()) return std::unexpected(errors::PosError{errors::kinds::SignInRequired{}});

  for (const till::TokenCandidate& candidate : candidates) {
    auto made = api::ApiClient::make(state.api_base_url, till::user_agent(till.config));
    if (!made) return std::unexpected(errors::PosError::from_api_error(std::move(made.error())));
    // Client, hooks and engine are built anew for each candidate, so nothing collected under a
    // refused token carries over.
    const api::ApiClient client = std::move(*made).with_token(candidate.token);
    till::CoreSyncHooks hooks(till, device);
    engine::SyncEngine engine{options.app_version,
                              options.os_version,
                              options.push_batch_size,
                              device->db,
                              client,
                              [] { return server::now_ms(); },
                              hooks,
                              [&till](engine::SyncEvent event) { forward_sync_event(till, std::move(event)); }};
    auto ran = step(engine);
    // Comes before the result is checked, so what the hooks collected goes out even when the step
    // failed.
    till::emit_collected(till, hooks);
    if (!ran) {
      if (token_refused(ran.error())) {
        SPDLOG_WARN("the server refused a device token role={}", till::role_text(candidate.role));
        continue;
      }
      return std::unexpected(errors::PosError::from_sync_error(std::move(ran.error())));
    }
    // The token is saved before the mark is cleared. If either fails, the caller gets an error
    // although the step itself succeeded.
    VORLEK_TRY_VOID(till::save_device_token(*device, candidate.role, candidate.token));
    VORLEK_TRY_VOID(clear_token_rejected(device->db));
    return {};
  }

  // The mark is stored before the event goes out. If storing fails, that error is returned and no
  // event is emitted.
  VORLEK_TRY_VOID(mark_token_rejected(device->db));
  till.events.emit(events::TillEvent{events::kinds::TokenRejected{}});
  return std::unexpected(errors::PosError{errors::kinds::SignInRequired{}});
}

std::expected<std::vector<json::Value>, errors::PosError> refresh_online_state(
    till::Till& till, const std::shared_ptr<till::OpenTill>& device) {
  // Lives outside the step so that it outlasts the engine. It is filled as the step's last action,
  // so an attempt that failed leaves nothing in it.
  std::vector<json::Value> bills;
  VORLEK_TRY_VOID(with_device_token(till, device, [&](engine::SyncEngine& engine) -> std::expected<void, engine::SyncError> {
    // The device checks of an engine request: not enrolled, revoked, wipe requested.
    if (auto enrolled = engine::store::enrolled_device(engine.database, engine::store::Wipe::Refuse); !enrolled)
      return std::unexpected(std::move(enrolled.error()));
    auto answer = api::open_tabs(engine.client);
    // Passes the failure through note_offline, and the resulting error still reaches
    // token_refused, which decides whether the next token is tried.
    if (!answer) return std::unexpected(engine::note_offline(engine, std::move(answer.error())));
    VORLEK_TRY_VOID(engine::note_online(engine, answer->headers));
    bills = std::move(answer->record);
    return {};
  }));
  return bills;
}

}  // namespace sync_glue
