/*
 * Sends Requests over HTTPS and turns what comes back into typed answers or ApiErrors. send_text
 * is the centre: execute runs the exchange, an AnswerBody gathers the chunks, and the status then
 * decides between a TextAnswer and map_refusal, which reads the body through read_error_body. An
 * exchange that fails goes through transport_error instead. Route and query values must have
 * passed path_segment or query_component before they reach execute, which only joins the strings.
 */
#include "sync/api_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "records/change_values.hpp"
#include "records/utf8_text.hpp"
#include "sync/answer_body.hpp"
#include "sync/https.hpp"

namespace api {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void percent_encode(std::string& out, char c) {
  // A byte above 127 may be a negative char, which would index outside HEX; as unsigned char, 0xE9
  // gives "%E9".
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += HEX[b >> 4];
  out += HEX[b & 0x0F];
}

// Tab and visible ASCII only; anything else makes a server header unreadable.
bool is_visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  std::uint64_t n = 0;
  // A number beyond 64 bits comes back as an error in ec and so gives none instead of wrapping.
  // Leading zeros are accepted: "007" is 7.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// JSON null leaves out untouched, so map_refusal sees a null member and an absent one alike.
std::expected<void, json::Error> read_optional_text(json::Reader& reader, std::optional<std::string>& out) {
  auto null = reader.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) return {};
  std::string text;
  if (auto ok = reader.read_string(text, "a string"); !ok) return ok;
  out = std::move(text);
  return {};
}

std::expected<void, json::Error> read_field_errors(json::Reader& reader,
                                                   std::optional<std::map<std::string, std::vector<std::string>>>& out) {
  auto null = reader.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  if (*null) return {};
  // Filled apart and moved into out only once the whole map has been read, so a failure halfway
  // leaves out as it was.
  std::map<std::string, std::vector<std::string>> errors;
  if (auto ok = reader.begin_object("a map"); !ok) return ok;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::vector<std::string> problems;
    if (auto ok = reader.begin_array("a sequence"); !ok) return ok;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto ok = reader.read_string(problems.emplace_back(), "a string"); !ok) return ok;
    }
    // A field named twice keeps its last list.
    errors[std::move(**key)] = std::move(problems);
  }
  out = std::move(errors);
  return {};
}

// Each version as three numbers: trimmed, leading "v"s dropped, split at ".", "-" and "+", the first
// three pieces read as unsigned decimals (anything else 0), padded with zeros.
std::array<std::uint64_t, 3> version_numbers(std::string_view text) {
  text = utf8::trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::array<std::uint64_t, 3> numbers{};
  for (auto& number : numbers) {
    const std::size_t end = text.find_first_of(".-+");
    // "v2.10-rc1" gives 2, 10, 0, as "rc1" is not all digits. "1.2" gives 1, 2 and the zero that
    // the array started with.
    number = read_unsigned_decimal(text.substr(0, end)).value_or(0);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return numbers;
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. "/" is escaped too,
// which keeps a value within one segment: "a/b c" becomes "a%2Fb%20c".
std::string path_segment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += c;
    else
      percent_encode(out, c);
  }
  return out;
}

// A literal "+" has to be escaped because a bare one stands for a space: "a b+c" becomes
// "a+b%2Bc".
std::string query_component(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      percent_encode(out, c);
  }
  return out;
}

std::expected<ApiClient, ApiError> ApiClient::make(std::string_view base_url, std::string_view user_agent) {
  return make(base_url, user_agent, https::Limits{});
}

std::expected<ApiClient, ApiError> ApiClient::make(std::string_view base_url, std::string_view user_agent,
                                                   const https::Limits& limits) {
  auto http = https::Client::make(user_agent, limits);
  if (!http) return std::unexpected(transport_error(http.error()));
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  ApiClient client;
  // Each route brings its own leading "/", so a slash left here would be doubled in the URL.
  client.base_url_ = std::string(base_url);
  client.http_ = std::move(*http);
  return client;
}

// Works only on an rvalue, so a named client needs std::move and the caller goes on with the
// result. The argument must not view the token already held, which is freed before the copy is
// made.
ApiClient ApiClient::with_token(std::string_view token) && {
  // Dropping the old token frees its buffer through the wiping allocator. The new one is kept off the
  // short-string buffer inside the object, which no allocator wipes and which moves would copy.
  token_.reset();
  secure::String copy;
  copy.reserve(std::max<std::size_t>(token.size(), 2 * sizeof(secure::String)));
  copy.append(token);
  token_ = std::move(copy);
  return std::move(*this);
}

