/*
 * Turns a batch of mutations into one JSON POST, and the answer into a list of verdicts with the
 * response headers. push_mutations drives the round trip through push_request and mutations_body;
 * a failed send goes back to its caller as an error. Two separate helpers serve code around that
 * call: one writes the timestamp an envelope carries, the other judges whether a refusal is only
 * about a record still to come.
 */
#include "sync/mutation_push.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

#include "sync/table_reader.hpp"

namespace api {

std::string mutations_body(std::span<const MutationEnvelope> batch) {
  // Values hold their objects as maps sorted by name, so the tree comes out sorted at every depth.
  json::Value mutations = json::Value::array();
  for (const auto& envelope : batch) mutations.push_back(json::to_value(envelope));
  json::Value body = json::Value::object();
  body["mutations"] = std::move(mutations);
  // Bytes that are not valid UTF-8 become the replacement character; the strict handler would
  // throw and the batch would go unsent.
  return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Request push_request(std::span<const MutationEnvelope> batch) {
  return Request{Method::Post, "/pos/mutations", "", mutations_body(batch)};
}

std::expected<Answer<std::vector<MutationResult>>, ApiError> push_mutations(const ApiClient& client,
                                                                           std::span<const MutationEnvelope> batch) {
  auto answer = send<ResultsWrapper>(client, push_request(batch), by_table);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Answer<std::vector<MutationResult>>{std::move(answer->record.results), std::move(answer->headers)};
}

namespace {

// Rounds toward minus infinity where plain division rounds toward zero: -1 ms over 1000 gives -1,
// not 0, so instants before 1970 fall in the right second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Four digits for the years 0 to 9999; otherwise the sign and at least four digits.
std::string year_text(std::int64_t year) {
  std::array<char, 32> buf{};
  if (year >= 0 && year <= 9999)
    std::snprintf(buf.data(), buf.size(), "%04lld", static_cast<long long>(year));
  else
    std::snprintf(buf.data(), buf.size(), "%+05lld", static_cast<long long>(year));
  return buf.data();
}

}  // namespace

std::string client_time_text(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(floor_div(ms, 1000));
  // Follow a change of the computer's zone without a restart.
  tzset();
  std::tm local{};
  // An instant the C library cannot break down is written as the epoch instead.
  if (localtime_r(&seconds, &local) == nullptr) {
    seconds = 0;
    if (localtime_r(&seconds, &local) == nullptr) local = std::tm{};
  }
  const long offset = local.tm_gmtoff;
  // The offset's size to the nearest minute, half a minute up.
  const long offset_minutes = ((offset < 0 ? -offset : offset) + 30) / 60;
  // An offset of -20 seconds rounds to 0 minutes and gets a plus, so -00:00 is never written;
  // -12600 seconds gives 12630 / 60 = 210 minutes, hence -03:30.
  const char sign = offset < 0 && offset_minutes > 0 ? '-' : '+';

  std::array<char, 64> rest{};
  std::snprintf(rest.data(), rest.size(), "-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, sign, offset_minutes / 60, offset_minutes % 60);
  return year_text(static_cast<std::int64_t>(local.tm_year) + 1900) + rest.data();
}

// Four codes are enough by themselves. validation_failed counts only when one of four named fields
// holds an array with a string containing the phrase below, in any mix of ASCII capitals.
bool rejection_waits_for_dependency(std::string_view code, const std::optional<json::Value>& errors) {
  for (std::string_view missing : {"sale_not_found", "shift_not_found", "ticket_not_found", "customer_not_found"})
    if (code == missing) return true;
  if (code != "validation_failed" || !errors || !errors->is_object()) return false;
  for (const char* name : {"pos_shift_uuid", "shift_uuid", "sale_uuid", "customer_uuid"}) {
    const auto member = errors->find(name);
    if (member == errors->end() || !member->is_array()) continue;
    for (const auto& element : *member) {
      if (!element.is_string()) continue;
      std::string text = element.get<std::string>();
      for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (text.find("not on the server") != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace api
