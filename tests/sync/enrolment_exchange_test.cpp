/*
 * Runs the enrolment start, the enrolment poll and the token refresh over HTTP against a scripted
 * back office, and checks both what goes out and how the answer is read. A test first scripts
 * answers on the fixture's office, then makes a call through a client built for that call, and
 * then inspects the result and the recorded request. Standing answers serve repeated calls, while
 * queued ones are used up one per request, so a loop that queues must make exactly one call for
 * each answer. Recorded requests pile up within a test and have to be cleared between rounds that
 * count them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sync/enrolment.hpp"
#include "tests/support/back_office_client.hpp"

namespace enrolment_exchange_test {

namespace {

using api::EnrolmentPoll;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
namespace err = api::api_error;

constexpr std::string_view USER_AGENT = "VorlekTill/1.4.2 (linux-x86_64)";
constexpr std::string_view OLD_TOKEN = "dev-token-old-5c1a";

constexpr std::string_view START = "/api/v1/pos/enrolments";
constexpr std::string_view POLL = "/api/v1/pos/enrolments/token";
constexpr std::string_view REFRESH = "/api/v1/pos/device/token/refresh";

constexpr std::string_view START_ANSWER =
    R"({"user_code":"WDJB-MJHT","device_code":"dc-77f1","verification_uri":"https://bo.example/activate",)"
    R"("expires_in":900,"interval":5})";

// Builds a complete token answer around the two given texts. They are pasted in without escaping,
// so they must hold no quote or backslash. The expiry carries a +03:00 offset on purpose: 03:00
// there is midnight UTC, so a reader that ignores the offset is three hours out.
std::string token_answer(std::string_view access_token, std::string_view token_type = "Bearer") {
  return R"({"access_token":")" + std::string(access_token) + R"(","token_type":")" + std::string(token_type) +
         R"(","expires_at":"2030-01-01T03:00:00+03:00","device":{"uuid":"0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b",)"
         R"("name":"Front till","code":"T1","kind":"till","branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d",)"
         R"("receipt_prefix":"NRB1"}})";
}

// The two unset values are the name and the hardware hash; the start test expects both to be
// written as null, not left out.
const api::EnrolmentRequest TILL{"till", std::nullopt, "linux-x86_64", "Ubuntu 22.04.4 LTS", "1.4.2", std::nullopt};

class Enrolment : public ::testing::Test {
 protected:
  // Passing no token gives a client without one, which is how the tests tell calls that need a
  // token from calls that must not send it.
  api::ApiClient client(std::optional<std::string_view> token = std::nullopt) {
    return testing_support::fake_office_client(office, token, USER_AGENT);
  }

  // Returns the recorded request for a path after checking that there was exactly one. The count
  // uses EXPECT because ASSERT macros need a function returning void. With no request it hands
  // back a blank record, so the caller's own checks fail instead of reading the end of an empty
  // list.
  testing_support::RecordedRequest only_request_to(std::string_view path) {
    const auto sent = office.requests_to(path);
    EXPECT_EQ(sent.size(), 1u) << path;
    return sent.empty() ? testing_support::RecordedRequest{} : sent.back();
  }

  FakeBackOffice office;
};

TEST_F(Enrolment, StartPostsTheDeviceAndSendsATokenOnlyWhenTheClientHoldsOne) {
  // A standing answer, because both rounds of the loop below use it.
  office.on("POST", std::string(START),
            FakeResponse{200, {{"Content-Type", "application/json"}, {"X-Pos-Latest-Seq", "5"}}, std::string(START_ANSWER)});
  for (std::optional<std::string_view> token : {std::optional<std::string_view>{}, std::optional(OLD_TOKEN)}) {
    // Without this the second round would find two requests on the path and the count in
    // only_request_to would fail.
    office.clear_requests();
    auto start = api::begin_enrolment(client(token), TILL);
    ASSERT_TRUE(start) << start.error().message();
    EXPECT_EQ(start->user_code, "WDJB-MJHT");
    EXPECT_EQ(start->device_code, "dc-77f1");
    EXPECT_EQ(start->interval, 5u);

    const auto sent = only_request_to(START);
    EXPECT_EQ(sent.method, "POST");
    // Compared as exact text, so the order of the members and the explicit nulls are part of what
    // is checked.
    EXPECT_EQ(sent.body,
              R"({"kind":"till","name":null,"platform":"linux-x86_64","os_version":"Ubuntu 22.04.4 LTS",)"
              R"("app_version":"1.4.2","hardware_id_hash":null})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    if (token)
      EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(*token));
    else
      EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  }
}

// Covers refusals by status as well as answers with status 200 that cannot be read. A start answer
// wrapped in a "data" member is not unwrapped and fails to decode, and a 500 is a server error
// although its body "oops" is not JSON.
TEST_F(Enrolment, StartRefusalsAndUnreadableAnswersAreErrors) {
  const struct {
    FakeResponse response;
    std::string_view code;
  } cases[] = {
      {FakeResponse::json(200, R"({"data":)" + std::string(START_ANSWER) + "}"), "decode_failed"},
      {FakeResponse{200, {}, ""}, "decode_failed"},
      {FakeResponse::json(422, R"({"message":"bad platform","errors":{"platform":["unknown"]}})"), "validation_failed"},
      {FakeResponse::json(500, "oops"), "server_error"},
  };
  for (const auto& c : cases) {
    // Queued, so that each case's answer is consumed by the one call that follows and the next
    // case starts fresh.
    office.queue("POST", std::string(START), c.response);
    auto start = api::begin_enrolment(client(), TILL);
    ASSERT_FALSE(start) << c.response.body;
    EXPECT_EQ(start.error().code(), c.code) << start.error().message();
  }
}

// The second round gives the client a token and still expects no Authorization header: a poll
// identifies itself by the device code in its body alone.
TEST_F(Enrolment, PollSendsTheDeviceCodeAndNeverAToken) {
  office.on("POST", std::string(POLL), FakeResponse::json(400, R"({"error":"authorization_pending"})"));
  for (std::optional<std::string_view> token : {std::optional<std::string_view>{}, std::optional(OLD_TOKEN)}) {
    office.clear_requests();
    auto poll = api::poll_enrolment(client(token), "dc-77f1");
    ASSERT_TRUE(poll) << poll.error().message();
    // The 400 status is not an error here. A pending approval comes back as a successful result
    // that holds the Pending outcome.
    EXPECT_TRUE(std::holds_alternative<EnrolmentPoll::Pending>(poll->outcome));

    const auto sent = only_request_to(POLL);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, R"({"device_code":"dc-77f1"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), USER_AGENT);
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  }
}

// At status 400 the "error" member decides and "error_code" is ignored. The second case names
// access_denied in one and slow_down in the other and must give outcome 1, not 2. Matching is
// exact, so "Slow_Down" is not recognised.
TEST_F(Enrolment, PollReadsOnlyTheErrorMemberOfA400) {
  const struct {
    std::string body;
    std::optional<std::size_t> outcome;  // none: unexpected answer 400
  } cases[] = {
      {R"({"error":"authorization_pending"})", 0},
      {R"({"error_code":"access_denied","error":"slow_down"})", 1},
      {R"({"error":"access_denied"})", 2},
      {R"({"error":"expired_token"})", 3},
      {R"({"error_code":"slow_down"})", std::nullopt},
      {R"({"error":"Slow_Down"})", std::nullopt},
      {R"({"error":"device_revoked"})", std::nullopt},
      {R"({"error_code":"wipe_required"})", std::nullopt},
      {"<html>400 Bad Request</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    office.queue("POST", std::string(POLL), FakeResponse::json(400, c.body));
    auto poll = api::poll_enrolment(client(), "dc-77f1");
    if (c.outcome) {
      ASSERT_TRUE(poll) << c.body << ": " << poll.error().message();
      // The numbers are positions in the outcome variant, so reordering its alternatives changes
      // what this table means.
      EXPECT_EQ(poll->outcome.index(), *c.outcome) << c.body;
      // The checks below read the error, which does not exist on a successful result.
      continue;
    }
    ASSERT_FALSE(poll) << c.body;
    const auto* unexpected = poll.error().get<err::UnexpectedResponse>();
    ASSERT_NE(unexpected, nullptr) << c.body << ": " << poll.error().message();
    EXPECT_EQ(unexpected->status, 400);
    EXPECT_EQ(unexpected->body, c.body);
  }
}

// An approved poll passes the token type through as received, here "mac", and gives the expiry as
// UTC milliseconds.
TEST_F(Enrolment, ApprovedPollCarriesTheTokenAndItsDevice) {
  office.queue("POST", std::string(POLL), FakeResponse::json(200, token_answer("tok-new-91b2", "mac")));
  auto poll = api::poll_enrolment(client(), "dc-77f1");
  ASSERT_TRUE(poll) << poll.error().message();
  const auto* token = std::get_if<EnrolmentPoll::Token>(&poll->outcome);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(std::string_view(token->token.access_token), "tok-new-91b2");
  EXPECT_EQ(token->token.token_type, "mac");
  // 2030-01-01T03:00:00+03:00 is 2030-01-01T00:00:00Z, or 1893456000 seconds after the Unix epoch,
  // times 1000.
  EXPECT_EQ(token->token.expires_at_ms, 1'893'456'000'000);
  EXPECT_EQ(token->token.device.receipt_prefix, "NRB1");

  office.queue("POST", std::string(POLL), FakeResponse{200, {}, ""});
  auto blank = api::poll_enrolment(client(), "dc-77f1");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().is<err::DecodeFailed>()) << blank.error().message();
}

// Sends one token answer in three transfer shapes and two sizes through both calls that read it,
// giving six combinations, so that neither framing, packing nor length may alter the token.
TEST_F(Enrolment, TokenAnswersDecodeWhateverTheirSizeAndShape) {
  std::string long_token(6000, '\0');
  // Steps through the alphabet by 7 and shifts by one after every 26 letters: position 0 is 'a',
  // position 1 is 'h', position 26 is 'b'. The text repeats only after 676 letters, so most lost
  // or misplaced pieces show up as a difference.
  for (std::size_t i = 0; i < long_token.size(); ++i) long_token[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  const struct {
    std::string_view name;
    bool chunked;
    bool gzip;
  } shapes[] = {{"with its length", false, false}, {"chunked", true, false}, {"packed", false, true}};
  for (const std::string& access_token : {std::string("tok-new-91b2"), long_token}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + ", a token of " + std::to_string(access_token.size()) + " bytes");
      FakeResponse answer = FakeResponse::json(200, token_answer(access_token));
      answer.chunked = shape.chunked;
      answer.gzip = shape.gzip;
      office.queue("POST", std::string(POLL), answer);
      // The same answer is queued on both routes, and each copy is used up by one of the two calls
      // below before the next shape is queued.
      office.queue("POST", std::string(REFRESH), answer);

      auto poll = api::poll_enrolment(client(), "dc-77f1");
      ASSERT_TRUE(poll) << poll.error().message();
      const auto* token = std::get_if<EnrolmentPoll::Token>(&poll->outcome);
      ASSERT_NE(token, nullptr);
      // EXPECT_TRUE on a comparison keeps a token of 6000 letters out of the failure output, which
      // EXPECT_EQ would print.
      EXPECT_TRUE(std::string_view(token->token.access_token) == access_token);

      auto refreshed = api::refresh_token(client(OLD_TOKEN));
      ASSERT_TRUE(refreshed) << refreshed.error().message();
      EXPECT_TRUE(std::string_view(refreshed->record.access_token) == access_token);
      EXPECT_EQ(refreshed->record.device.receipt_prefix, "NRB1");
    }
  }
}

// All three routes send the same "Retry-After: 30". Start and refresh must report 30 seconds,
// while the poll reports a rate limit without a wait.
TEST_F(Enrolment, RateLimitCarriesItsWaitForStartAndRefreshButNotForThePoll) {
  const FakeResponse limited{429, {{"Retry-After", "30"}, {"Content-Type", "application/json"}}, "{}"};
  office.on("POST", std::string(START), limited);
  office.on("POST", std::string(POLL), limited);
  office.on("POST", std::string(REFRESH), limited);

  auto start = api::begin_enrolment(client(), TILL);
  auto poll = api::poll_enrolment(client(), "dc-77f1");
  auto refresh = api::refresh_token(client(OLD_TOKEN));
  // Reading the error of a successful result is undefined, so all three are checked before any
  // error is used.
  ASSERT_FALSE(start);
  ASSERT_FALSE(poll);
  ASSERT_FALSE(refresh);
  ASSERT_TRUE(start.error().is<err::RateLimited>()) << start.error().message();
  ASSERT_TRUE(poll.error().is<err::RateLimited>()) << poll.error().message();
  ASSERT_TRUE(refresh.error().is<err::RateLimited>()) << refresh.error().message();
  EXPECT_EQ(start.error().get<err::RateLimited>()->retry_after_seconds, 30u);
  EXPECT_EQ(poll.error().get<err::RateLimited>()->retry_after_seconds, std::nullopt);
  EXPECT_EQ(refresh.error().get<err::RateLimited>()->retry_after_seconds, 30u);
}

// The answer calls the token "opaque-v2". That type is kept in the record, yet the following
// request must still use the Bearer scheme.
TEST_F(Enrolment, RefreshSendsTheTokenWithoutBodyAndTheNewTokenIsSentAsBearerWhateverItsType) {
  office.on("POST", std::string(REFRESH),
            FakeResponse{200, {{"Content-Type", "application/json"}, {"X-Pos-Latest-Seq", "77"}},
                         token_answer("tok-new-91b2", "opaque-v2")});
  auto refreshed = api::refresh_token(client(OLD_TOKEN));
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  // Comes from the X-Pos-Latest-Seq header, not from the body, so a refresh returns the headers
  // beside the token record.
  EXPECT_EQ(refreshed->headers.latest_seq, 77);
  EXPECT_EQ(refreshed->record.token_type, "opaque-v2");
  EXPECT_EQ(refreshed->record.expires_at_ms, 1'893'456'000'000);

  const auto sent = only_request_to(REFRESH);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "");
  // A POST without content must not announce a content type either.
  EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(OLD_TOKEN));

  // The next refresh goes out with the new token as a bearer token.
  office.clear_requests();
  // The new token is passed as a view into refreshed, which lives until the end of the test.
  auto again = api::refresh_token(client(std::string_view(refreshed->record.access_token)));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(only_request_to(REFRESH).header("Authorization"), "Bearer tok-new-91b2");
}

// A 401 splits by its "error_code": with device_revoked the caller gets that code, without one it
// is plain unauthenticated. A body of only blanks, or a token wrapped in "data", fails to decode
// in spite of status 200.
TEST_F(Enrolment, RefreshFailuresAreErrors) {
  const struct {
    FakeResponse response;
    std::string_view code;
  } cases[] = {
      {FakeResponse{200, {}, ""}, "decode_failed"},
      {FakeResponse::json(200, " \t"), "decode_failed"},
      {FakeResponse::json(200, R"({"data":)" + token_answer("t") + "}"), "decode_failed"},
      {FakeResponse::json(401, R"({"message":"token expired"})"), "unauthenticated"},
      {FakeResponse::json(401, R"({"error_code":"device_revoked"})"), "device_revoked"},
  };
  for (const auto& c : cases) {
    office.queue("POST", std::string(REFRESH), c.response);
    auto refreshed = api::refresh_token(client(OLD_TOKEN));
    ASSERT_FALSE(refreshed) << c.response.body;
    EXPECT_EQ(refreshed.error().code(), c.code) << refreshed.error().message();
  }
}

}  // namespace

}  // namespace enrolment_exchange_test
