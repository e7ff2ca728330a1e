/*
 * Checks the enrolment texts without any network: the request body that is written, and the
 * readers for the start answer, the device token and the poll answer. Most tests walk a table of
 * input texts and compare either the decoded values or a piece of the error message. The poll
 * reader builds on the token answer, since a status of 200 carries a token, whereas a 400 carries
 * one of four refusal codes. Shared helpers supply a valid device and token answer, so a case has
 * to spell out only what it changes.
 */
#include "sync/enrolment.hpp"

#include <gtest/gtest.h>

#include <string>

namespace enrolment_test {

namespace {

using api::EnrolmentPoll;
namespace err = api::api_error;

// A valid device object that the token cases reuse, so a failure in them comes from the member
// under test.
constexpr std::string_view DEVICE =
    R"({"uuid":"0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b","name":"Front till","code":"T1","kind":"till",)"
    R"("branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","receipt_prefix":"NRB1"})";

// 2030-01-01T00:00:00Z
constexpr std::int64_t NEW_YEAR_2030_MS = 1'893'456'000'000;

// Places extra members just before "device". The text goes in as it stands, so it must be empty or
// end with a comma, as in "x":1, with the comma included.
std::string token_body(std::string_view members) {
  return R"({"access_token":"tok-8f3a9c","token_type":"Bearer","expires_at":"2030-01-01T03:00:00+03:00",)" +
         std::string(members) + R"("device":)" + std::string(DEVICE) + "}";
}

// Gives the error message, or the word "read" when the token decoded. Cases that search for a
// message therefore fail on an unexpected success instead of touching a missing error. It also
// notes a test failure if the error is of another kind than DecodeFailed.
std::string failure_text(const std::expected<api::DeviceToken, api::ApiError>& token) {
  if (token) return "read";
  EXPECT_TRUE(token.error().is<err::DecodeFailed>()) << token.error().message();
  return token.error().message();
}

// Compares whole texts, so the member order counts too. The first case leaves three values unset
// and expects three nulls; the second sets them all.
TEST(EnrolmentRequestBody, WritesEveryKeyInOrderWithNullsForAbsentValues) {
  const struct {
    api::EnrolmentRequest request;
    std::string_view body;
  } cases[] = {
      {{"till", std::nullopt, "linux-x86_64", std::nullopt, "1.4.2", std::nullopt},
       R"({"kind":"till","name":null,"platform":"linux-x86_64","os_version":null,"app_version":"1.4.2",)"
       R"("hardware_id_hash":null})"},
      {{"hub", "Back office PC", "windows-x86_64", "Windows 11 Pro", "1.4.2",
        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
       R"({"kind":"hub","name":"Back office PC","platform":"windows-x86_64","os_version":"Windows 11 Pro",)"
       R"("app_version":"1.4.2","hardware_id_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::enrolment_request_body(c.request), c.body);
}

// The limit is sixty characters, which for UTF-8 text can be more than sixty bytes. Text of
// exactly sixty characters stays whole, and one or five more are cut off.
TEST(EnrolmentRequestBody, CutsTheOperatingSystemTextToSixtyCharactersNotBytes) {
  const std::string sixty(60, 'a');
  // 58 letters, two accented letters of 2 bytes each and a sign of 3 bytes make 61 characters in
  // 65 bytes. The cut drops the last sign and leaves 60 characters in 62 bytes; counting bytes
  // would have stopped after the first accented letter.
  const std::string accented = std::string(58, 'a') + "\xC3\xA9\xC3\xBC\xE2\x82\xAC";  // 61 characters
  const struct {
    std::string os_version;
    std::string sent;
  } cases[] = {
      {sixty, sixty},
      {sixty + "b", sixty},
      {sixty + "bcdef", sixty},
      {accented, std::string(58, 'a') + "\xC3\xA9\xC3\xBC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string body = api::enrolment_request_body({"till", std::nullopt, "p", c.os_version, "1", std::nullopt});
    // Parsing the body first lets the case compare the plain value, without depending on how the
    // writer escapes letters outside ASCII.
    EXPECT_EQ(json::Value::parse(body).at("os_version"), c.sent) << body;
  }
}

// The members come in a different order from the usual answer, with an unknown nested object at
// the end that must be skipped whole.
TEST(EnrolmentStartAnswer, ReadsItsMembersInAnyOrderSkippingOthers) {
  auto start = api::read_enrolment_start(
      R"({"interval":5,"expires_in":900,"verification_uri_complete":"https://bo.example/activate?c=WDJB-MJHT",)"
      R"("verification_uri":"https://bo.example/activate","device_code":"GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS",)"
      R"("user_code":"WDJB-MJHT","brand":{"colour":"teal"}})");
  ASSERT_TRUE(start) << start.error().message();
  EXPECT_EQ(start->user_code, "WDJB-MJHT");
  EXPECT_EQ(start->device_code, "GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS");
  EXPECT_EQ(start->verification_uri, "https://bo.example/activate");
  EXPECT_EQ(start->verification_uri_complete, "https://bo.example/activate?c=WDJB-MJHT");
  EXPECT_EQ(start->expires_in, 900u);
  EXPECT_EQ(start->interval, 5u);

  // The optional address may be missing or null, and both read as no value.
  for (std::string_view complete : {"", R"("verification_uri_complete":null,)"}) {
    auto bare = api::read_enrolment_start(R"({"user_code":"U","device_code":"D","verification_uri":"V",)" +
                                          std::string(complete) +
                                          R"("expires_in":18446744073709551615,"interval":0})");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->verification_uri_complete, std::nullopt);
    // 18446744073709551615 is 2 to the power 64 minus 1, the largest value the field can hold, so
    // it must survive without rounding through a floating-point number.
    EXPECT_EQ(bare->expires_in, std::numeric_limits<std::uint64_t>::max());
    // Zero is accepted as an interval, so a caller cannot count on the reader to rule it out.
    EXPECT_EQ(bare->interval, 0u);
  }
}

// Counts must be plain whole numbers: 5.0, -1, "5" and null are all refused, and
// 18446744073709551616, one above the limit, is an error and does not wrap to 0. A repeated member
// is refused even when both values agree.
TEST(EnrolmentStartAnswer, RefusesMissingOrMalformedCountsAndWrapping) {
  // Everything but the interval, without braces, so that each case can add its own interval or
  // wrap the whole.
  const std::string codes = R"("user_code":"U","device_code":"D","verification_uri":"V","expires_in":900)";
  const struct {
    std::string body;
    std::string_view message;
  } cases[] = {
      {"{" + codes + "}", "missing field `interval`"},
      {"{" + codes + R"(,"interval":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {"{" + codes + R"(,"interval":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + codes + R"(,"interval":"5"})", R"(invalid type: string "5", expected u64)"},
      {"{" + codes + R"(,"interval":null})", "invalid type: null, expected u64"},
      {"{" + codes + R"(,"interval":18446744073709551616})", "invalid value: integer `18446744073709551616`"},
      {"{" + codes + R"(,"interval":5,"interval":5})", "duplicate field `interval`"},
      {R"({"data":{)" + codes + R"(,"interval":5}})", "missing field `user_code`"},
      {R"({"device_code":"D","verification_uri":"V","expires_in":9,"interval":5})", "missing field `user_code`"},
      {R"({"user_code":7,"device_code":"D","verification_uri":"V","expires_in":9,"interval":5})",
       "invalid type: integer `7`, expected a string"},
      {"[" + codes + "]", "expected struct EnrolmentStart"},
      {"null", "invalid type: null, expected struct EnrolmentStart"},
      {"{" + codes + R"(,"interval":5} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto start = api::read_enrolment_start(c.body);
    ASSERT_FALSE(start);
    ASSERT_TRUE(start.error().is<err::DecodeFailed>());
    // Searches for a part of the message, so text around it, such as a position, may change
    // freely.
    EXPECT_NE(start.error().message().find(c.message), std::string::npos) << start.error().message();
  }
}

// Whatever offset the answer uses, the expiry ends up as milliseconds in UTC, so times from
// different offsets compare directly.
TEST(DeviceTokenAnswer, HoldsTheExpiryInUtcWithTheDevice) {
  auto token = api::read_device_token(token_body(""));
  ASSERT_TRUE(token) << failure_text(token);
  EXPECT_EQ(std::string_view(token->access_token), "tok-8f3a9c");
  EXPECT_EQ(token->token_type, "Bearer");
  EXPECT_EQ(token->expires_at_ms, NEW_YEAR_2030_MS);
  EXPECT_EQ(token->device.code, "T1");

  // The second time is 19:30 at four and a half hours behind UTC; adding 4:30 gives midnight, the
  // same instant as the first. The third shows that fractions of a second are kept, as 250 more
  // milliseconds.
  const struct {
    std::string_view expires_at;
    std::int64_t ms;
  } times[] = {
      {"2030-01-01T00:00:00Z", NEW_YEAR_2030_MS},
      {"2029-12-31T19:30:00-04:30", NEW_YEAR_2030_MS},
      {"2030-01-01T00:00:00.250Z", NEW_YEAR_2030_MS + 250},
  };
  for (const auto& t : times) {
    auto read = api::read_device_token(R"({"access_token":"a","token_type":"mac","expires_at":")" +
                                       std::string(t.expires_at) + R"(","device":)" + std::string(DEVICE) + "}");
    ASSERT_TRUE(read) << failure_text(read);
    EXPECT_EQ(read->expires_at_ms, t.ms) << t.expires_at;
    EXPECT_EQ(read->token_type, "mac");
  }
}

// The expiry must be a text with a date, a time and an offset. The number 1893456000 is refused
// although it is the same instant in seconds, and so is a time without an offset, since its
// instant would be unclear.
TEST(DeviceTokenAnswer, RefusesMissingMembersAndUnreadableExpiries) {
  // The device member without a trailing comma, so it has to come last in the object.
  const std::string device = R"("device":)" + std::string(DEVICE);
  const struct {
    std::string body;
    std::string_view message;
  } cases[] = {
      {R"({"access_token":"a","token_type":"Bearer","expires_at":1893456000,)" + device + "}",
       "invalid type: integer `1893456000`, expected an RFC 3339 formatted date and time string"},
      {R"({"access_token":"a","token_type":"Bearer","expires_at":null,)" + device + "}",
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"({"access_token":"a","token_type":"Bearer","expires_at":"2030-01-01T00:00:00",)" + device + "}",
       "expected an RFC 3339 formatted date and time string"},
      {R"({"access_token":"a","token_type":"Bearer","expires_at":"next week",)" + device + "}",
       "expected an RFC 3339 formatted date and time string"},
      {R"({"access_token":"a","token_type":"Bearer","expires_at":"2030-01-01T00:00:00Z"})", "missing field `device`"},
      {R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z",)" + device + "}", "missing field `token_type`"},
      {R"({"token_type":"Bearer","expires_at":"2030-01-01T00:00:00Z",)" + device + "}",
       "missing field `access_token`"},
      {R"({"access_token":"a","access_token":"b","token_type":"Bearer","expires_at":"2030-01-01T00:00:00Z",)" +
           device + "}",
       "duplicate field `access_token`"},
      {R"({"data":)" + token_body("") + "}", "missing field `access_token`"},
      {"null", "invalid type: null, expected struct DeviceToken"},
      {"  \n ", "invalid type: null, expected struct DeviceToken"},
      {"[]", "invalid type: sequence, expected struct DeviceToken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = failure_text(api::read_device_token(c.body));
    // On an unexpected success the text is "read", which contains none of the listed messages, so
    // the check fails as it should.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

// The marker text stands in turn as the expiry, in place of the device object, as a member inside
// the device and within an array where the token belongs.
TEST(DeviceTokenAnswer, KeepsTextsOfTheAnswerOutOfItsErrors) {
  // A token-like text in the wrong place must not be echoed into the error, which callers log.
  const std::string cases[] = {
      R"({"access_token":"a","token_type":"tok-SECRET-1","expires_at":"tok-SECRET-1",)" + std::string(R"("device":)") +
          std::string(DEVICE) + "}",
      R"({"access_token":"a","token_type":"Bearer","expires_at":"2030-01-01T00:00:00Z","device":"tok-SECRET-1"})",
      R"({"access_token":"a","token_type":"Bearer","expires_at":"2030-01-01T00:00:00Z","device":{"uuid":"u",)"
      R"("tenant_id":"tok-SECRET-1"}})",
      R"({"access_token":["tok-SECRET-1"],"token_type":"Bearer"})",
  };
  for (const auto& body : cases) {
    const std::string text = failure_text(api::read_device_token(body));
    // Needed beside the next check: a token that decoded by mistake would give "read", which lacks
    // the marker too and would pass unnoticed.
    EXPECT_NE(text, "read");
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
}

// At status 400 these are answers to the poll, not failures. Where "error" says slow_down, an
// "error_code" of access_denied or even wipe_required does not change the outcome.
TEST(PollAnswer, TurnsTheFourRefusalCodesOfErrorIntoOutcomes) {
  const struct {
    std::string_view body;
    std::size_t outcome;
  } cases[] = {
      {R"({"error":"authorization_pending"})", 0},
      {R"({"error":"slow_down"})", 1},
      {R"({"error":"slow_down","error_code":"access_denied","message":"wait"})", 1},
      {R"({"error_code":"wipe_required","error":"slow_down"})", 1},
      {R"({"error":"access_denied"})", 2},
      {R"({"error":"expired_token","error_description":"start again"})", 3},
  };
  for (const auto& c : cases) {
    auto poll = api::poll_outcome(400, c.body);
    ASSERT_TRUE(poll) << c.body << ": " << poll.error().message();
    // Compares the position in the outcome variant: 0 for pending, then 1 for slow_down, 2 for
    // access_denied and 3 for expired_token.
    EXPECT_EQ(poll->outcome.index(), c.outcome) << c.body;
  }
}

// A 400 without a usable "error" member keeps its body for the error report, but masked and
// shortened. A repeated "error" is refused too, although both copies say slow_down.
TEST(PollAnswer, AnyOther400IsUnexpectedWithTheMaskedBody) {
  // 320 letters, of which the error keeps the first 300.
  const std::string long_text(320, 'x');
  const struct {
    std::string body;
    std::string shown;
  } cases[] = {
      {R"({"error_code":"slow_down"})", R"({"error_code":"slow_down"})"},
      {R"({"error":"SLOW_DOWN"})", R"({"error":"SLOW_DOWN"})"},
      {R"({"error":"wipe_required"})", R"({"error":"wipe_required"})"},
      {R"({"error_code":"device_revoked","error":"device_revoked"})",
       R"({"error_code":"device_revoked","error":"device_revoked"})"},
      {R"({"error":null})", R"({"error":null})"},
      {R"({"error":"slow_down","error":"slow_down"})", R"({"error":"slow_down","error":"slow_down"})"},
      {R"({"error":5})", R"({"error":5})"},
      {"Bad Request 0712345678", "Bad Request *******678"},
      {"", ""},
      {long_text, long_text.substr(0, 300)},
  };
  for (const auto& c : cases) {
    auto poll = api::poll_outcome(400, c.body);
    ASSERT_FALSE(poll) << c.body;
    const auto* unexpected = poll.error().get<err::UnexpectedResponse>();
    ASSERT_NE(unexpected, nullptr) << c.body << ": " << poll.error().message();
    EXPECT_EQ(unexpected->status, 400);
    // In the masking case the ten digits 0712345678 become seven stars and the last three digits,
    // while the words before them stay readable.
    EXPECT_EQ(unexpected->body, c.shown);
  }
}

// The status comes first: slow_down under 429 is a rate limit and authorization_pending under 503
// a server error, not outcomes. The function receives just the status and the body, so it has no
// Retry-After header to take a wait from.
TEST(PollAnswer, OtherStatusesGoThroughTheRefusalMappingWithoutAWait) {
  auto limited = api::poll_outcome(429, R"({"error":"slow_down"})");
  ASSERT_FALSE(limited);
  ASSERT_TRUE(limited.error().is<err::RateLimited>()) << limited.error().message();
  EXPECT_EQ(limited.error().get<err::RateLimited>()->retry_after_seconds, std::nullopt);

  auto refused = api::poll_outcome(401, "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<err::Unauthenticated>()) << refused.error().message();

  // The same wipe_required code that a 400 leaves as an unexpected answer becomes a distinct error
  // under 403.
  auto wiped = api::poll_outcome(403, R"({"error_code":"wipe_required"})");
  ASSERT_FALSE(wiped);
  EXPECT_TRUE(wiped.error().is<err::WipeRequired>()) << wiped.error().message();

  auto failed = api::poll_outcome(503, R"({"error":"authorization_pending"})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<err::ServerError>()) << failed.error().message();
}

// With status 200 the body must be a token. A body of blanks is a decoding error and must not pass
// for an approval or for a poll still pending.
TEST(PollAnswer, ApprovalCarriesTheTokenAndABlankApprovalIsUnreadable) {
  auto approved = api::poll_outcome(200, token_body(""));
  ASSERT_TRUE(approved) << approved.error().message();
  const auto* token = std::get_if<EnrolmentPoll::Token>(&approved->outcome);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(std::string_view(token->token.access_token), "tok-8f3a9c");
  EXPECT_EQ(token->token.expires_at_ms, NEW_YEAR_2030_MS);

  for (std::string_view blank : {"", " \r\n"}) {
    auto poll = api::poll_outcome(200, blank);
    ASSERT_FALSE(poll);
    EXPECT_TRUE(poll.error().is<err::DecodeFailed>()) << poll.error().message();
  }
}

}  // namespace

}  // namespace enrolment_test
