// The client core against the fake back office over real HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sync/api_client.hpp"
#include "sync/https.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"

namespace api_exchange_test {

namespace {

using namespace std::chrono_literals;
using api::ApiError;
using namespace api::api_error;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;

// The first test compares the User-Agent header with this text, so the client has to send it
// unchanged.
constexpr std::string_view AGENT = "VorlekTill/1.4.0 (linux)";

// Most tests send this request. The base URL already ends in /api/v1, so it arrives at
// /api/v1/pos/device, the path under which they register their answers.
const api::Request DEVICE{api::Method::Get, "/pos/device", "", std::nullopt};

// One integer is enough to tell which answer came back, so each test picks its own number.
struct Seq {
  std::int64_t seq = 0;
};

// The table has a single field, so the callback can ignore the field index it is given. With a
// second field it would have to choose by that index.
std::expected<void, json::Error> read_seq(json::Reader& reader, Seq& record) {
  static constexpr json::Field fields[] = {{"seq", true}};
  return json::read_record(reader, "Seq", fields, [&](std::size_t) -> std::expected<void, json::Error> {
    auto n = reader.read_integer(INT64_MIN, INT64_MAX, "i64");
    // Returning here leaves the record untouched when the value is not an integer.
    if (!n) return std::unexpected(n.error());
    record.seq = *n;
    return {};
  });
}

// GoogleTest builds a new fixture for each test, so registered answers and recorded requests do
// not carry over from one test to the next.
class BackOfficeExchange : public ::testing::Test {
 protected:
  // Short limits, so the stalled answers below end quickly.
  static constexpr https::Limits SHORT{1000ms, 1500ms, 1000ms, false};

  // Passing std::nullopt gives a client without a token; leaving the argument out gives one with
  // "tok-1".
  api::ApiClient client_at(std::string_view base_url, std::optional<std::string_view> token = "tok-1") {
    auto made = api::ApiClient::make(base_url, AGENT, SHORT);
    EXPECT_TRUE(made.has_value());
    if (!made) return api::ApiClient::make("https://127.0.0.1:1", AGENT).value();
    if (!token) return std::move(*made);
    return std::move(*made).with_token(*token);
  }
  api::ApiClient client(std::optional<std::string_view> token = "tok-1") { return client_at(office.base_url(), token); }

  FakeBackOffice office;
  // This must stay below office: members are initialised in order of declaration, and ca_file() is
  // called on the running office. Destruction runs the other way, so the variable is dropped
  // before the office is.
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
};

TEST_F(BackOfficeExchange, RequestCarriesAcceptAgentAndBearer) {
  office.on("POST", "/api/v1/pos/mutations", FakeResponse::json(200, R"({"seq":3})"));
  // The extra slashes must be trimmed before the route is joined on; the target checked below has
  // one slash between /api/v1 and pos.
  auto c = client_at(office.base_url() + "///");
  // The query carries its own question mark, and only the value is encoded: "5 6" becomes 5+6.
  const api::Request post{api::Method::Post, "/pos/mutations", "?after=" + api::query_component("5 6"),
                          R"({"a":1})"};
  auto answer = api::send<Seq>(c, post, read_seq);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->record.seq, 3);

  const auto sent = office.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/pos/mutations?after=5+6");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), AGENT);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].body, R"({"a":1})");
}

TEST_F(BackOfficeExchange, ClientWithoutTokenSendsNoAuthorizationAndNoBody) {
  office.on("GET", "/api/v1/pos/device", FakeResponse::json(200, "{}"));
  // The answer "{}" has no seq, which does not matter here because this call reads no record.
  ASSERT_TRUE(api::send_without_body(client(std::nullopt), DEVICE).has_value());
  const auto sent = office.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(sent[0].body, "");
}

// A control character in the token or a plain http address must fail as a Network error before
// anything is sent. The valid answer registered first means that a request that did get out would
// succeed and be noticed.
TEST_F(BackOfficeExchange, UnsendableTokenOrPlainHttpSendsNothing) {
  office.on("GET", "/api/v1/pos/device", FakeResponse::json(200, "{}"));
  const std::string plain = "http://127.0.0.1:" + std::to_string(office.port()) + "/api/v1";
  const struct {
    std::string base_url;
    std::string_view token;
  } cases[] = {
      {office.base_url(), "tok\nen"},
      {office.base_url(), "tok\ren"},
      {office.base_url(), "tok\x7F"},
      {plain, "tok-1"},
  };
  for (const auto& c : cases) {
    auto r = api::send_without_body(client_at(c.base_url, c.token), DEVICE);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<Network>()) << r.error().message();
    // The error text must not repeat the token, since messages can end up in logs or on screen.
    EXPECT_EQ(r.error().message().find(c.token), std::string::npos);
  }
  // The office is shared by the four cases, so one check after the loop covers them together.
  EXPECT_TRUE(office.requests().empty());
}

