#pragma once
// The signed-request layer in front of every hub route but the health report. From the head alone, against
// what the hub keeps in memory of its branch (no store step while nothing changed): the signing headers and
// the timestamp, the branch secret, the clock window, the nonce and the signature's form, and that the device
// is a till of this branch. Only then the body (at most 2 MiB), the signature and the replay guard, and last
// the seen record. A request that passes carries its CallerDevice; the first failing check is the answer.
#include "hub/awaitable.hpp"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub/answer.hpp"
#include "hub/request.hpp"
#include "hub/server_state.hpp"

namespace server {

inline constexpr std::size_t BODY_LIMIT = 2'097'152;

struct SigningHeaders {
  std::string device;
  std::string nonce;
  std::string signature;
  std::int64_t timestamp = 0;
};

// 401 "unsigned" when one of the four headers is missing or not plain text, 401 "bad_timestamp" when the
// timestamp is not a signed 64-bit decimal (one sign at most, digits only). Reads the head only.
std::expected<SigningHeaders, Answer> read_signing_headers(const Request& request);

std::optional<std::int64_t> read_timestamp(std::string_view text);

// The checks up to the caller's branch, reading the body through the exchange once the head passes: the
// accepted caller, or the refusal.
boost::asio::awaitable<std::expected<CallerDevice, Answer>> check_request(HubServerState& state, Exchange& exchange);

// Whether the head alone refuses the request, as the layer would, from the facts the hub keeps; false also
// while they are to be read again, the layer then deciding once the request is whole. No store step.
bool refused_by_head(HubServerState& state, const Request& request);

// How long the seen calls gather before the pool writes them: the polls that a publication answers ask
// again at once, and their write then stays out of the way of the tickets' writes.
inline constexpr std::chrono::milliseconds SEEN_WRITE_DELAY{500};

// Queues an accepted caller as seen now, with the connection's address and its app version, and has the
// pool write the queue after SEEN_WRITE_DELAY; the outcome is no part of the answer.
void note_caller(HubServerState& state, const Request& request, const CallerDevice& caller);

// The whole layer: on success sets the request's caller and answers none, else the refusal.
boost::asio::awaitable<std::optional<Answer>> authenticate(HubServerState& state, Exchange& exchange);

}  // namespace server
