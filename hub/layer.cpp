/*
 * Decides whether a request comes from a till of this branch, in an order that leaves the body
 * unread until the head has passed. authenticate() runs check_request(), records the accepted
 * caller and puts it on the request; check_request() judges the head, reads the body, then fetches
 * the facts again before it verifies the signature and the nonce. refused_by_head() gives the
 * head's verdict without waiting, from the kept facts alone. Both go through check_head(), so the
 * early verdict and the full one follow the same rules.
 */
#include "hub/layer.hpp"

#include <utility>

namespace server {

namespace {

// A refusal of the request's signing, which its connection counts.
Answer refused_caller(Answer answer) {
  answer.refused_caller = true;
  return answer;
}

Answer unsigned_request() {
  return refused_caller(error_response(401, "unsigned", "Sign the request with the branch secret."));
}

Answer bad_signature(lan_auth::AuthError error) {
  return refused_caller(error_response(401, "bad_signature", lan_auth::message(error)));
}

Answer unknown_device() {
  return refused_caller(error_response(403, "unknown_device", "This device is not a till of this branch."));
}

// Not marked as a refused caller: what is missing is the hub's, so the connection is not charged
// for it.
Answer no_branch_secret() {
  return error_response(503, "no_branch_secret", "This hub has not received the branch secret yet.");
}

lan_auth::SignedRequest signed_parts(const Request& request, const SigningHeaders& headers) {
  return {request.method, request.path(),    request.query(),   request.body,
          headers.device, headers.nonce,     headers.signature, headers.timestamp};
}

// What the head decides against the facts, in the order of the checks after the body; the device comes before
// the signature, whose value needs the body. None: the head passes.
std::optional<Answer> check_head(const BranchFacts& facts, const Request& request, const SigningHeaders& headers,
                                 std::int64_t now_ms) {
  if (!facts.secret) return no_branch_secret();
  if (auto signing = lan_auth::check_signing(signed_parts(request, headers), now_ms); !signing)
    return bad_signature(signing.error());
  if (!facts.knows(headers.device)) return unknown_device();
  return std::nullopt;
}

// The kept facts, or those read again after a change; the answer when they cannot be had.
boost::asio::awaitable<std::expected<Facts, Answer>> branch_facts(HubServerState& state) {
  // Two levels can fail: the lookup itself, answered 500, and the result it brings, answered 503
  // with that error's own code.
  auto read = co_await state.lookups->facts(state.blocking, state.till);
  if (!read) co_return std::unexpected(error_response(500, "hub_error", read.error().text));
  if (!*read) co_return std::unexpected(error_response(503, read->error().code(), read->error().message()));
  co_return std::move(**read);
}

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
    // Tested before multiplying, so that the sum cannot wrap: after 1844674407370955161 a digit 5
    // still fits UINT64_MAX, while a 6 makes the right side 1844674407370955160 and is refused.
    if (magnitude > (UINT64_MAX - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The negative range reaches one further: 9223372036854775808 is read with a minus sign and
  // refused without one.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  // Negated while unsigned, since the magnitude of INT64_MIN has no positive int64_t: 0 - 5 wraps
  // to 2^64 - 5, which converts to -5.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::expected<SigningHeaders, Answer> read_signing_headers(const Request& request) {
  const auto device = header_text(request, "x-vorlek-device");
  const auto timestamp = header_text(request, "x-vorlek-timestamp");
  const auto signature = header_text(request, "x-vorlek-signature");
  const auto nonce = header_text(request, "x-vorlek-nonce");
  if (!device || !timestamp || !signature || !nonce) return std::unexpected(unsigned_request());
  const auto stamp = read_timestamp(*timestamp);
  if (!stamp)
    return std::unexpected(refused_caller(error_response(401, "bad_timestamp", "The timestamp is not a number.")));
  return SigningHeaders{std::string(*device), std::string(*nonce), std::string(*signature), *stamp};
}

bool refused_by_head(HubServerState& state, const Request& request) {
  const auto headers = read_signing_headers(request);
  if (!headers) return true;
  const auto facts = state.lookups->kept(*state.till);
  // The opened till's refusal is the layer's answer too, at once.
  if (!facts) return true;
  return *facts && check_head(**facts, request, *headers, state.now_ms()).has_value();
}

boost::asio::awaitable<std::expected<CallerDevice, Answer>> check_request(HubServerState& state, Exchange& exchange) {
  auto headers = read_signing_headers(exchange.request);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  auto facts = co_await branch_facts(state);
  if (!facts) co_return std::unexpected(std::move(facts.error()));
  if (auto refused = check_head(**facts, exchange.request, *headers, state.now_ms()))
    co_return std::unexpected(std::move(*refused));
  // One false stands for two failures, no room for the body or a body past the limit;
  // lacked_room() tells which.
  if (!co_await exchange.read_body(BODY_LIMIT))
    co_return std::unexpected(exchange.lacked_room() ? no_room_response()
                                                     : error_response(413, "too_large", "The request body is too large."));

  // What changed while the body came counts.
  facts = co_await branch_facts(state);
  if (!facts) co_return std::unexpected(std::move(facts.error()));
  // Refers into facts, which therefore must not be assigned again below.
  const BranchFacts& known = **facts;
  if (!known.secret) co_return std::unexpected(no_branch_secret());
  // The clock is read anew, since the body may have taken long to arrive after the head was
  // checked.
  if (auto verified = lan_auth::verify_request(*known.secret, signed_parts(exchange.request, *headers), state.now_ms());
      !verified)
    co_return std::unexpected(bad_signature(verified.error()));
  // Comes after the signature, so that the nonce guard sees only requests that proved the branch
  // secret; one with a wrong signature never reaches it.
  if (auto fresh = state.nonces.check(headers->device, headers->nonce, headers->timestamp, state.now_ms()); !fresh)
    co_return std::unexpected(refused_caller(error_response(401, "replayed", lan_auth::message(fresh.error()))));
  if (!known.knows(headers->device)) co_return std::unexpected(unknown_device());
  co_return CallerDevice{headers->device};
}

void note_caller(HubServerState& state, const Request& request, const CallerDevice& caller) {
  std::optional<std::string> app_version;
  if (auto version = header_text(request, "x-vorlek-app-version")) app_version.emplace(*version);
  // The flush is posted only when add() returns true. Its handler holds its own copy of seen, and
  // so needs nothing of state when it runs.
  if (state.seen->add(hub_link::SeenCall{caller.device_uuid, request.peer_address, std::move(app_version),
                                         state.now_ms()}))
    state.blocking.post_after(SEEN_WRITE_DELAY, [seen = state.seen] { seen->flush(); });
}

boost::asio::awaitable<std::optional<Answer>> authenticate(HubServerState& state, Exchange& exchange) {
  auto caller = co_await check_request(state, exchange);
  if (!caller) co_return std::move(caller.error());
  // Must come before the move below, which takes away the caller that is read here.
  note_caller(state, exchange.request, *caller);
  exchange.request.caller = std::move(*caller);
  // An optional hook, called last, once the request already carries its caller.
  if (exchange.caller_accepted) exchange.caller_accepted();
  co_return std::nullopt;
}

}  // namespace server
