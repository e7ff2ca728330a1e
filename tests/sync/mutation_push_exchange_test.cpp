/*
 * Sends a fixed batch of two mutations through api::push_mutations to a fake back office and
 * checks both ends of the exchange: the request the office recorded and the value or error the
 * caller gets. SetUp builds the client from the office, and each test sets the office's answer
 * before it pushes. An answer that is not a readable results list becomes DecodeFailed, and a 422
 * becomes ValidationFailed with its field errors.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "sync/mutation_push.hpp"
#include "tests/support/back_office_client.hpp"

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;

// The full target as the office sees it; push_request itself builds the shorter route
// /pos/mutations.
constexpr const char* ROUTE = "/api/v1/pos/mutations";

class PushExchange : public ::testing::Test {
 protected:
  void SetUp() override { client.emplace(testing_support::fake_office_client(office)); }

  FakeBackOffice office;
  // Empty until SetUp fills it from office. Declared after office, so it is destroyed first.
  std::optional<api::ApiClient> client;
  // The first mutation has no catalogue_seq and a payload with b before a, the second has a number
  // and an array, so the body check covers null, sorting and a payload that is not an object.
  const std::vector<api::MutationEnvelope> batch{
      {"m-1", 1, "tab.opened", "staff-1", "2023-11-15T01:13:20+03:00", std::nullopt,
       json::Value::parse(R"({"b":2,"a":1})")},
      {"m-2", 2, "sale.recorded", "staff-1", "2023-11-15T01:13:21+03:00", 40, json::Value::parse("[]")},
  };
};

TEST_F(PushExchange, PostsTheSortedCompactBatchAndReadsVerdictsInTheAnswersOrder) {
  // The office answers m-2 before m-1, the reverse of the batch, so a caller must match verdicts
  // by uuid and not by index.
  auto answer = FakeResponse::json(
      200, R"({"results":[{"uuid":"m-2","status":"applied","result":{"code":"R-9"}},)"
           R"({"uuid":"m-1","status":"rejected","error_code":"tab_closed","message":"closed"}]})");
  answer.headers.emplace_back("X-Pos-Min-App-Version", "1.4.0");
  office.on("POST", ROUTE, answer);

  auto pushed = api::push_mutations(*client, batch);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
  ASSERT_EQ(pushed->record.size(), 2u);
  EXPECT_EQ(pushed->record[0].uuid, "m-2");
  EXPECT_EQ(pushed->record[0].result, json::Value::parse(R"({"code":"R-9"})"));
  EXPECT_EQ(pushed->record[1].uuid, "m-1");
  EXPECT_EQ(pushed->record[1].error_code, "tab_closed");
  EXPECT_EQ(pushed->headers.min_app_version, "1.4.0");

  const auto sent = office.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, ROUTE);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer device-token-1");
  // Names are sorted at each level, which puts payload between device_seq and type, and the
  // missing catalogue_seq is written as null and not left out.
  EXPECT_EQ(sent[0].body,
            R"({"mutations":[)"
            R"({"actor_user_uuid":"staff-1","catalogue_seq":null,"client_created_at":"2023-11-15T01:13:20+03:00",)"
            R"("device_seq":1,"payload":{"a":1,"b":2},"type":"tab.opened","uuid":"m-1"},)"
            R"({"actor_user_uuid":"staff-1","catalogue_seq":40,"client_created_at":"2023-11-15T01:13:21+03:00",)"
            R"("device_seq":2,"payload":[],"type":"sale.recorded","uuid":"m-2"}]})");
}

TEST_F(PushExchange, AnswersThatAreNotAResultsListAreRefusedWhole) {
  // Each row has status 200, so it is the body alone that is refused. In the fourth row the
  // verdict for m-1 is complete, but it is lost with the unreadable one.
  const struct {
    const char* name;
    int status;
    const char* body;
  } cases[] = {
      {"empty body", 200, ""},
      {"white space", 200, " \n"},
      {"no results", 200, R"({"ok":true})"},
      {"a verdict without status", 200, R"({"results":[{"uuid":"m-1","status":"applied"},{"uuid":"m-2"}]})"},
      {"warnings null", 200, R"({"results":[{"uuid":"m-1","status":"applied","warnings":null}]})"},
      {"duplicate null", 200, R"({"results":[{"uuid":"m-1","status":"applied","duplicate":null}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    office.queue("POST", ROUTE, FakeResponse::json(c.status, c.body));
    auto pushed = api::push_mutations(*client, batch);
    ASSERT_FALSE(pushed.has_value());
    EXPECT_TRUE(pushed.error().is<api::api_error::DecodeFailed>()) << pushed.error().message();
  }
}

TEST_F(PushExchange, InvalidBatchIsRefusedWithItsFieldErrors) {
  office.on("POST", ROUTE,
            FakeResponse::json(422, R"({"error_code":"validation_failed","message":"bad batch",)"
                                    R"("errors":{"mutations.0.type":["unknown type"]}})"));
  auto pushed = api::push_mutations(*client, batch);
  ASSERT_FALSE(pushed.has_value());
  // get returns null when the error is of another kind, so this is checked before the fields are
  // read.
  const auto* invalid = pushed.error().get<api::api_error::ValidationFailed>();
  ASSERT_NE(invalid, nullptr) << pushed.error().message();
  EXPECT_EQ(invalid->message_text, "bad batch");
  const std::map<std::string, std::vector<std::string>> errors{{"mutations.0.type", {"unknown type"}}};
  EXPECT_EQ(invalid->errors, errors);
}

}  // namespace