std::expected<https::Outcome, ApiError> execute(const ApiClient& client, const Request& request,
                                                const https::Handlers& handlers) {
  const std::string url = client.base_url() + request.route + request.query;
  https::Request r;
  r.method = method_name(request.method);
  r.url = url;
  r.headers.emplace_back("Accept", "application/json");
  if (request.json_body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = *request.json_body;
  }
  if (client.token()) r.bearer_token = std::string_view(client.token()->data(), client.token()->size());
  auto outcome = client.http()->exchange(r, handlers);
  // Only a failed exchange is an error here. A refusal such as 404 is returned as an outcome, so
  // the caller must check the status.
  if (!outcome) return std::unexpected(transport_error(outcome.error()));
  return std::move(*outcome);
}

ServerHeaders read_server_headers(const https::Head& head) {
  // A header with other bytes counts as missing, so one bad header spoils neither the others nor
  // the answer.
  const auto readable = [&](std::string_view name) -> std::optional<std::string_view> {
    auto value = head.header(name);
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    return value;
  };
  ServerHeaders headers;
  // Trimmed here because read_signed_decimal accepts no spaces; the version below stays as sent,
  // since compare_versions trims it.
  if (auto seq = readable("X-Pos-Latest-Seq")) headers.latest_seq = read_signed_decimal(trim_ascii(*seq));
  if (auto version = readable("X-Pos-Min-App-Version")) headers.min_app_version = std::string(*version);
  if (auto time = readable("X-Pos-Server-Time"))
    headers.server_time_ms = repo::changes::json_timestamp_ms(nlohmann::json(std::string(*time)));
  return headers;
}

ApiError transport_error(const https::Failure& failure) {
  switch (failure.kind) {
    case https::Failure::Kind::Timeout: return ApiError{api_error::Timeout{}};
    case https::Failure::Kind::Decode: return ApiError{api_error::DecodeFailed{failure.description}};
    case https::Failure::Kind::Network:
    case https::Failure::Kind::Stopped: break;
  }
  return ApiError{api_error::Network{failure.description}};
}

std::expected<TextAnswer, ApiError> send_text(const ApiClient& client, const Request& request) {
  AnswerBody raw;
  https::Handlers handlers;
  handlers.on_head = [&raw](const https::Head& head) {
    raw.expect(head.content_length());
    return https::Next::Continue;
  };
  // Chunks are gathered whatever the status, because map_refusal needs the body of a refusal.
  handlers.on_body = [&raw](std::string_view chunk) {
    raw.append(chunk);
    return https::Next::Continue;
  };
  auto outcome = execute(client, request, handlers);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  const https::Head& head = outcome->head;
  ServerHeaders headers = read_server_headers(head);
  const auto retry_after = read_retry_after(head.header("Retry-After"));
  secure::String body = raw.take_text();
  if (head.status < 200 || head.status > 299) return std::unexpected(map_refusal(head.status, body, retry_after));
  // Lets an answer without content pass the JSON readers: send_without_body accepts "null" like
  // any other value.
  if (utf8::trim(body).empty()) body = "null";
  return TextAnswer{std::move(body), std::move(headers)};
}

std::expected<ServerHeaders, ApiError> send_without_body(const ApiClient& client, const Request& request) {
  auto text = send_text(client, request);
  if (!text) return std::unexpected(std::move(text.error()));
  json::Reader reader(text->body);
  auto ok = reader.skip_value();
  if (ok) ok = reader.finish();
  if (!ok) return std::unexpected(ApiError{api_error::DecodeFailed{std::move(ok.error().message)}});
  return std::move(text->headers);
}