// Each case stops at a later stage: no usable connection, no response head, then a head with an
// unfinished body. The three must end in the same Timeout error.
TEST_F(BackOfficeExchange, StalledConnectHeadOrBodyTimesOut) {
  testing_support::SilentServer silent;
  FakeResponse no_head = FakeResponse::json(200, "{}");
  no_head.stall = FakeResponse::Stall::Head;
  FakeResponse half_body = FakeResponse::json(200, R"({"seq":1,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxx"})");
  half_body.stall = FakeResponse::Stall::Body;
  office.on("GET", "/api/v1/head", no_head);
  office.on("GET", "/api/v1/body", half_body);

  const struct {
    std::string base_url;
    std::string route;
  } cases[] = {{silent.origin(), "/connect"}, {office.origin(), "/api/v1/head"}, {office.origin(), "/api/v1/body"}};
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = api::send<Seq>(client_at(c.base_url), {api::Method::Get, c.route, "", std::nullopt}, read_seq);
    ASSERT_FALSE(r.has_value()) << c.route;
    EXPECT_TRUE(r.error().is<api::api_error::Timeout>()) << c.route << ": " << r.error().message();
    // The limits in SHORT add up to 3.5 seconds, so 10 seconds leaves room for a slow machine.
    // This catches a timeout that comes far too late; a call that never returned would not reach
    // this line.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.route;
  }
}

TEST_F(BackOfficeExchange, SlowHeadWithinTheLimitIsRead) {
  FakeResponse slow = FakeResponse::json(200, R"({"seq":4})");
  // At 300 ms the wait is well below the smallest limit in SHORT, 1000 ms, so the delay alone must
  // not cause a timeout.
  slow.delay = 300ms;
  office.on("GET", "/api/v1/pos/device", slow);
  auto r = api::send<Seq>(client(), DEVICE, read_seq);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->record.seq, 4);
}

TEST_F(BackOfficeExchange, GzipAnswersAreUnpackedAndCorruptOnesFail) {
  FakeResponse packed = FakeResponse::json(200, R"({"seq":12})");
  packed.gzip = true;
  FakeResponse corrupt = FakeResponse::json(200, R"({"seq":12})");
  corrupt.corrupt_gzip = true;
  // Queued answers are used up in order, one per request: the first call gets the good one and the
  // second the damaged one.
  office.queue("GET", "/api/v1/pos/device", packed);
  office.queue("GET", "/api/v1/pos/device", corrupt);
  auto c = client();

  auto ok = api::send<Seq>(c, DEVICE, read_seq);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->record.seq, 12);
  // A server may pack its answer only if the client offers it. With value_or, a missing header
  // fails the check instead of reading an empty optional.
  EXPECT_NE(office.requests()[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);

  auto bad = api::send<Seq>(c, DEVICE, read_seq);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<DecodeFailed>()) << bad.error().message();
}

TEST_F(BackOfficeExchange, RedirectIsNotFollowed) {
  FakeResponse moved{302, {{"Location", office.base_url() + "/pos/elsewhere"}}, ""};
  office.on("GET", "/api/v1/pos/device", moved);
  // The redirect target has a valid answer, so a client that followed the redirect would return a
  // record and fail the next assertion.
  office.on("GET", "/api/v1/pos/elsewhere", FakeResponse::json(200, R"({"seq":1})"));
  auto r = api::send<Seq>(client(), DEVICE, read_seq);
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().is<UnexpectedResponse>()) << r.error().message();
  EXPECT_EQ(r.error().get<UnexpectedResponse>()->status, 302);
  EXPECT_EQ(office.requests().size(), 1u);
}

