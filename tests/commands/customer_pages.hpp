#pragma once
// A first download of three customers in two pages, as the fake back office serves it to the setup tests.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_back_office.hpp"

namespace customer_pages {

// One page of customers cust-<first> .. cust-<last>.
inline testing_support::FakeResponse customer_page(int first, int last, bool has_more) {
  using Json = nlohmann::json;
  Json records = Json::array();
  for (int n = first; n <= last; ++n)
    records.push_back({{"uuid", "cust-" + std::to_string(n)}, {"phone", "07100000" + std::to_string(10 + n)},
                       {"name", "Guest"}});
  Json page{{"entity", "customer"}, {"records", records}, {"has_more", has_more}};
  page["next_after"] = has_more ? Json("cust-" + std::to_string(last)) : Json(nullptr);
  return testing_support::FakeResponse::json(200, page.dump());
}

// The summary, the two pages (cust-1, cust-2, then cust-3) and an empty change feed at the snapshot.
inline void serve_customers_in_two_pages(testing_support::FakeBackOffice& office, std::int64_t snapshot_seq) {
  using testing_support::FakeResponse;
  const std::string seq = std::to_string(snapshot_seq);
  office.on("GET", "/api/v1/pos/bootstrap",
            FakeResponse::json(200, R"({"snapshot_seq":)" + seq + R"(,"entities":[{"entity":"customer","count":3}]})"));
  office.on("GET", "/api/v1/pos/bootstrap/customer", [](const testing_support::RecordedRequest& r) {
    return r.query.find("after=cust-2") != std::string::npos ? customer_page(3, 3, false) : customer_page(1, 2, true);
  });
  office.on("GET", "/api/v1/pos/changes",
            FakeResponse::json(200, R"({"changes":[],"next_since":)" + seq + R"(,"has_more":false})"));
}

}  // namespace customer_pages
