#include "hub/layer.hpp"

#include <utility>

namespace server {

namespace {

Answer unsigned_request() { return error_response(401, "unsigned", "Sign the request with the branch secret."); }

}  // namespace

std::optional<std::int64_t> read_timestamp(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::expected<SigningHeaders, Answer> read_signing_headers(const Request& request) {
  const auto device = header_text(request, "x-vorlek-device");
  const auto timestamp = header_text(request, "x-vorlek-timestamp");
  const auto signature = header_text(request, "x-vorlek-signature");
  const auto nonce = header_text(request, "x-vorlek-nonce");
  if (!device || !timestamp || !signature || !nonce) return std::unexpected(unsigned_request());
  const auto stamp = read_timestamp(*timestamp);
  if (!stamp) return std::unexpected(error_response(401, "bad_timestamp", "The timestamp is not a number."));
  return SigningHeaders{std::string(*device), std::string(*nonce), std::string(*signature), *stamp};
}

boost::asio::awaitable<std::expected<CallerDevice, Answer>> check_request(HubServerState& state, Exchange& exchange) {
  auto headers = read_signing_headers(exchange.request);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  if (!co_await exchange.read_body(BODY_LIMIT))
    co_return std::unexpected(error_response(413, "too_large", "The request body is too large."));
  const Request& request = exchange.request;

  auto step = [lookups = state.lookups, till = state.till, device = headers->device] {
    return lookups->look_up(*till, device);
  };
  auto looked_up = co_await state.blocking.run(std::move(step));
  if (!looked_up) co_return std::unexpected(error_response(500, "hub_error", looked_up.error().text));
  if (!*looked_up)
    co_return std::unexpected(error_response(503, looked_up->error().code(), looked_up->error().message()));
  const CallerFacts& found = **looked_up;
  if (!found.secret)
    co_return std::unexpected(
        error_response(503, "no_branch_secret", "This hub has not received the branch secret yet."));

  const lan_auth::SignedRequest signed_request{request.method, request.path(),    request.query(),
                                               request.body,   headers->device,   headers->nonce,
                                               headers->signature, headers->timestamp};
  if (auto verified = lan_auth::verify_request(*found.secret, signed_request, state.now_ms()); !verified)
    co_return std::unexpected(error_response(401, "bad_signature", lan_auth::message(verified.error())));
  if (auto fresh = state.nonces.check(headers->device, headers->nonce, headers->timestamp, state.now_ms()); !fresh)
    co_return std::unexpected(error_response(401, "replayed", lan_auth::message(fresh.error())));
  if (!found.caller || found.caller->is_revoked || found.caller->branch_uuid != found.branch_uuid)
    co_return std::unexpected(error_response(403, "unknown_device", "This device is not a till of this branch."));
  co_return CallerDevice{headers->device};
}

void note_caller(HubServerState& state, const Request& request, const CallerDevice& caller) {
  std::optional<std::string> app_version;
  if (auto version = header_text(request, "x-vorlek-app-version")) app_version.emplace(*version);
  if (state.seen->add(hub_link::SeenCall{caller.device_uuid, request.peer_address, std::move(app_version),
                                         state.now_ms()}))
    state.blocking.post_after(SEEN_WRITE_DELAY, [seen = state.seen] { seen->flush(); });
}

boost::asio::awaitable<std::optional<Answer>> authenticate(HubServerState& state, Exchange& exchange) {
  auto caller = co_await check_request(state, exchange);
  if (!caller) co_return std::move(caller.error());
  note_caller(state, exchange.request, *caller);
  exchange.request.caller = std::move(*caller);
  co_return std::nullopt;
}

}  // namespace server