// Nothing, blank space and null all count as success when no record is wanted, but not when one
// is. Text after the first JSON value spoils both calls, so the body is checked even when the
// caller discards it.
TEST_F(BackOfficeExchange, SuccessBodies) {
  const struct {
    FakeResponse response;
    bool without_body_ok;
    bool record_ok;
  } cases[] = {
      {FakeResponse{204, {}, ""}, true, false},
      {FakeResponse::json(200, " \r\n"), true, false},
      {FakeResponse::json(200, "null"), true, false},
      {FakeResponse::json(201, R"({"seq":2})"), true, true},
      {FakeResponse::json(200, R"({"seq":2} {"seq":3})"), false, false},
      {FakeResponse::json(200, R"({"seq":2} x)"), false, false},
      {FakeResponse::json(200, "<html>"), false, false},
  };
  auto c = client();
  for (const auto& k : cases) {
    // The same answer is queued twice because the two calls below use up one each.
    office.queue("GET", "/api/v1/pos/device", k.response);
    office.queue("GET", "/api/v1/pos/device", k.response);
    auto plain = api::send_without_body(c, DEVICE);
    auto record = api::send<Seq>(c, DEVICE, read_seq);
    EXPECT_EQ(plain.has_value(), k.without_body_ok) << k.response.status << " " << k.response.body;
    EXPECT_EQ(record.has_value(), k.record_ok) << k.response.status << " " << k.response.body;
    if (!plain) {
      EXPECT_TRUE(plain.error().is<DecodeFailed>()) << plain.error().message();
    }
    if (!record) {
      EXPECT_TRUE(record.error().is<DecodeFailed>()) << record.error().message();
    }
  }
}

TEST_F(BackOfficeExchange, ServerHeadersAndInvalidUtf8) {
  // The byte E9 alone is not valid UTF-8 and comes back as U+FFFD, the three bytes EF BF BD. The
  // quotes stay because send_text returns the text unparsed.
  FakeResponse answer = FakeResponse::json(200, "\"caf\xE9\"");
  answer.headers.emplace_back("X-Pos-Latest-Seq", "-3");
  // 13:00 at +03:00 is 10:00 UTC, which gives the 1,714,557,600,000 milliseconds expected below.
  // The header after it is in lower case because names must match regardless of case.
  answer.headers.emplace_back("X-Pos-Server-Time", "2024-05-01 13:00:00+03:00");
  answer.headers.emplace_back("x-pos-min-app-version", "1.5.0");
  office.on("GET", "/api/v1/pos/device", answer);
  auto r = api::send_text(client(), DEVICE);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(std::string_view(r->body), "\"caf\xEF\xBF\xBD\"");
  EXPECT_EQ(r->headers.latest_seq, -3);
  EXPECT_EQ(r->headers.server_time_ms, 1'714'557'600'000);
  EXPECT_EQ(r->headers.min_app_version, "1.5.0");
}

