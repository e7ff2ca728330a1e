/*
 * Tests the parts of the API client that turn text into values, without sending a request. They
 * cover the building of addresses, the setup of a client, and the reading of refusals, headers,
 * versions and JSON answers. A refusal passes through two steps that are tested apart and then
 * together: read_error_body parses the body, and map_refusal picks the error from the body's code
 * and the status. Most tests run a table of inputs and print the failing input.
 */
#include "sync/api_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sync/https.hpp"

namespace api_client_test {

namespace {

using api::ApiError;
using namespace api::api_error;

// An escaped slash keeps a value within its own segment: "a/b c" becomes "a%2Fb%20c". Dots are
// unreserved and stay, so "../x" keeps its two dots. Escaping goes byte by byte, which gives "é"
// two escapes in UTF-8.
TEST(RequestAddress, PathSegmentsEscapeAllButUnreservedBytes) {
  const struct {
    std::string_view value;
    std::string_view segment;
  } cases[] = {
      {"0192f0a0-0000-7000-8000-0000000000e1", "0192f0a0-0000-7000-8000-0000000000e1"},
      {"catalogue_items", "catalogue_items"},
      {"a.b~c", "a.b~c"},
      {"a/b c", "a%2Fb%20c"},
      {"../x?y#z", "..%2Fx%3Fy%23z"},
      {"mkate+chai", "mkate%2Bchai"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(api::path_segment(c.value), c.segment) << c.value;
}

// Differs from path_segment in three ways: a space becomes "+", "*" stays as it is, and "~" is
// escaped. Since "+" stands for a space here, a real plus has to become %2B.
TEST(RequestAddress, QueryComponentsAreFormEncoded) {
  const struct {
    std::string_view value;
    std::string_view component;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10%3A00%3A00Z"},
      {"a b", "a+b"},
      {"*-._~", "*-._%7E"},
      {"x&y=z+1", "x%26y%3Dz%2B1"},
      {"é", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::query_component(c.value), c.component) << c.value;
}

TEST(ApiClientSetup, TrailingSlashesOfTheBaseAddressAreRemoved) {
  const struct {
    std::string_view given;
    std::string_view kept;
  } cases[] = {
      {"https://bo.example/api/v1", "https://bo.example/api/v1"},
      {"https://bo.example/api/v1/", "https://bo.example/api/v1"},
      {"https://bo.example/api/v1///", "https://bo.example/api/v1"},
  };
  for (const auto& c : cases) {
    auto client = api::ApiClient::make(c.given, "VorlekTill/1.4.0 (windows)");
    ASSERT_TRUE(client.has_value()) << client.error().message();
    EXPECT_EQ(client->base_url(), c.kept);
    // A new client has no token until with_token is called.
    EXPECT_FALSE(client->has_token());
  }
}

TEST(ApiClientSetup, UserAgentThatAHeaderCannotCarryIsRefused) {
  // A line break would end the header and begin another. The second agent gives its length, 11,
  // because a string_view made from the bare literal would stop at the NUL and pass as "Vorlek".
  const std::string_view agents[] = {"VorlekTill/1.4\r\nX-Evil: 1", std::string_view("Vorlek\0Till", 11),
                                     "Vorlek\x7FTill"};
  for (const std::string_view agent : agents) {
    auto client = api::ApiClient::make("https://bo.example/api/v1", agent);
    ASSERT_FALSE(client.has_value());
    EXPECT_TRUE(client.error().is<Network>()) << client.error().message();
  }
  // A tab is the control character that a header value may carry.
  EXPECT_TRUE(api::ApiClient::make("https://bo.example/api/v1", "Vorlek\tTill/1.0 (linux)").has_value());
}

TEST(ApiClientSetup, WithTokenReplacesTheToken) {
  auto client = api::ApiClient::make("https://bo.example/api/v1", "VorlekTill/1.4.0 (linux)");
  ASSERT_TRUE(client.has_value());
  // with_token is called on a moved client, so the earlier variable is not used again. The second
  // token is longer than the first, which would show a leftover length or a cut.
  auto first = std::move(*client).with_token("tok-1");
  auto second = std::move(first).with_token("tok-2-longer-than-the-first-one-by-far");
  ASSERT_TRUE(second.has_token());
  EXPECT_EQ(std::string_view(second.token()->data(), second.token()->size()),
            "tok-2-longer-than-the-first-one-by-far");
}

// ---- refusal bodies --------------------------------------------------------------------------------

TEST(ErrorBodyReading, MembersAreReadOrTheWholeBodyCountsAsAbsent) {
  // `error_code` and `error` are kept apart, as map_refusal ranks them. The unknown member "extra"
  // is skipped whatever it contains.
  auto full = api::read_error_body(
      R"({"error_code":"tab_held","error":"other","message":"held","holder":"Till 2",)"
      R"("errors":{"phone":["bad"],"name":["short","empty"]},"extra":[1,{"a":null}]})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->error_code, "tab_held");
  EXPECT_EQ(full->error, "other");
  EXPECT_EQ(full->message, "held");
  EXPECT_EQ(full->holder, "Till 2");
  ASSERT_TRUE(full->errors.has_value());
  EXPECT_EQ(full->errors->size(), 2u);
  EXPECT_EQ(full->errors->begin()->first, "name");  // ascending names
  EXPECT_EQ(full->errors->at("name"), (std::vector<std::string>{"short", "empty"}));

  // A null member counts as not sent, but the body itself is still present.
  auto nulls = api::read_error_body(R"({"error_code":null,"error":null,"message":null,"errors":null,"holder":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->error_code || nulls->error || nulls->message || nulls->errors || nulls->holder);

  // A name repeated inside `errors` is allowed and its last list wins. A repeated member of the
  // body itself is not, as the first text in the list below shows.
  auto twice = api::read_error_body(R"({"errors":{"a":["1"],"a":["2","3"]}})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->errors->at("a"), (std::vector<std::string>{"2", "3"}));

  EXPECT_TRUE(api::read_error_body("  {}  \n").has_value());

  // One member of the wrong type discards the whole body, not just that member. An array is
  // refused even though it has five elements, as many as the body has members, and so is anything
  // but white space after the object.
  for (std::string_view absent : {
           R"({"message":"a","message":"b"})",
           R"({"errors":{"phone":"bad"}})",
           R"({"errors":{"phone":[1]}})",
           R"({"errors":["phone"]})",
           R"({"error_code":7})",
           R"({"holder":{"name":"x"}})",
           R"(["a","b","c","d","e"])",
           R"({"error":"x"} trailing)",
           R"({"error":"x"}{})",
           "not json",
           "",
           "null",
       })
    EXPECT_FALSE(api::read_error_body(absent).has_value()) << absent;
}

// ---- refusal mapping -------------------------------------------------------------------------------

TEST(RefusalMapping, EachRuleInOrder) {
  // The order of the rules decides the result. The body's code comes first, and `error` is looked
  // at only when `error_code` is absent. So 401 with error_code "other" and error "wipe_required"
  // ends as unauthenticated: "other" matches no rule and the status decides. A 409 needs a code to
  // count as a conflict; without one it is an unexpected response.
  const struct {
    std::uint16_t status;
    std::string_view body;
    std::optional<std::uint64_t> retry_after;
    std::string_view code;
    std::string_view text;
  } cases[] = {
      // codes decide before any status
      {401, R"({"error_code":"device_revoked"})", {}, "device_revoked", "this device was revoked"},
      {500, R"({"error":"wipe_required"})", {}, "wipe_required", "the server asked this device to wipe itself"},
      {409, R"({"error_code":"resync_required"})", {}, "resync_required",
       "the change log no longer has this device's position"},
      // error_code wins over error, even when empty; codes are case-sensitive
      {401, R"({"error_code":"other","error":"wipe_required"})", {}, "unauthenticated", "the device token was refused"},
      {409, R"({"error_code":"","error":"device_revoked"})", {}, "conflict",
       "the server refused because of the record's state (): "},
      {400, R"({"error":"Wipe_Required"})", {}, "unexpected_response",
       R"(unexpected response 400: {"error":"Wipe_Required"})"},
      {401, "", {}, "unauthenticated", "the device token was refused"},
      {404, "", {}, "not_found", "not found: "},
      {404, R"({"error":"not_found","message":"no tab 123456789012"})", {}, "not_found",
       "not found: no tab 123456789012"},
      {409, R"({"error":"tab_closed","message":"closed by 1234567890"})", {}, "conflict",
       "the server refused because of the record's state (tab_closed): closed by *******890"},
      {409, R"({"message":"no code"})", {}, "unexpected_response", R"(unexpected response 409: {"message":"no code"})"},
      {409, "oops 1234567890", {}, "unexpected_response", "unexpected response 409: oops *******890"},
      {410, "", {}, "resync_required", "the change log no longer has this device's position"},
      {410, R"({"error":"gone","message":"x"})", {}, "resync_required",
       "the change log no longer has this device's position"},
      {422, R"({"message":"phone 0712345678 is taken","errors":null})", {}, "validation_failed",
       "the server refused the request as invalid: phone 0712345678 is taken"},
      {422, R"({"message":"bad","errors":{"phone":"taken"}})", {}, "validation_failed",
       "the server refused the request as invalid: "},
      {429, "", 120, "rate_limited", "too many requests"},
      {500, "", {}, "server_error", "the server failed with status 500"},
      {599, "<html>", {}, "server_error", "the server failed with status 599"},
      {600, "x", {}, "unexpected_response", "unexpected response 600: x"},
      {418, "", {}, "unexpected_response", "unexpected response 418: "},
      {302, "", {}, "unexpected_response", "unexpected response 302: "},
  };
  for (const auto& c : cases) {
    // A 422 whose `errors` has the wrong shape loses its message as well, because the body then
    // counts as absent. Long digit runs are masked in the text of a conflict or an unexpected
    // response, but a 422 message is kept as sent.
    const ApiError e = api::map_refusal(c.status, c.body, c.retry_after);
    EXPECT_EQ(e.code(), c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.message(), c.text) << c.status << " " << c.body;
  }
}

TEST(RefusalMapping, PayloadsKeepWhatTheServerSent) {
  const ApiError conflict =
      api::map_refusal(409, R"({"error_code":"held","message":"held 1234567890","holder":"Till 0712345678"})", {});
  ASSERT_TRUE(conflict.is<Conflict>());
  EXPECT_EQ(conflict.get<Conflict>()->message_text, "held *******890");
  // Only the message is masked; the holder keeps its ten digits.
  EXPECT_EQ(conflict.get<Conflict>()->holder, "Till 0712345678");

  const ApiError invalid = api::map_refusal(422, R"({"message":"no","errors":{"qty":["must be 1"]}})", {});
  ASSERT_TRUE(invalid.is<ValidationFailed>());
  EXPECT_EQ(invalid.get<ValidationFailed>()->errors.at("qty"), std::vector<std::string>{"must be 1"});
  const ApiError no_errors = api::map_refusal(422, R"({"message":"no","errors":null})", {});
  // A null `errors` gives an empty map, so a caller can go through it without a check.
  EXPECT_TRUE(no_errors.get<ValidationFailed>()->errors.empty());

  EXPECT_EQ(api::map_refusal(429, "", 7).get<RateLimited>()->retry_after_seconds, 7u);
  // No header stays distinct from a wait of 0 seconds.
  EXPECT_EQ(api::map_refusal(429, "", std::nullopt).get<RateLimited>()->retry_after_seconds, std::nullopt);

  // A body that is not JSON is cut to 300 characters and masked.
  const std::string long_body = std::string(290, 'x') + "12345678901234567890";
  // The cut comes before the masking. Of the 310 characters 300 remain, which leaves ten digits,
  // and these become seven stars and "890". Masking first would have left ten stars at the end.
  const ApiError unexpected = api::map_refusal(409, long_body, {});
  ASSERT_TRUE(unexpected.is<UnexpectedResponse>());
  EXPECT_EQ(unexpected.get<UnexpectedResponse>()->status, 409);
  EXPECT_EQ(unexpected.get<UnexpectedResponse>()->body, std::string(290, 'x') + "*******890");
}

// Only whole seconds are read, with an optional plus sign and with spaces or tabs around them. The
// date form of the header gives no value, and neither does a number above UINT64_MAX; it is not
// lowered to the limit.
TEST(RefusalMapping, RetryAfterForms) {
  const struct {
    std::optional<std::string_view> value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"120", 120},
      {"+7", 7},
      {" 30\t", 30},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\xC3\xA9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(api::read_retry_after(c.value), c.seconds) << c.value.value_or("(none)");
}

// ---- server headers --------------------------------------------------------------------------------

https::Head head_with(std::vector<std::pair<std::string, std::string>> headers) {
  // A list of pairs keeps the order and allows a name twice, which the test of repeated headers
  // needs.
  https::Head head;
  head.status = 200;
  head.headers = std::move(headers);
  return head;
}

// Unlike Retry-After, a sequence may be negative, down to INT64_MIN. A number one past INT64_MAX
// gives no value, and so does a second sign, a space between digits or a control character.
TEST(ServerHeaderReading, LatestSequence) {
  const struct {
    std::string_view value;
    std::optional<std::int64_t> seq;
  } cases[] = {
      {"42", 42},
      {" 42\t", 42},
      {"-3", -3},
      {"+5", 5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"4.2", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"0x10", std::nullopt},
      {"4\x7F", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::read_server_headers(head_with({{"X-Pos-Latest-Seq", std::string(c.value)}})).latest_seq, c.seq)
        << c.value;
}

// A time needs a zone: 13:00:00.250+03:00 is 10:00 UTC plus 250 ms, while the same form without a
// zone is refused. Leading space is refused too, although the sequence header allows it. The date
// must exist, so 30 February gives no value.
TEST(ServerHeaderReading, ServerTime) {
  const struct {
    std::string_view value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2024-05-01T10:00:00Z", 1'714'557'600'000},
      {"2024-05-01 10:00:00Z", 1'714'557'600'000},
      {"2024-05-01T13:00:00.250+03:00", 1'714'557'600'250},
      {"2024-05-01T10:00:00", std::nullopt},
      {" 2024-05-01T10:00:00Z", std::nullopt},
      {"Wed, 01 May 2024 10:00:00 GMT", std::nullopt},
      {"2024-02-30T10:00:00Z", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::read_server_headers(head_with({{"X-Pos-Server-Time", std::string(c.value)}})).server_time_ms, c.ms)
        << c.value;
}

TEST(ServerHeaderReading, NamesMatchWithoutCaseAndTheFirstValueCounts) {
  const auto headers = api::read_server_headers(head_with({
      {"x-pos-latest-seq", "7"},
      {"X-POS-LATEST-SEQ", "8"},
      {"X-Pos-Min-App-Version", " 1.4.0 "},
      {"Content-Type", "application/json"},
  }));
  EXPECT_EQ(headers.latest_seq, 7);
  // The version comes back with its spaces; compare_versions drops surrounding white space itself.
  EXPECT_EQ(headers.min_app_version, " 1.4.0 ");
  EXPECT_EQ(headers.server_time_ms, std::nullopt);

  // An unreadable first value makes the header absent; a later one is not tried.
  const auto unreadable = api::read_server_headers(head_with({
      {"X-Pos-Min-App-Version", "1.4\xC3\xA9"},
      {"X-Pos-Latest-Seq", "7\r"},
      {"X-Pos-Latest-Seq", "8"},
  }));
  // Equal to a default-made value, so neither the version nor the second sequence, 8, came
  // through.
  EXPECT_EQ(unreadable, api::ServerHeaders{});
}

// ---- transport failures ----------------------------------------------------------------------------

TEST(TransportFailure, KindsMapToTheirErrors) {
  using Kind = https::Failure::Kind;
  EXPECT_TRUE(api::transport_error({Kind::Timeout, "Connection timed out after 10001 milliseconds"}).is<Timeout>());
  const ApiError decode = api::transport_error({Kind::Decode, "Error while processing content unencoding"});
  // The transport's own text follows a fixed beginning, so the cause stays visible in the message.
  EXPECT_EQ(decode.message(), "the response could not be read: Error while processing content unencoding");
  const ApiError network = api::transport_error({Kind::Network, "Could not resolve host: bo.example"});
  EXPECT_EQ(network.message(), "the server cannot be reached: Could not resolve host: bo.example");
}

// ---- masking and versions --------------------------------------------------------------------------

TEST(DigitMasking, LongRunsAreHiddenAndTextIsCut) {
  // A run of up to eight digits stays; from nine on, all but the last three become stars, so
  // 123456789 turns into ******789. The cut to 300 characters comes first. After 295 letters only
  // five of thirteen digits are left, too few to be masked, while after 290 letters ten are left
  // and seven of them are hidden.
  const struct {
    std::string input;
    std::string masked;
  } cases[] = {
      {"till 12345678 ok", "till 12345678 ok"},
      {"phone 123456789", "phone ******789"},
      {"card 1234567890!", "card *******890!"},
      {"a1b22c333", "a1b22c333"},
      {"M-Pesa QK7 254712345678 KES", "M-Pesa QK7 *********678 KES"},
      {"é123456789é", "é******789é"},
      {"", ""},
      {std::string(301, 'a'), std::string(300, 'a')},
      {std::string(299, 'a') + "é1", std::string(299, 'a') + "é"},
      {std::string(290, 'x') + "1234567890123", std::string(290, 'x') + "*******890"},
      {std::string(295, 'x') + "1234567890123", std::string(295, 'x') + "12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::redact_digits(c.input), c.masked) << c.input;
}

// The text is 602 bytes long and 600 must remain. A cut at 300 bytes would keep only 150
// characters.
TEST(DigitMasking, CountsCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 301; ++i) text += "é";
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += "é";
  EXPECT_EQ(api::redact_digits(text), kept);
}

// compare_versions tells whether the first version is lower than the second, so equal versions
// give false. Three numbers count: missing ones are 0, which makes "1.2" equal to "1.2.0", and a
// fourth is ignored. They are compared as numbers, so 1.9 is lower than 1.10.
TEST(VersionComparison, PaddedThreeNumberRule) {
  // A part that is not a number counts as 0, so "beta" is lower than "1". One too large for 64
  // bits does as well: 18446744073709551616 is lower than 1, while the number just below it is
  // not. "+" separates parts like a dot, which makes "1.2+5" read as 1.2.5. Each leading small "v"
  // is dropped, but "V1.3" keeps its capital and reads as 0.3.0.
  const struct {
    std::string_view a;
    std::string_view b;
    bool lower;
  } cases[] = {
      {"0.4.0", "0.5.0", true},
      {"1.9", "1.10", true},
      {"1.10", "1.9", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1", "1.0.1", true},
      {"beta", "1", true},
      {"1.2.3", "1.2.3", false},
      {"1.2.3-beta", "1.2.3", false},
      {"1.2.3.7", "1.2.3", false},
      {"1.2.3", "1.2.3.7", false},
      {"1.2-rc1", "1.2.1", true},
      {"1.2-rc1", "1.2.0", false},
      {"1.2+5", "1.2.4", false},
      {"v1.2.0", "1.2.0", false},
      {"vv1.3", "1.2.9", false},
      {"V1.3", "1.0.0", true},
      {" 1.3.0\n", "1.3.1", true},
      {"1.3.", "1.3.1", true},
      {"18446744073709551616", "1", true},
      {"18446744073709551615", "1", false},
      {"", "0.0.1", true},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api::compare_versions(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

// ---- decoding ---------------------------------------------------------------------------------------

struct Seq {
  // A record with a single number, just enough to test decoding without a real answer type.
  std::int64_t seq = 0;
};

std::expected<void, json::Error> read_seq(json::Reader& reader, Seq& record) {
  // `true` marks the field as required, which is why "{}" fails to decode below.
  static constexpr json::Field fields[] = {{"seq", true}};
  return json::read_record(reader, "Seq", fields,
                           [&](std::size_t) -> std::expected<void, json::Error> {
                             // The callback ignores the field's index because there is only one
                             // field. A failed read is passed on unchanged and leaves `record` as
                             // it was.
                             auto n = reader.read_integer(INT64_MIN, INT64_MAX, "i64");
                             if (!n) return std::unexpected(n.error());
                             record.seq = *n;
                             return {};
                           });
}

TEST(AnswerDecoding, RecordThenOnlyWhiteSpace) {
  auto ok = api::decode<Seq>(" {\"seq\": 5}\n\t", read_seq);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->seq, 5);

  // In turn: text after the record, null in place of a record, a repeated field and a missing one.
  for (std::string_view bad : {R"({"seq":5} x)", "null", R"({"seq":5,"seq":6})", R"({})"}) {
    auto r = api::decode<Seq>(bad, read_seq);
    ASSERT_FALSE(r.has_value()) << bad;
    ASSERT_TRUE(r.error().is<DecodeFailed>());
    // The inputs are single lines, so the line is 1; the column differs from case to case and is
    // left open.
    EXPECT_NE(r.error().get<DecodeFailed>()->detail.find(" at line 1 column "), std::string::npos)
        << r.error().message();
  }
}

TEST(AnswerDecoding, DataWrapperNeedsExactlyOneData) {
  const auto wrapped = [](std::string_view text) {
    // The lambda gives read_data_wrapper the two-argument form that decode calls, with read_seq
    // reading what is inside.
    return api::decode<Seq>(text, [](json::Reader& r, Seq& s) { return api::read_data_wrapper(r, s, read_seq); });
  };
  // Other members such as "meta" are skipped, even ahead of the data. A missing "data" and a
  // repeated one both fail; neither the first nor the last is picked.
  auto ok = wrapped(R"({"meta":1,"data":{"seq":9}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->seq, 9);
  EXPECT_FALSE(wrapped(R"({"meta":1})").has_value());
  EXPECT_FALSE(wrapped(R"({"data":{"seq":1},"data":{"seq":2}})").has_value());
  auto wrong = wrapped("7");
  ASSERT_FALSE(wrong.has_value());
  // The error names the wrapper, not Seq, because the bare 7 fails before the inner record is
  // reached.
  EXPECT_NE(wrong.error().message().find("struct DataWrapper"), std::string::npos) << wrong.error().message();
}

}  // namespace

}  // namespace api_client_test
