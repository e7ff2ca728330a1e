/*
 * Defines a plain progress record and the table that gives it a JSON form through the json
 * templates. The table sits in the header, so every file that includes the record also sees the
 * specialisation.
 */
#pragma once
// One progress report of the first download: one entity's records so far and those of all entities.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "records/record_json.hpp"

namespace engine {

struct BootstrapProgress {
  std::string entity;
  std::int64_t received = 0;
  std::int64_t expected = 0;
  std::int64_t pages = 0;
  // Separate counters from received and expected, which cover the one entity named above.
  std::int64_t total_received = 0;
  std::int64_t total_expected = 0;

  bool operator==(const BootstrapProgress&) const = default;
};

}  // namespace engine

// Stands outside namespace engine because a specialisation must be declared in a namespace that
// encloses json::Table.
template <>
struct json::Table<engine::BootstrapProgress> {
  static constexpr std::string_view name = "struct BootstrapProgress";
  static constexpr auto fields = std::tuple{
      json::field("entity", &engine::BootstrapProgress::entity),
      json::field("received", &engine::BootstrapProgress::received),
      json::field("expected", &engine::BootstrapProgress::expected),
      json::field("pages", &engine::BootstrapProgress::pages),
      json::field("total_received", &engine::BootstrapProgress::total_received),
      json::field("total_expected", &engine::BootstrapProgress::total_expected),
  };
};