std::optional<ErrorBody> read_error_body(std::string_view text) {
  json::Reader reader(text);
  auto kind = reader.peek();
  if (!kind || *kind != json::Kind::Object) return std::nullopt;
  // The order matters: the callback gets a field's index in this table, so the cases of the switch
  // must follow it.
  static constexpr json::Field fields[] = {{"error_code"}, {"error"}, {"message"}, {"errors"}, {"holder"}};
  ErrorBody body;
  auto ok = json::read_record(reader, "ErrorBody", fields, [&](std::size_t i) -> std::expected<void, json::Error> {
    switch (i) {
      case 0: return read_optional_text(reader, body.error_code);
      case 1: return read_optional_text(reader, body.error);
      case 2: return read_optional_text(reader, body.message);
      case 3: return read_field_errors(reader, body.errors);
      default: return read_optional_text(reader, body.holder);
    }
  });
  if (ok) ok = reader.finish();
  // One member of the wrong type discards the whole body, and map_refusal then goes by the status
  // alone.
  if (!ok) return std::nullopt;
  return body;
}

std::optional<std::int64_t> read_signed_decimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  // Drops one sign only, so "+-5" leaves "-5", which the digit check refuses.
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  const auto magnitude = read_unsigned_decimal(text);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t max = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    // The lowest value has a magnitude one above the largest positive one, so it cannot be made by
    // negating a signed number and is returned directly.
    if (*magnitude > max + 1) return std::nullopt;
    return *magnitude == max + 1 ? INT64_MIN : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// Accepts a count of seconds, with "+120" read as 120. The date form of the header and a negative
// count give none.
std::optional<std::uint64_t> read_retry_after(std::optional<std::string_view> value) {
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  std::string_view text = trim_ascii(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  return read_unsigned_decimal(text);
}

ApiError map_refusal(std::uint16_t status, std::string_view body, std::optional<std::uint64_t> retry_after_seconds) {
  using namespace api_error;
  const ErrorBody refusal = read_error_body(body).value_or(ErrorBody{});
  // error_code wins over error when both are sent.
  const std::optional<std::string>& code = refusal.error_code ? refusal.error_code : refusal.error;
  const std::string message = refusal.message.value_or("");

  // These three codes win over the status: "device_revoked" sent with 401 gives DeviceRevoked, not
  // Unauthenticated. A missing code matches none of them.
  if (code == "wipe_required") return {WipeRequired{}};
  if (code == "device_revoked") return {DeviceRevoked{}};
  if (code == "resync_required") return {ResyncRequired{}};
  switch (status) {
    case 401: return {Unauthenticated{}};
    case 404: return {NotFound{message}};
    case 409:
      if (code) return {Conflict{*code, redact_digits(message), refusal.holder}};
      return {UnexpectedResponse{status, redact_digits(body)}};
    case 410: return {ResyncRequired{}};
    case 422: return {ValidationFailed{message, refusal.errors.value_or(decltype(refusal.errors)::value_type{})}};
    case 429: return {RateLimited{retry_after_seconds}};
    default: break;
  }
  if (status >= 500 && status <= 599) return {ServerError{status}};
  return {UnexpectedResponse{status, redact_digits(body)}};
}

std::string redact_digits(std::string_view text) {
  constexpr std::size_t LIMIT = 300;
  std::string out;
  std::size_t run = 0;  // digits gathered, kept in text just before `at`
  std::size_t at = 0;
  // Must run while at still stands just behind the run, before the next character is consumed.
  // "1234567890" becomes "*******890", while a run of up to 8 digits is copied as it is.
  const auto flush = [&] {
    const std::string_view digits = text.substr(at - run, run);
    if (run <= 8) {
      out += digits;
    } else {
      out.append(run - 3, '*');
      out += digits.substr(run - 3);
    }
    run = 0;
  };
  // Counts characters read, not bytes, so the limit never cuts a multi-byte character in two.
  for (std::size_t characters = 0; at < text.size() && characters < LIMIT; ++characters) {
    if (is_digit(text[at])) {
      ++run;
      ++at;
      continue;
    }
    if (run > 0) flush();
    const utf8::Decoded d = utf8::decode(text.substr(at));
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out += text.substr(at, d.length);
      at += d.length;
    }
  }
  // A text that ends in digits, or reaches the limit inside a run, has no later character to
  // trigger the flush.
  if (run > 0) flush();
  return out;
}

// Compares number by number, so 1.9.0 is lower than 1.10.0. "1.4.0-beta" and "1.4.0" count as
// equal, which gives false both ways round.
bool compare_versions(std::string_view a, std::string_view b) { return version_numbers(a) < version_numbers(b); }

}  // namespace api
