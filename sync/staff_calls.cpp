/*
 * Builds the requests for the PIN check and the shared bills, and hands them to the client's send
 * functions, mostly with the reader that parses the answer. The PIN body is written by hand into a
 * buffer reserved beforehand and wiped afterwards, whereas the hold body goes through its JSON
 * table.
 */
#include "sync/staff_calls.hpp"

#include <string>
#include <utility>

#include "records/secure.hpp"

namespace api {
namespace {

struct HoldBody {
  std::vector<std::string> line_uuids;
  std::int64_t total_cents = 0;
  std::optional<std::string> user_uuid;
};

}  // namespace
}  // namespace api

// Members in byte order of their names, as every body of the client.
template <>
struct json::Table<api::HoldBody> {
  using R = api::HoldBody;
  static constexpr std::string_view name = "struct HoldBody";
  static constexpr auto fields = std::tuple{
      json::field("line_uuids", &R::line_uuids),
      json::field("total_cents", &R::total_cents),
      json::field("user_uuid", &R::user_uuid),
  };
};

namespace api {
namespace {

std::string tab_route(std::string_view tab_uuid) { return "/pos/tabs/" + path_segment(tab_uuid); }

// Placing and releasing a hold share this route and differ only in the method.
std::string hold_route(std::string_view tab_uuid) { return tab_route(tab_uuid) + "/payment-hold"; }

// Wipes the request's body, spare capacity included, however the call ends.
class BodyWiper {
 public:
  // Keeps only a reference, so the request must outlive the wiper.
  explicit BodyWiper(Request& request) : request_(request) {}
  BodyWiper(const BodyWiper&) = delete;
  BodyWiper& operator=(const BodyWiper&) = delete;
  ~BodyWiper() {
    if (request_.json_body) secure::wipe(*request_.json_body);
  }

 private:
  Request& request_;
};

}  // namespace

std::expected<Answer<StaffPinCheck>, ApiError> check_staff_pin(const ApiClient& client, std::string_view staff_uuid,
                                                                std::string_view pin) {
  // The empty string makes the optional body present, which the dereference below relies on.
  Request request{Method::Post, "/pos/staff/pin-check", {}, std::string{}};
  // Declared after the request, so it is destroyed first, while the body still exists, and before
  // the PIN is written, so an exception is covered too.
  BodyWiper wiper(request);
  // Room for the longest escaping up front, so the buffer holding the PIN never moves.
  std::string& body = *request.json_body;
  body.reserve(32 + 6 * (pin.size() + staff_uuid.size()));
  body += "{\"pin\":";
  json::write_string(body, pin);
  body += ",\"staff_uuid\":";
  json::write_string(body, staff_uuid);
  body += '}';
  return send<StaffPinCheck>(client, request, read_staff_pin_check);
}

std::expected<Answer<std::vector<json::Value>>, ApiError> open_tabs(const ApiClient& client) {
  return send<std::vector<json::Value>>(client, Request{Method::Get, "/pos/tabs/open", {}, {}}, read_open_tabs);
}

std::expected<Answer<json::Value>, ApiError> server_tab(const ApiClient& client, std::string_view tab_uuid) {
  return send<json::Value>(client, Request{Method::Get, tab_route(tab_uuid), {}, {}}, read_server_tab);
}

std::expected<Answer<TabPaymentHold>, ApiError> hold_tab_for_payment(const ApiClient& client,
                                                                     std::string_view tab_uuid,
                                                                     std::span<const std::string> line_uuids,
                                                                     std::int64_t total_cents,
                                                                     std::optional<std::string_view> user_uuid) {
  HoldBody body{{line_uuids.begin(), line_uuids.end()}, total_cents, {}};
  // Without a user the field stays unset; an empty user_uuid still counts as given.
  if (user_uuid) body.user_uuid.emplace(*user_uuid);
  return send<TabPaymentHold>(client, Request{Method::Post, hold_route(tab_uuid), {}, json::to_text(body)},
                              read_tab_payment_hold);
}

std::expected<void, ApiError> release_tab_hold(const ApiClient& client, std::string_view tab_uuid) {
  auto answer = send_without_body(client, Request{Method::Delete, hold_route(tab_uuid), {}, {}});
  // Only a failure is passed on; whatever a successful answer holds is dropped.
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace api
