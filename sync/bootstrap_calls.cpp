/*
 * Builds the three GET requests of the download and change calls and sends them. Building is kept
 * apart from sending, so a request can be examined without a client. The sending functions pass
 * their arguments to the matching builder and have the answer decoded by the field tables in the
 * header.
 */
#include "sync/bootstrap_calls.hpp"

#include <algorithm>

namespace api {

namespace {

// 0 asks for one record; anything above the cap gets the cap.
std::uint32_t capped(std::uint32_t limit, std::uint32_t cap) { return limit == 0 ? 1 : std::min(limit, cap); }

}  // namespace

Request bootstrap_summary_request() { return Request{Method::Get, "/pos/bootstrap", "", std::nullopt}; }

// The entity is encoded as a path segment and the position as a query value, since the two places
// escape text by different functions. A limit of 2000 is sent as 500.
Request bootstrap_page_request(std::string_view entity, const std::optional<std::string>& after, std::uint32_t limit) {
  std::string query = "?limit=" + std::to_string(capped(limit, BOOTSTRAP_PAGE_CAP));
  if (after) query += "&after=" + query_component(*after);
  return Request{Method::Get, "/pos/bootstrap/" + path_segment(entity), std::move(query), std::nullopt};
}

Request changes_request(std::int64_t since, std::uint32_t limit) {
  // The type is spelled out for max because the literal 0 is an int and would not deduce together
  // with a 64-bit since. For example, since -5 with limit 5000 gives "?since=0&limit=1000".
  std::string query = "?since=" + std::to_string(std::max<std::int64_t>(since, 0)) +
                      "&limit=" + std::to_string(capped(limit, CHANGES_PAGE_CAP));
  return Request{Method::Get, "/pos/changes", std::move(query), std::nullopt};
}

std::expected<Answer<BootstrapSummary>, ApiError> bootstrap_summary(const ApiClient& client) {
  return send<BootstrapSummary>(client, bootstrap_summary_request(), by_table);
}

std::expected<Answer<BootstrapPage>, ApiError> bootstrap_page(const ApiClient& client, std::string_view entity,
                                                             const std::optional<std::string>& after,
                                                             std::uint32_t limit) {
  return send<BootstrapPage>(client, bootstrap_page_request(entity, after, limit), by_table);
}

std::expected<Answer<ChangesPage>, ApiError> changes(const ApiClient& client, std::int64_t since, std::uint32_t limit) {
  return send<ChangesPage>(client, changes_request(since, limit), by_table);
}

}  // namespace api
