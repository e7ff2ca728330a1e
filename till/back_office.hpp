#pragma once
// The till's access to the back office: the options the sync engine runs with, the saved device tokens in
// the order they are tried, a ready client for one-off calls, keeping the token that worked, the marker
// that every token was refused, and the one loop that runs an engine step with each token in turn.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/record_json.hpp"
#include "records/secure.hpp"
#include "sync/api_client.hpp"
#include "sync/sync_engine.hpp"
#include "sync/sync_error.hpp"

namespace till {

struct SyncOptions {
  std::string app_version;
  std::optional<std::string> os_version;
  std::uint32_t push_batch_size = 50;
};

// Which saved token a candidate comes from.
enum class TokenRole { Pending, Current, Previous };

// "pending", "current", "previous": the texts logged.
std::string_view role_text(TokenRole role);

struct TokenCandidate {
  TokenRole role = TokenRole::Current;
  secure::String token;
};

SyncOptions sync_options(const Till& till, const OpenTill& device);

// pending, then current and previous when they differ from those listed before; absent tokens are left
// out. must_set_up_again "no saved secrets" when nothing is saved.
std::expected<std::vector<TokenCandidate>, errors::PosError> device_secrets(OpenTill& device);

// A client for the device's back office with the first candidate's token, or without one when none is saved.
std::expected<api::ApiClient, errors::PosError> api_client(Till& till, OpenTill& device);

// Makes the token that worked the saved current one; the current token changes nothing.
std::expected<void, errors::PosError> save_device_token(OpenTill& device, TokenRole role, std::string_view token);

}  // namespace till

namespace sync_glue {

// "auth.token_rejected": set when the back office refused every token, deleted once one works again.
std::expected<void, errors::PosError> clear_token_rejected(database::Database& db);
std::expected<void, errors::PosError> mark_token_rejected(database::Database& db);

// One step of the engine (push, first download, pass) run with the engine built for one token.
using EngineStep = std::function<std::expected<void, engine::SyncError>(engine::SyncEngine&)>;

// Runs the step with each saved token until the back office accepts one: the token that worked is kept as
// the current one and the marker deleted; every token refused sets the marker, emits token_rejected and
// answers sign_in_required; no token at all answers sign_in_required and writes nothing. The till events
// the hooks collected are emitted after each try; the engine's own go through forward_sync_event.
std::expected<void, errors::PosError> with_device_token(till::Till& till, const std::shared_ptr<till::OpenTill>& device,
                                                        const EngineStep& step);

// The branch's open bills as the back office lists them, asked with each token in turn like an engine
// step, with the link state recorded.
std::expected<std::vector<json::Value>, errors::PosError> refresh_online_state(
    till::Till& till, const std::shared_ptr<till::OpenTill>& device);

}  // namespace sync_glue
