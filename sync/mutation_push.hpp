#pragma once
// The wire side of the outbox: one batch of mutations posted to the back office and its verdict on each.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record_json.hpp"
#include "sync/api_client.hpp"

namespace api {

// One mutation as sent; the caller fills it from the outbox entry and nothing here checks it.
struct MutationEnvelope {
  std::string uuid;
  std::int64_t device_seq = 0;
  std::string type;  // "sale.recorded", "tab.opened", ...
  std::string actor_user_uuid;
  std::string client_created_at;             // as client_time_text writes it
  std::optional<std::int64_t> catalogue_seq;  // sent as null when none
  json::Value payload;

  bool operator==(const MutationEnvelope&) const = default;
};

// The back office's verdict on one mutation. Only "applied" and "rejected" have a meaning to the caller.
struct MutationResult {
  std::string uuid;
  std::string status;
  bool duplicate = false;
  std::optional<json::Value> result;
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  std::optional<json::Value> errors;
  std::vector<std::string> warnings;

  bool operator==(const MutationResult&) const = default;
};

struct ResultsWrapper {
  std::vector<MutationResult> results;

  bool operator==(const ResultsWrapper&) const = default;
};

// {"mutations":[...]}: compact, the members of every object (payloads included) in byte order of their
// names.
std::string mutations_body(std::span<const MutationEnvelope> batch);
Request push_request(std::span<const MutationEnvelope> batch);

// The verdicts in the answer's order.
std::expected<Answer<std::vector<MutationResult>>, ApiError> push_mutations(const ApiClient& client,
                                                                           std::span<const MutationEnvelope> batch);

// The computer's local time at that instant, whole seconds, with its offset: 2023-11-15T01:13:20+03:00.
std::string client_time_text(std::int64_t ms);

// Whether a refusal only says that a record the mutation needs has not reached the back office yet.
bool rejection_waits_for_dependency(std::string_view code, const std::optional<json::Value>& errors);

}  // namespace api

template <>
struct json::Table<api::MutationEnvelope> {
  static constexpr std::string_view name = "struct MutationEnvelope";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &api::MutationEnvelope::uuid),
      json::field("device_seq", &api::MutationEnvelope::device_seq),
      json::field("type", &api::MutationEnvelope::type),
      json::field("actor_user_uuid", &api::MutationEnvelope::actor_user_uuid),
      json::field("client_created_at", &api::MutationEnvelope::client_created_at),
      json::field("catalogue_seq", &api::MutationEnvelope::catalogue_seq),
      json::field("payload", &api::MutationEnvelope::payload),
  };
};

template <>
struct json::Table<api::MutationResult> {
  static constexpr std::string_view name = "struct MutationResult";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &api::MutationResult::uuid),
      json::field("status", &api::MutationResult::status),
      json::field("duplicate", &api::MutationResult::duplicate, json::defaulted),
      json::field("result", &api::MutationResult::result),
      json::field("error_code", &api::MutationResult::error_code),
      json::field("message", &api::MutationResult::message),
      json::field("errors", &api::MutationResult::errors),
      json::field("warnings", &api::MutationResult::warnings, json::defaulted),
  };
};

template <>
struct json::Table<api::ResultsWrapper> {
  static constexpr std::string_view name = "struct ResultsWrapper";
  static constexpr auto fields = std::tuple{
      json::field("results", &api::ResultsWrapper::results),
  };
};
