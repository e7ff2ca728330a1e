/*
 * Sends one request to the hub and turns the reply into a status and a JSON value. The signature
 * covers the caller's texts, a new nonce and one clock reading, and the same values then travel
 * with the request, so the hub can rebuild the canonical text. The method and client checks come
 * after signing but before the exchange, so a refused call sends nothing. The client's mismatch
 * flag decides which error a failed exchange becomes, which is why one client must not carry two
 * requests at once.
 */
#include "hub_link/sign_request.hpp"

#include <openssl/rand.h>

#include <array>
#include <string>
#include <utility>

#include "hub_link/lan_auth.hpp"
#include "records/bounded_json.hpp"
#include "records/time_util.hpp"

namespace lan_auth {

namespace {

// RFC 9110 token characters.
bool is_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (const char c : method) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> new_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  // The high four bits of byte 6 become the version and the top two bits of byte 8 the variant:
  // 0xab turns into 0x4b, and 0xff into 0xbf. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (const unsigned char b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return text;
}

std::expected<HubAnswer, hub_link::HubLinkError> sign_request(const host::HubClient& client, std::string_view method,
                                                              std::string_view path_and_query, std::string_view body,
                                                              std::chrono::milliseconds time_limit) {
  using hub_link::HubLinkError;
  const auto nonce = new_nonce();
  if (!nonce) return std::unexpected(HubLinkError::unreachable("no random bytes for the request nonce"));
  // Read once, because the signature and the timestamp header must carry the same number for the
  // hub's check to match.
  const std::int64_t timestamp = time_util::now_ms();
  const std::size_t mark = path_and_query.find('?');
  SignedRequest signed_request;
  signed_request.method = method;
  signed_request.path = path_and_query.substr(0, mark);
  // Without a mark, the substr above has kept the whole text as the path. Only the first mark
  // splits: "/a?b=1?c" gives "/a" and "b=1?c".
  signed_request.query = mark == std::string_view::npos ? std::string_view() : path_and_query.substr(mark + 1);
  signed_request.body = body;
  signed_request.device = client.device_uuid;
  signed_request.nonce = *nonce;
  signed_request.timestamp = timestamp;
  const std::string signed_text = signature(signed_request, client.lan_secret);

  if (!is_method_token(method)) return std::unexpected(HubLinkError::unreachable("invalid HTTP method"));
  if (!client.http || !client.mismatched) return std::unexpected(HubLinkError::unreachable("the hub client is not set up"));

  const std::string url = client.base_url + std::string(path_and_query);
  https::Request request;
  request.method = method;
  request.url = url;
  request.headers = {
      {"x-vorlek-device", client.device_uuid},
      {"x-vorlek-timestamp", std::to_string(timestamp)},
      {"x-vorlek-nonce", *nonce},
      {"x-vorlek-signature", signed_text},
      {"x-vorlek-app-version", client.app_version},
      {"content-type", "application/json"},
  };
  if (!body.empty()) request.body = body;
  request.time_limit = time_limit;

  std::string answer;
  https::Handlers handlers;
  handlers.on_body = [&answer](std::string_view chunk) {
    answer.append(chunk);
    return https::Next::Continue;
  };
  // Clears a mismatch left by an earlier request, so that the test after a failure speaks of this
  // exchange only.
  client.mismatched->store(false);
  auto outcome = client.http->exchange(request, handlers);
  if (!outcome) {
    // A refused certificate also surfaces as a failed exchange, so the flag is asked before the
    // general error is chosen.
    if (client.mismatched->load()) return std::unexpected(HubLinkError::certificate_mismatch());
    return std::unexpected(HubLinkError::unreachable(std::move(outcome.error().description)));
  }
  HubAnswer out;
  out.status = outcome->head.status;
  // A body that does not parse is no failure: the status still reaches the caller, with a null
  // body.
  auto parsed = json::parse_value(answer);
  out.body = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  return out;
}

}  // namespace lan_auth
