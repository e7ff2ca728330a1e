#pragma once
// The back office's change log entries and first-download counts, as its answers carry them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "records/record_json.hpp"

namespace api {

// One entry of the change log. `operation` is kept as sent: only "delete" removes a record, every other
// text inserts or replaces it. `data` is none when the entry has no data or null.
struct Change {
  std::int64_t seq = 0;
  std::string entity;
  std::string operation;
  std::string key;
  std::optional<std::string> origin;  // read, acted on nowhere
  std::optional<json::Value> data;

  bool operator==(const Change&) const = default;
};

// How many records the first download will bring for one entity; for progress only.
struct BootstrapEntityCount {
  std::string entity;
  std::int64_t count = 0;

  bool operator==(const BootstrapEntityCount&) const = default;
};

}  // namespace api

template <>
struct json::Table<api::Change> {
  static constexpr std::string_view name = "struct Change";
  static constexpr auto fields = std::tuple{
      json::field("seq", &api::Change::seq),
      json::field("entity", &api::Change::entity),
      json::field("operation", &api::Change::operation),
      json::field("key", &api::Change::key),
      json::field("origin", &api::Change::origin),
      json::field("data", &api::Change::data),
  };
};

template <>
struct json::Table<api::BootstrapEntityCount> {
  static constexpr std::string_view name = "struct BootstrapEntityCount";
  static constexpr auto fields = std::tuple{
      json::field("entity", &api::BootstrapEntityCount::entity),
      json::field("count", &api::BootstrapEntityCount::count),
  };
};
