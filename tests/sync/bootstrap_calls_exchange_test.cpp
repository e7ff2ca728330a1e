/*
 * Runs the bootstrap and changes calls through a real client against the fake back office and
 * checks both ends: the request that arrived and the record or error the caller gets. A test first
 * registers its answer with on or queue, then makes the call, then looks at the result and, where
 * it matters, at the recorded requests. Answers are registered by path alone, so a wrong query
 * would still be answered; that is why the queries are compared through the recorded target.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sync/bootstrap_calls.hpp"
#include "tests/support/back_office_client.hpp"

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;

// The client is optional because it is built in SetUp, once the office exists. The office is
// declared first and so outlives the client.
class BootstrapExchange : public ::testing::Test {
 protected:
  void SetUp() override { client.emplace(testing_support::fake_office_client(office)); }

  testing_support::RecordedRequest only_request() {
    const auto all = office.requests();
    EXPECT_EQ(all.size(), 1u);
    // The EXPECT above does not stop the function, and front() on an empty vector is undefined, so
    // an empty request is returned instead.
    return all.empty() ? testing_support::RecordedRequest{} : all.front();
  }

  FakeBackOffice office;
  std::optional<api::ApiClient> client;
};

TEST_F(BootstrapExchange, SummaryIsAskedWithTokenAndReadWithServerHeaders) {
  auto answer = FakeResponse::json(200, R"({"snapshot_seq":90,"entities":[{"entity":"items","count":2}]})");
  // The header says 95 and the body 90, so a mix-up between the latest sequence and the snapshot's
  // own would show.
  answer.headers.emplace_back("X-Pos-Latest-Seq", "95");
  office.on("GET", "/api/v1/pos/bootstrap", answer);

  auto summary = api::bootstrap_summary(*client);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  const api::BootstrapSummary expected{90, {{"items", 2}}};
  EXPECT_EQ(summary->record, expected);
  EXPECT_EQ(summary->headers.latest_seq, 95);

  const auto sent = only_request();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/api/v1/pos/bootstrap");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer device-token-1");
  EXPECT_EQ(sent.body, "");
}

TEST_F(BootstrapExchange, PageAndChangesQueriesArriveAsBuilt) {
  // The entity name is encoded as one path segment, so its slash and question mark cannot split
  // the path or start a query.
  office.on("GET", "/api/v1/pos/bootstrap/a%2Fb%3F",
            FakeResponse::json(200, R"({"entity":"a/b?","records":[],"has_more":false})"));
  office.on("GET", "/api/v1/pos/changes", FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));

  // Limits are brought into range before sending: 750 becomes 500 and 0 becomes 1 for pages, and
  // 5000 becomes 1000 for changes. A since of -5 is sent as 0, while the largest 64-bit value
  // passes unchanged.
  ASSERT_TRUE(api::bootstrap_page(*client, "a/b?", std::string("x&y=z w"), 750).has_value());
  ASSERT_TRUE(api::bootstrap_page(*client, "a/b?", std::nullopt, 0).has_value());
  ASSERT_TRUE(api::changes(*client, -5, 5000).has_value());
  ASSERT_TRUE(api::changes(*client, 9223372036854775807, 20).has_value());

  const auto sent = office.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target, "/api/v1/pos/bootstrap/a%2Fb%3F?limit=500&after=x%26y%3Dz+w");
  EXPECT_EQ(sent[1].target, "/api/v1/pos/bootstrap/a%2Fb%3F?limit=1");
  EXPECT_EQ(sent[2].target, "/api/v1/pos/changes?since=0&limit=1000");
  EXPECT_EQ(sent[3].target, "/api/v1/pos/changes?since=9223372036854775807&limit=20");
  for (const auto& request : sent) EXPECT_EQ(request.body, "");
}

TEST_F(BootstrapExchange, ChangesPageComesBackWhole) {
  // The extra member "page" must be skipped rather than refused.
  office.on("GET", "/api/v1/pos/changes",
            FakeResponse::json(200, R"({"changes":[{"seq":5,"entity":"items","operation":"delete","key":"u1"},)"
                                    R"({"seq":6,"entity":"items","operation":"upsert","key":"u2","data":[1,2]}],)"
                                    R"("next_since":6,"has_more":true,"page":1})"));
  auto page = api::changes(*client, 4, 1000);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->record.changes.size(), 2u);
  EXPECT_EQ(page->record.changes[1].data, json::Value::parse("[1,2]"));
  EXPECT_EQ(page->record.next_since, 6);
  EXPECT_TRUE(page->record.has_more);
}

TEST_F(BootstrapExchange, TextsWithBytesThatAreNotUtf8AreReadWithReplacement) {
  // FF never occurs in UTF-8, and C3 opens a two-byte character that the closing quote cuts off.
  // Each is replaced by U+FFFD, and the quote must survive or the string would not end.
  office.on("GET", "/api/v1/pos/bootstrap/items",
            FakeResponse::json(200, "{\"entity\":\"it\xffms\",\"records\":[\"caf\xc3\"],\"has_more\":false}"));
  auto page = api::bootstrap_page(*client, "items", std::nullopt, 500);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->record.entity, "it\xEF\xBF\xBDms");
  EXPECT_EQ(page->record.records.at(0), "caf\xEF\xBF\xBD");
}

// These calls need a record, so an empty body is an error even when the status reports success.
TEST_F(BootstrapExchange, EmptySuccessfulAnswersAreUnreadable) {
  for (const int status : {200, 204}) {
    SCOPED_TRACE(status);
    FakeResponse empty;
    empty.status = status;
    office.queue("GET", "/api/v1/pos/bootstrap", empty);
    auto summary = api::bootstrap_summary(*client);
    ASSERT_FALSE(summary.has_value());
    EXPECT_TRUE(summary.error().is<api::api_error::DecodeFailed>()) << summary.error().message();
  }
}

// Callers branch on the error's type: a 404 becomes NotFound with the server's text, and a 410 for
// changes becomes ResyncRequired.
TEST_F(BootstrapExchange, RefusalsTheCallersActOn) {
  office.on("GET", "/api/v1/pos/bootstrap/tables", FakeResponse::json(404, R"({"message":"no such entity"})"));
  office.on("GET", "/api/v1/pos/changes", FakeResponse::json(410, R"({"error":"gone"})"));

  auto page = api::bootstrap_page(*client, "tables", std::nullopt, 500);
  ASSERT_FALSE(page.has_value());
  ASSERT_TRUE(page.error().is<api::api_error::NotFound>()) << page.error().message();
  EXPECT_EQ(page.error().message(), "not found: no such entity");

  auto changes = api::changes(*client, 10, 1000);
  ASSERT_FALSE(changes.has_value());
  EXPECT_TRUE(changes.error().is<api::api_error::ResyncRequired>()) << changes.error().message();
}

TEST_F(BootstrapExchange, OneBadChangeSpoilsThePage) {
  office.on("GET", "/api/v1/pos/changes",
            FakeResponse::json(200, R"({"changes":[{"seq":5,"entity":"items","operation":"delete","key":"u1"},)"
                                    R"({"seq":6,"entity":"items","operation":"delete"}],"next_since":6,"has_more":false})"));
  auto page = api::changes(*client, 0, 1000);
  ASSERT_FALSE(page.has_value());
  ASSERT_TRUE(page.error().is<api::api_error::DecodeFailed>());
  // Column 118 is the closing brace of the second change, where the missing key is noticed: 12
  // characters open the list, the first change takes 58, the comma 1 and the second change 47.
  EXPECT_EQ(page.error().message(), "the response could not be read: missing field `key` at line 1 column 118");
}

}  // namespace
