#pragma once
// The first download (summary, then each entity page by page) and the change pages of the back office.
// The calls only ask and read; the caller applies what they bring.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/back_office_changes.hpp"
#include "records/record_json.hpp"
#include "sync/api_client.hpp"
#include "sync/table_reader.hpp"

namespace api {

struct BootstrapSummary {
  std::int64_t snapshot_seq = 0;  // change-log position of the snapshot the pages deliver
  std::vector<BootstrapEntityCount> entities;  // in download order

  bool operator==(const BootstrapSummary&) const = default;
};

struct BootstrapPage {
  std::string entity;                 // as the server repeats it; callers go by the name they asked for
  std::vector<json::Value> records;   // any JSON, kept as it came
  std::optional<std::string> next_after;
  bool has_more = false;

  bool operator==(const BootstrapPage&) const = default;
};

struct ChangesPage {
  std::vector<Change> changes;
  std::int64_t next_since = 0;
  bool has_more = false;

  bool operator==(const ChangesPage&) const = default;
};

// Page sizes are capped here whatever the caller asks.
inline constexpr std::uint32_t BOOTSTRAP_PAGE_CAP = 500;
inline constexpr std::uint32_t CHANGES_PAGE_CAP = 1000;

Request bootstrap_summary_request();
// Query "limit", then "after" whenever it is given, even empty.
Request bootstrap_page_request(std::string_view entity, const std::optional<std::string>& after, std::uint32_t limit);
// Query "since" (0 for anything not above 0), then "limit".
Request changes_request(std::int64_t since, std::uint32_t limit);

std::expected<Answer<BootstrapSummary>, ApiError> bootstrap_summary(const ApiClient& client);
std::expected<Answer<BootstrapPage>, ApiError> bootstrap_page(const ApiClient& client, std::string_view entity,
                                                             const std::optional<std::string>& after,
                                                             std::uint32_t limit);
std::expected<Answer<ChangesPage>, ApiError> changes(const ApiClient& client, std::int64_t since, std::uint32_t limit);

}  // namespace api

template <>
struct json::Table<api::BootstrapSummary> {
  static constexpr std::string_view name = "struct BootstrapSummary";
  static constexpr auto fields = std::tuple{
      json::field("snapshot_seq", &api::BootstrapSummary::snapshot_seq),
      json::field("entities", &api::BootstrapSummary::entities),
  };
};

template <>
struct json::Table<api::BootstrapPage> {
  static constexpr std::string_view name = "struct BootstrapPage";
  static constexpr auto fields = std::tuple{
      json::field("entity", &api::BootstrapPage::entity),
      json::field("records", &api::BootstrapPage::records),
      json::field("next_after", &api::BootstrapPage::next_after),
      json::field("has_more", &api::BootstrapPage::has_more),
  };
};

template <>
struct json::Table<api::ChangesPage> {
  static constexpr std::string_view name = "struct ChangesPage";
  static constexpr auto fields = std::tuple{
      json::field("changes", &api::ChangesPage::changes),
      json::field("next_since", &api::ChangesPage::next_since),
      json::field("has_more", &api::ChangesPage::has_more),
  };
};
