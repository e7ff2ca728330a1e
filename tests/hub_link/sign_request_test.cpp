/*
 * Checks the signed request that a till sends to its hub, from the headers on the wire to the
 * answer or error that comes back. The fixture runs a fake hub and a client pinned to it; tests
 * register or queue responses, call sign_request, then compare the answer with what the hub
 * recorded. An HTTP status of any tested kind is an answer, with its JSON body or null. Errors are
 * left for requests that could not be sent or were not answered in time.
 */
#include "hub_link/sign_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hub_link/lan_auth.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/fake_hub.hpp"

namespace sign_request_test {

namespace {

using namespace std::chrono_literals;
using hub_link::HubLinkError;
using testing_support::FakeHub;
using testing_support::FakeResponse;

class SignRequest : public ::testing::Test {
 protected:
  // Pins the fixture hub's certificate whatever address is given, so it can also build a client
  // for a server that never completes a handshake. EXPECT_TRUE is used because ASSERT_TRUE needs a
  // function returning void.
  host::HubClient client_for(const std::string& address) {
    auto made = host::pinned_hub_client(address, hub.fingerprint(), "till-1", "1.4.2", hub.lan_secret());
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  // Must be declared before client, whose initialiser reads the hub's address, fingerprint and
  // secret.
  FakeHub hub;
  host::HubClient client = client_for(hub.address());
};

TEST_F(SignRequest, SendsTheSixHeadersAndSignsThePathAndQueryApart) {
  hub.on("GET", "/hub/v1/tickets/states", FakeResponse::json(200, R"({"seq":5,"tickets":[]})"));
  const auto answer = lan_auth::sign_request(client, "GET", "/hub/v1/tickets/states?since=5", "", 5s);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, nlohmann::json::parse(R"({"seq":5,"tickets":[]})"));

  const auto calls = hub.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& sent = calls[0].request;
  // No refusal recorded means the fake hub accepted the request.
  EXPECT_EQ(calls[0].refusal, std::nullopt);
  EXPECT_EQ(sent.target, "/hub/v1/tickets/states?since=5");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.header("x-vorlek-device"), "till-1");
  EXPECT_EQ(sent.header("x-vorlek-app-version"), "1.4.2");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  const std::string nonce = sent.header("x-vorlek-nonce").value_or("");
  // Stops the test here on a wrong length, since the checks below index into the nonce. It is a
  // UUID without dashes: after groups of 8 and 4 digits the version digit is at 12, and four
  // digits on the variant is at 16.
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(nonce[12], '4');                                  // version 4
  EXPECT_NE(std::string("89ab").find(nonce[16]), std::string::npos);  // RFC 4122 variant

