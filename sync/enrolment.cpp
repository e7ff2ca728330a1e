#include "sync/enrolment.hpp"

#include <utility>

#include "records/change_values.hpp"
#include "records/utf8_text.hpp"
#include "sync/answer_body.hpp"
#include "sync/https.hpp"

namespace api {
namespace {

constexpr std::size_t OS_VERSION_CHARACTERS = 60;

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Token answers are read without quoting any text in messages, so no token reaches an error.
std::expected<DeviceToken, ApiError> decode_token(std::string_view body) {
  return decode<DeviceToken>(is_blank(body) ? std::string_view("null") : body, ObjectOnly<DeviceToken>::read_text,
                             json::QuoteTexts::No);
}

struct PlainAnswer {
  std::uint16_t status = 0;
  secure::String body;  // invalid UTF-8 replaced
};

// Sends a JSON POST with "Accept" but without the client's token, and reads the whole answer; the
// server headers are not looked at.
std::expected<PlainAnswer, ApiError> post_without_token(const ApiClient& client, std::string_view route,
                                                        std::string_view body) {
  const std::string url = client.base_url() + std::string(route);
  https::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = body;
  AnswerBody raw;
  https::Handlers handlers;
  handlers.on_head = [&raw](const https::Head& head) {
    raw.expect(head.content_length());
    return https::Next::Continue;
  };
  handlers.on_body = [&raw](std::string_view chunk) {
    raw.append(chunk);
    return https::Next::Continue;
  };
  auto outcome = client.http()->exchange(request, handlers);
  if (!outcome) return std::unexpected(transport_error(outcome.error()));
  return PlainAnswer{outcome->head.status, raw.take_text()};
}

}  // namespace

json::Result DateTimeMs::read_text(json::Reader& reader, std::int64_t& out) {
  std::string text;
  if (auto ok = reader.read_string(text, wanted); !ok) return ok;
  const auto ms = repo::changes::json_timestamp_ms(json::Value(text));
  if (!ms) return std::unexpected(reader.error("invalid value: string, expected " + std::string(wanted)));
  out = *ms;
  return {};
}

std::string enrolment_request_body(const EnrolmentRequest& request) {
  if (!request.os_version) return json::to_text(request);
  EnrolmentRequest sent = request;
  sent.os_version = utf8::first_characters(*request.os_version, OS_VERSION_CHARACTERS);
  return json::to_text(sent);
}

std::expected<EnrolmentStart, ApiError> read_enrolment_start(std::string_view body) {
  return decode<EnrolmentStart>(body, ObjectOnly<EnrolmentStart>::read_text);
}

std::expected<DeviceToken, ApiError> read_device_token(std::string_view body) { return decode_token(body); }

std::expected<EnrolmentPoll, ApiError> poll_outcome(std::uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    auto token = decode_token(body);
    if (!token) return std::unexpected(std::move(token.error()));
    return EnrolmentPoll{EnrolmentPoll::Token{std::move(*token)}};
  }
  // Nothing else but 400 carries a poll state, and only `error` names it.
  if (status != 400) return std::unexpected(map_refusal(status, body, std::nullopt));
  const auto refusal = read_error_body(body);
  if (refusal && refusal->error) {
    const std::string& code = *refusal->error;
    if (code == "authorization_pending") return EnrolmentPoll{EnrolmentPoll::Pending{}};
    if (code == "slow_down") return EnrolmentPoll{EnrolmentPoll::SlowDown{}};
    if (code == "access_denied") return EnrolmentPoll{EnrolmentPoll::Denied{}};
    if (code == "expired_token") return EnrolmentPoll{EnrolmentPoll::Expired{}};
  }
  return std::unexpected(ApiError{api_error::UnexpectedResponse{400, redact_digits(body)}});
}

std::expected<EnrolmentStart, ApiError> begin_enrolment(const ApiClient& client, const EnrolmentRequest& request) {
  auto text = send_text(client, Request{Method::Post, "/pos/enrolments", "", enrolment_request_body(request)});
  if (!text) return std::unexpected(std::move(text.error()));
  return read_enrolment_start(text->body);
}

std::expected<EnrolmentPoll, ApiError> poll_enrolment(const ApiClient& client, std::string_view device_code) {
  std::string body = "{\"device_code\":";
  json::write_string(body, device_code);
  body += '}';
  auto answer = post_without_token(client, "/pos/enrolments/token", body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return poll_outcome(answer->status, answer->body);
}

std::expected<Answer<DeviceToken>, ApiError> refresh_token(const ApiClient& client) {
  auto text = send_text(client, Request{Method::Post, "/pos/device/token/refresh", "", std::nullopt});
  if (!text) return std::unexpected(std::move(text.error()));
  auto token = decode_token(text->body);
  if (!token) return std::unexpected(std::move(token.error()));
  return Answer<DeviceToken>{std::move(*token), std::move(text->headers)};
}

}  // namespace api
