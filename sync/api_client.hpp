#pragma once
// The back-office client: one device's HTTPS JSON client. Each call builds a Request and runs it
// through one of the sending shapes below; the client keeps no state between calls, never retries and
// never waits.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json_reader.hpp"
#include "records/secure.hpp"
#include "sync/api_error.hpp"

namespace https {
class Client;
struct Limits;
struct Head;
struct Handlers;
struct Outcome;
struct Failure;
}  // namespace https

namespace api {

// Server facts read from the headers of a successful answer.
struct ServerHeaders {
  std::optional<std::int64_t> latest_seq;          // "X-Pos-Latest-Seq"
  std::optional<std::string> min_app_version;      // "X-Pos-Min-App-Version", as sent
  std::optional<std::int64_t> server_time_ms;      // "X-Pos-Server-Time", ms since 1970 UTC
  bool operator==(const ServerHeaders&) const = default;
};

enum class Method { Get, Post, Put, Patch, Delete };

struct Request {
  Method method = Method::Get;
  std::string route;                     // begins with "/", values already encoded by path_segment
  std::string query;                     // "" or "?a=1&b=2", values encoded by query_component
  std::optional<std::string> json_body;  // sent as "application/json"
};

// A value placed in a route: every byte but ASCII letters, digits and "-._~" percent-encoded.
std::string path_segment(std::string_view value);
// A value placed in a query, form-encoded: space as "+", "*-._" kept, everything else ("~" too)
// percent-encoded.
std::string query_component(std::string_view value);

class ApiClient {
 public:
  // `new` of the client: no token; refuses a user agent that a header cannot carry.
  static std::expected<ApiClient, ApiError> make(std::string_view base_url, std::string_view user_agent);
  // As make, with other time limits (tests).
  static std::expected<ApiClient, ApiError> make(std::string_view base_url, std::string_view user_agent,
                                                 const https::Limits& limits);

  // Takes the client and gives it a copy of the token; the previous token is wiped.
  ApiClient with_token(std::string_view token) &&;

  const std::string& base_url() const { return base_url_; }
  bool has_token() const { return token_.has_value(); }
  const std::optional<secure::String>& token() const { return token_; }
  const std::shared_ptr<https::Client>& http() const { return http_; }

 private:
  std::string base_url_;  // without trailing "/"
  std::optional<secure::String> token_;
  std::shared_ptr<https::Client> http_;
};

// Sends the request with "Accept", the bearer token when the client holds one and the JSON body, and
// hands the answer's head and body to the handlers. A token that a header cannot carry sends nothing.
std::expected<https::Outcome, ApiError> execute(const ApiClient& client, const Request& request,
                                                const https::Handlers& handlers);

// The server facts of an answer's headers; an absent or unreadable header gives none.
ServerHeaders read_server_headers(const https::Head& head);

// Timeout, DecodeFailed (the body could not be unpacked) or Network with the client's description.
ApiError transport_error(const https::Failure& failure);

// The body text of a successful answer ("null" when it was empty or white space) with its server
// headers, or the error of the transport or of the refusal mapping. The body is gathered and kept in
// wiping buffers only, as it may carry a token or the branch's LAN secret.
struct TextAnswer {
  secure::String body;
  ServerHeaders headers;
};
std::expected<TextAnswer, ApiError> send_text(const ApiClient& client, const Request& request);

template <class T>
struct Answer {
  T record;
  ServerHeaders headers;
};

// Reads the call's record from a whole body: `read(reader, record)` then nothing but white space.
// A failure is DecodeFailed with the reader's message.
// Records that carry secrets pass QuoteTexts::No, so no text of theirs reaches an error.
template <class T, class Read>
std::expected<T, ApiError> decode(std::string_view body, Read&& read, json::QuoteTexts quote = json::QuoteTexts::Yes) {
  json::Reader reader(body, quote);
  T record{};
  std::expected<void, json::Error> ok = read(reader, record);
  if (ok) ok = reader.finish();
  if (!ok) return std::unexpected(ApiError{api_error::DecodeFailed{std::move(ok.error().message)}});
  return record;
}

// The sending shape of every call that answers a record.
template <class T, class Read>
std::expected<Answer<T>, ApiError> send(const ApiClient& client, const Request& request, Read&& read,
                                        json::QuoteTexts quote = json::QuoteTexts::Yes) {
  auto text = send_text(client, request);
  if (!text) return std::unexpected(std::move(text.error()));
  auto record = decode<T>(text->body, std::forward<Read>(read), quote);
  if (!record) return std::unexpected(std::move(record.error()));
  return Answer<T>{std::move(*record), std::move(text->headers)};
}

// Any JSON body, or none, is success; a body that is not JSON is DecodeFailed.
std::expected<ServerHeaders, ApiError> send_without_body(const ApiClient& client, const Request& request);

// Reads {"data": ...} ("struct DataWrapper"): `read(reader, record)` reads the wrapped value.
template <class T, class Read>
std::expected<void, json::Error> read_data_wrapper(json::Reader& reader, T& record, Read&& read) {
  static constexpr json::Field fields[] = {{"data", true}};
  return json::read_record(reader, "DataWrapper", fields, [&](std::size_t) { return read(reader, record); });
}

// The refusal body; every member optional.
struct ErrorBody {
  std::optional<std::string> error_code;
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::optional<std::map<std::string, std::vector<std::string>>> errors;
  std::optional<std::string> holder;
};
// None when the text is not a readable refusal body.
std::optional<ErrorBody> read_error_body(std::string_view text);

// An optional "+" or "-", then one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> read_signed_decimal(std::string_view text);

std::optional<std::uint64_t> read_retry_after(std::optional<std::string_view> value);
ApiError map_refusal(std::uint16_t status, std::string_view body, std::optional<std::uint64_t> retry_after_seconds);
std::string redact_digits(std::string_view text);

// True when version a is lower than version b (trimmed, leading "v"s dropped, padded to three numbers).
bool compare_versions(std::string_view a, std::string_view b);

}  // namespace api