  const std::string stamp = sent.header("x-vorlek-timestamp").value_or("0");
  // The nonce and timestamp are made inside the call, so they are read back from the request to
  // compute the expected signature. Path and query go in as separate fields, without the "?"
  // between them.
  lan_auth::SignedRequest expected{"GET",   "/hub/v1/tickets/states", "since=5", "", "till-1", nonce, {},
                                   std::stoll(stamp)};
  EXPECT_EQ(sent.header("x-vorlek-signature"), lan_auth::signature(expected, hub.lan_secret()));
}

TEST_F(SignRequest, SignsAndSendsTheBodyAndAPathExactlyAsGiven) {
  struct Case {
    const char* method;
    const char* path_and_query;
    const char* body;
    const char* sent_method;
  };
  // Nothing may be tidied on the way: lower-case "get" keeps its case, %2F and %3F stay escaped,
  // and "/../" is not resolved. A signature covers exact text, so a rewritten path would no longer
  // match it.
  const Case cases[] = {
      {"POST", "/hub/v1/tickets", R"({"uuid":"t-1"})", "POST"},
      {"POST", "/hub/v1/tickets/t-1/printed", "", "POST"},
      {"get", "/hub/v1/tickets?stations=a,b&since=0&wait=20", "", "get"},
      {"POST", "/hub/v1/tickets/a%2F..%2Fb%3Fc/ready", "{}", "POST"},
      {"POST", "/hub/v1/tickets/a/../b/ready", "{}", "POST"},
  };
  for (const Case& c : cases) {
    // Empties the log so that the count of one below belongs to this case alone.
    hub.clear_calls();
    const auto answer = lan_auth::sign_request(client, c.method, c.path_and_query, c.body, 5s);
    ASSERT_TRUE(answer.has_value()) << c.path_and_query << ": " << answer.error().message();
    const auto calls = hub.calls();
    ASSERT_EQ(calls.size(), 1u) << c.path_and_query;
    // The answer's status is not compared here; what counts is that the hub accepted the signature
    // and received the text unchanged.
    EXPECT_EQ(calls[0].refusal, std::nullopt) << c.path_and_query;
    EXPECT_EQ(calls[0].request.method, c.sent_method) << c.path_and_query;
    EXPECT_EQ(calls[0].request.target, c.path_and_query);
    EXPECT_EQ(calls[0].request.body, c.body) << c.path_and_query;
  }
}

TEST_F(SignRequest, AnswersEveryStatusWithItsJsonOrNull) {
  struct Case {
    FakeResponse response;
    std::uint16_t status;
    nlohmann::json body;
  };
  FakeResponse plain;
  plain.status = 200;
  plain.headers = {{"Content-Type", "text/plain"}};
  plain.body = "ok";
  // A 503 is still an answer with its body. An empty body or one that is not JSON gives null;
  // white space after the JSON is allowed, but "[1] x" is rejected as a whole and not read up to
  // the x.
  const Case cases[] = {
      {FakeResponse::json(503, R"({"error_code":"database_busy","message":"busy"})"), 503,
       nlohmann::json{{"error_code", "database_busy"}, {"message", "busy"}}},
      {FakeResponse::json(200, ""), 200, nullptr},
      {plain, 200, nullptr},
      {FakeResponse::json(201, "[1] \n"), 201, nlohmann::json::array({1})},
      {FakeResponse::json(200, "[1] x"), 200, nullptr},
  };
  for (const Case& c : cases) {
    hub.queue("POST", "/hub/v1/tickets", c.response);
    const auto answer = lan_auth::sign_request(client, "POST", "/hub/v1/tickets", "{}", 5s);
    ASSERT_TRUE(answer.has_value()) << c.response.body;
    EXPECT_EQ(answer->status, c.status) << c.response.body;
    EXPECT_EQ(answer->body, c.body) << c.response.body;
  }
}

TEST_F(SignRequest, AMethodThatIsNoTokenSendsNothing) {
  // A space cannot occur in an HTTP method, so the call fails before anything reaches the hub.
  const auto answer = lan_auth::sign_request(client, "GE T", "/hub/v1/tickets", "", 5s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), HubLinkError::unreachable("invalid HTTP method"));
  EXPECT_TRUE(hub.calls().empty());
}

TEST_F(SignRequest, AHubThatDoesNotAnswerIsUnreachable) {
  struct Case {
    const char* name;
    std::string address;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds within;
  };
  testing_support::SilentServer silent;
  // The answer comes 3 s late, far beyond that case's limit of 300 ms.
  hub.on("GET", "/hub/v1/tickets", [](const testing_support::RecordedRequest&) {
    FakeResponse late = FakeResponse::json(200, "{}");
    late.delay = 3s;
    return late;
  });
  // The within bounds show which limit ended the call: under 4 s cannot come from the 10 s request
  // limit, and under 2 s cannot come from waiting for the 3 s answer.
  const Case cases[] = {
      // The connect limit of 2 s covers the TLS handshake, whatever the request's own limit.
      {"no handshake", "127.0.0.1:" + std::to_string(silent.port()), 10s, 4s},
      {"answer later than the limit", hub.address(), 300ms, 2s},
  };
  for (const Case& c : cases) {
    const host::HubClient to = client_for(c.address);
    // A steady clock measures the wait, so a change of the system time cannot distort it.
    const auto started = std::chrono::steady_clock::now();
    const auto answer = lan_auth::sign_request(to, "GET", "/hub/v1/tickets", "", c.limit);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().kind, HubLinkError::Kind::Unreachable) << c.name;
    // The wording depends on how the connection failed, so the test asks only that there is some.
    EXPECT_FALSE(answer.error().description.empty()) << c.name;
    EXPECT_LT(took, c.within) << c.name;
  }
}

}  // namespace

}  // namespace sign_request_test