TEST_F(BackOfficeExchange, AnswersArriveWholeWhateverTheirSizeAndShape) {
  const struct {
    std::string_view name;
    bool chunked;
    bool gzip;
  } shapes[] = {{"with its length", false, false},
                {"chunked, no length", true, false},
                {"packed, the packed length", false, true},
                {"chunked and packed", true, true}};
  auto c = client();
  for (const std::size_t size : {1UL, 1024UL, 1025UL, 70'000UL, 1'500'000UL}) {
    std::string sent(size, '\0');
    // Stepping by 7 alone would repeat every 26 letters, so i / 26 shifts each run by one: index 0
    // gives 'a' and index 26 gives 'b'. The pattern repeats only after 676 bytes, which makes lost
    // or swapped pieces show.
    for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    for (const auto& shape : shapes) {
      FakeResponse answer = FakeResponse::json(200, sent);
      answer.chunked = shape.chunked;
      answer.gzip = shape.gzip;
      office.queue("GET", "/api/v1/pos/device", answer);
      auto r = api::send_text(c, DEVICE);
      ASSERT_TRUE(r.has_value()) << shape.name << ": " << r.error().message();
      // Comparing inside EXPECT_TRUE keeps bodies of up to 1.5 million letters out of the failure
      // text.
      EXPECT_TRUE(std::string_view(r->body) == sent) << shape.name << ", " << size << " bytes";
    }
  }
}

TEST_F(BackOfficeExchange, ExceptionFromAHandlerComesOutOfTheCallAndTheClientGoesOn) {
  office.on("GET", "/api/v1/pos/device", FakeResponse::json(200, R"({"seq":5})"));
  auto c = client();
  https::Handlers throwing;
  throwing.on_body = [](std::string_view) -> https::Next { throw std::bad_alloc(); };
  EXPECT_THROW((void)api::execute(c, DEVICE, throwing), std::bad_alloc);
  // Clearing the handlers first removes on_body, so the second exception can only come from
  // on_head.
  throwing = {};
  throwing.on_head = [](const https::Head&) -> https::Next { throw std::length_error("head"); };
  EXPECT_THROW((void)api::execute(c, DEVICE, throwing), std::length_error);

  // The same client must still work after two calls were cut short by exceptions.
  auto r = api::send<Seq>(c, DEVICE, read_seq);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->record.seq, 5);
}

// A 401 is told apart by its error_code, and an empty 404 leaves nothing after the colon. In the
// 409 text the digits are masked except for the last three, so 1234567890 shows as *******890.
TEST_F(BackOfficeExchange, RefusalsEndToEnd) {
  FakeResponse busy = FakeResponse::json(429, "{}");
  busy.headers.emplace_back("Retry-After", "120");
  const struct {
    FakeResponse response;
    std::string_view text;
  } cases[] = {
      {FakeResponse::json(401, R"({"error_code":"device_revoked"})"), "this device was revoked"},
      {FakeResponse::json(401, "{}"), "the device token was refused"},
      {FakeResponse::json(404, ""), "not found: "},
      {FakeResponse::json(409, R"({"error":"held","message":"by 1234567890"})"),
       "the server refused because of the record's state (held): by *******890"},
      {busy, "too many requests"},
      {FakeResponse::json(503, "down"), "the server failed with status 503"},
  };
  auto c = client();
  for (const auto& k : cases) {
    office.queue("GET", "/api/v1/pos/device", k.response);
    auto r = api::send<Seq>(c, DEVICE, read_seq);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), k.text);
    // The waiting time is not part of the message, so it is read from the error itself.
    if (k.response.status == 429) {
      EXPECT_EQ(r.error().get<RateLimited>()->retry_after_seconds, 120u);
    }
  }
}

TEST_F(BackOfficeExchange, OneClientServesSeveralThreadsAtOnce) {
  // The handler echoes the number from the query, so after=305 is answered with seq 305, and a
  // caller given another thread's answer would notice.
  office.on("GET", "/api/v1/pos/changes", [](const testing_support::RecordedRequest& request) {
    return FakeResponse::json(200, R"({"seq":)" + request.query.substr(std::string_view("after=").size()) + "}");
  });
  const auto c = client();
  constexpr int THREADS = 6;
  constexpr int CALLS = 8;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < CALLS; ++i) {
        // Thread 3, call 5 asks for 305. With fewer than 100 calls per thread no number occurs
        // twice.
        const int n = t * 100 + i;
        auto r = api::send<Seq>(c, {api::Method::Get, "/pos/changes", "?after=" + std::to_string(n), std::nullopt},
                                read_seq);
        if (r && r->record.seq == n) ++right;
      }
    });
  }
  // Joining comes before the counts are read; otherwise calls could still be running.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right.load(), THREADS * CALLS);
  EXPECT_EQ(office.requests().size(), static_cast<std::size_t>(THREADS * CALLS));
}

}  // namespace

}  // namespace api_exchange_test
