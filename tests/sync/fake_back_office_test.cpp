/*
 * Tests the scripted HTTPS server that other tests talk to, by calling it with a real libcurl
 * client. A call describes one request, the client wrapper turns it into curl options and runs it,
 * and the reply holds the transfer result, status, headers and body. The tests compare that reply
 * with the scripted answer, and the server's record with what was sent. Further tests cover the
 * certificate, connection reuse, stalled answers and a quick stop, the last two with time limits
 * on the steady clock.
 */
#include "tests/support/fake_back_office.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_ca.hpp"

namespace fake_back_office_test {

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using testing_support::RecordedRequest;
using testing_support::SilentServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Describes one request with defaults that suit most tests. The setters return the call itself so
// that they can be chained in a single expression.
struct Call {
  explicit Call(std::string url) : url(std::move(url)) {}
  // Replaces both method and body; leaving out the content clears a body set earlier.
  Call& send(std::string verb, std::optional<std::string> content = std::nullopt) {
    method = std::move(verb);
    body = std::move(content);
    return *this;
  }
  Call& header(std::string line) {
    headers.push_back(std::move(line));
    return *this;
  }

  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // When false, the client does not ask for compression or unpack it, so the test sees the bytes
  // as they were sent.
  bool accept_gzip = true;
  long timeout_ms = 10000;
  long connect_timeout_ms = 10000;
  long continue_wait_ms = 1000;  // how long a large upload waits for "100 Continue"
  std::optional<std::string> resolve;  // "host:port:127.0.0.1"
};

// The curl code tells whether the transfer worked, and the status what the server said. A transfer
// may fail after the status and part of the body have arrived.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> head;  // header lines without line ends
  // Connections opened for this call; 0 means an existing one was reused.
  long new_connections = 0;

  // Finds the first header with this name, ignoring case, or nothing if there is none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& line : head) {
      const auto colon = line.find(':');
      // The colon must stand right after the name, so "Retry-After" needs it at position 11. This
      // rules out names that merely begin alike, keeps the comparison within the line, and skips
      // the status line, which has no colon.
      if (colon == std::string::npos || colon != name.size()) continue;
      if (::strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
      auto value = line.substr(colon + 1);
      // "Retry-After: 7" leaves " 7" after the colon, and this drops the blank.
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    return std::nullopt;
  }
};

// One curl handle, so that consecutive calls can reuse a connection. Verification stays on; the test CA
// is the only trusted root.
class Curl {
 public:
  explicit Curl(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {}

  Reply call(const Call& call) {
    // Clears the options of the previous call but keeps its open connections, which the reuse test
    // relies on. It also drops pointers to the previous call's local reply and header lists, which
    // no longer exist.
    curl_easy_reset(handle_.get());
    CURL* h = handle_.get();
    Reply reply;
    // curl keeps a pointer to the list without copying it, so the list must live until the
    // transfer is done.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    // Appending returns the head of the list, so ownership is released for the call and taken back
    // with the result.
    for (const auto& line : call.headers) headers.reset(curl_slist_append(headers.release(), line.c_str()));
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);
    if (call.resolve) resolve.reset(curl_slist_append(nullptr, call.resolve->c_str()));

    curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    // Switches off any default certificate directory, so a server outside the test CA cannot be
    // accepted by way of the system's roots.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Ignores proxy settings from the environment, which could otherwise divert these local calls.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Changes just the method name that is sent; whether there is a body depends on the POST
    // fields below.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, call.connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, call.continue_wait_ms);
    if (call.accept_gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (call.body) {
      // curl does not copy this data either; it belongs to the call, which outlives the transfer.
      // The explicit size keeps curl from measuring the text itself and stopping at a zero byte.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    // The plus sign turns the lambda into a plain function pointer, which is required because
    // curl_easy_setopt takes variable arguments. Returning fewer bytes than received would make
    // curl abort the transfer.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
      static_cast<std::string*>(out)->append(data, n);
      return n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.head);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* out) {
      // curl delivers one header line at a time with its line end. The blank line that closes the
      // headers is stored as an empty text, which the lookup passes over.
      std::string line(data, n);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      static_cast<std::vector<std::string>*>(out)->push_back(line);
      return n;
    });

    reply.code = curl_easy_perform(h);
    // Read after failed transfers as well: without any response the status stays 0, which the
    // silent server test checks.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    return reply;
  }

 private:
  std::filesystem::path ca_file_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_{curl_easy_init(), curl_easy_cleanup};
};

class FakeBackOfficeTest : public ::testing::Test {
 protected:
  // Completes a path with the server's base address, which already includes /api/v1: "/pos/device"
  // arrives as "/api/v1/pos/device". Scripts and records use the long form.
  Reply call(Call c) {
    if (c.url.starts_with("/")) c.url = fake.base_url() + c.url;
    return curl.call(c);
  }

  FakeBackOffice fake;
  // Must be declared after the server, whose CA file it reads. Destruction runs in reverse, so the
  // client closes its connections before the server stops.
  Curl curl{fake.ca_file()};
};

TEST_F(FakeBackOfficeTest, AnswersScriptedJsonAndRecordsTheRequest) {
  auto answer = FakeResponse::json(201, R"({"accepted":3})");
  answer.headers.emplace_back("X-Pos-Latest-Seq", "42");
  fake.on("POST", "/api/v1/pos/mutations", answer);

  const auto reply = call(Call("/pos/mutations?after=5&limit=500")
                              .send("POST", R"({"mutations":[]})")
                              .header("Content-Type: application/json")
                              .header("X-First: one")
                              .header("x-second: two"));

  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, R"({"accepted":3})");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.header("X-Pos-Latest-Seq"), "42");
  // The body {"accepted":3} is 14 bytes long.
  EXPECT_EQ(reply.header("Content-Length"), "14");

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  const RecordedRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/pos/mutations?after=5&limit=500");
  EXPECT_EQ(r.path, "/api/v1/pos/mutations");
  EXPECT_EQ(r.query, "after=5&limit=500");
  EXPECT_EQ(r.body, R"({"mutations":[]})");
  EXPECT_EQ(r.header("X-FIRST"), "one");
  EXPECT_EQ(r.header("X-Second"), "two");
  EXPECT_EQ(r.header("X-Missing"), std::nullopt);
  // Lookup ignores case, but the record keeps names as they were sent and in their order. Headers
  // that curl adds itself are filtered out by the prefix.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers)
    if (name.starts_with("X-") || name.starts_with("x-")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"X-First", "x-second"}));
}

// Two queued answers serve the first two requests in order, 503 and then 429. After that the
// standing answer serves every further one, although it was scripted last.
TEST_F(FakeBackOfficeTest, QueuedAnswersGoFirstThenTheStandingAnswer) {
  auto limited = FakeResponse::json(429, R"({"error":"rate_limited"})");
  limited.headers.emplace_back("Retry-After", "7");
  fake.queue("GET", "/api/v1/pos/changes", FakeResponse::json(503, "{}"));
  fake.queue("GET", "/api/v1/pos/changes", limited);
  fake.on("GET", "/api/v1/pos/changes", FakeResponse::json(200, R"({"data":[]})"));

  // The query takes no part in the match.
  const auto first = call(Call("/pos/changes?after=1"));
  const auto second = call(Call("/pos/changes?after=2"));
  const auto third = call(Call("/pos/changes"));
  const auto fourth = call(Call("/pos/changes"));
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.header("Retry-After"), "7");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(fourth.status, 200);
  EXPECT_EQ(fourth.body, R"({"data":[]})");

  EXPECT_EQ(fake.requests_to("/api/v1/pos/changes").size(), 4u);
  // Paths match exactly, so a trailing slash makes a different route.
  EXPECT_TRUE(fake.requests_to("/api/v1/pos/changes/").empty());
  fake.clear_requests();
  EXPECT_TRUE(fake.requests().empty());
}

// A scripted GET does not answer a POST on the same path, nor a GET with a slash added; both get
// the 404 with a JSON body.
TEST_F(FakeBackOfficeTest, UnscriptedRoutesAnswerNotFound) {
  fake.on("GET", "/api/v1/pos/device", FakeResponse::json(200, "{}"));
  const struct {
    const char* method;
    const char* route;
  } cases[] = {
      {"GET", "/pos/nowhere"},
      {"POST", "/pos/device"},  // the method is part of the route
      {"GET", "/pos/device/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.route);
    const auto reply = call(Call(c.route).send(c.method));
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"not_found"})");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }
}

TEST_F(FakeBackOfficeTest, AnswerShapesReachTheClient) {
  const std::string long_body(5000, 'x');
  // Builds a JSON answer and lets the given function alter it, so a case states just what differs.
  auto shaped = [](std::string body, auto change) {
    FakeResponse r = FakeResponse::json(200, std::move(body));
    change(r);
    return r;
  };
  const struct {
    const char* name;
    FakeResponse response;
    CURLcode code;
    std::string body;
  } cases[] = {
      {"gzip", shaped(R"({"data":"packed"})", [](auto& r) { r.gzip = true; }), CURLE_OK, R"({"data":"packed"})"},
      {"chunked", shaped(long_body, [](auto& r) { r.chunked = true; }), CURLE_OK, long_body},
      {"chunked gzip", shaped(long_body, [](auto& r) { r.chunked = r.gzip = true; }), CURLE_OK, long_body},
      {"delayed", shaped("{}", [](auto& r) { r.delay = 100ms; }), CURLE_OK, "{}"},
      {"corrupt gzip", shaped("{}", [](auto& r) { r.corrupt_gzip = true; }), CURLE_BAD_CONTENT_ENCODING, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripting the same route again replaces the standing answer of the case before.
    fake.on("GET", "/api/v1/pos/bootstrap", c.response);
    const auto reply = call(Call("/pos/bootstrap"));
    EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
    // After a decoding failure the body may hold whatever was unpacked until then, so it is
    // compared for good transfers alone.
    if (c.code == CURLE_OK) {
      EXPECT_EQ(reply.body, c.body);
    }
    if (c.response.gzip || c.response.corrupt_gzip) {
      EXPECT_EQ(reply.header("Content-Encoding"), "gzip");
    }
    if (c.response.chunked) {
      EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
      // A chunked answer marks its own end, and HTTP does not allow a length beside it.
      EXPECT_EQ(reply.header("Content-Length"), std::nullopt);
    }
  }
}

TEST_F(FakeBackOfficeTest, GzipBodyIsCompressedOnTheWire) {
  auto packed = FakeResponse::json(200, std::string(4000, 'a'));
  packed.gzip = true;
  fake.on("GET", "/api/v1/pos/bootstrap", packed);

  Call plain("/pos/bootstrap");
  // With decoding on, curl would unpack the body and the test could not tell whether it had ever
  // been packed.
  plain.accept_gzip = false;
  const auto raw = call(plain);

  ASSERT_EQ(raw.code, CURLE_OK) << curl_easy_strerror(raw.code);
  ASSERT_GE(raw.body.size(), 2u);
  // These two bytes open every gzip stream. Together with the size check, under 200 bytes for 4000
  // equal letters, they show that real compression took place.
  EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(raw.body.size(), 200u);
  EXPECT_EQ(raw.header("Content-Length"), std::to_string(raw.body.size()));
}

TEST_F(FakeBackOfficeTest, HandlerSeesTheRequest) {
  // A handler computes the answer from the request. This one echoes query, authorisation and body,
  // so the reply shows what it was given.
  fake.on("POST", "/api/v1/pos/staff/pin-check", [](const RecordedRequest& r) {
    return FakeResponse::json(200, r.query + "|" + r.header("Authorization").value_or("-") + "|" + r.body);
  });

  const auto reply = call(
      Call("/pos/staff/pin-check?staff=9").send("POST", "1234").header("Authorization: Bearer device-token"));

  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.body, "staff=9|Bearer device-token|1234");
  EXPECT_EQ(fake.requests_to("/api/v1/pos/staff/pin-check").size(), 1u);
}

TEST_F(FakeBackOfficeTest, ConnectionIsKeptAliveAcrossRequests) {
  fake.on("GET", "/api/v1/pos/device", FakeResponse::json(200, "{}"));
  const auto first = call(Call("/pos/device"));
  const auto second = call(Call("/pos/device"));
  ASSERT_EQ(second.code, CURLE_OK) << curl_easy_strerror(second.code);
  EXPECT_EQ(first.new_connections, 1);
  // Zero new connections means that the first one stayed open and was used again.
  EXPECT_EQ(second.new_connections, 0);
}

TEST_F(FakeBackOfficeTest, LargeUploadDoesNotWaitForTheClientsContinueTimer) {
  // Large bodies are announced with "Expect: 100-continue"; unless told to go on, the client waits.
  fake.on("POST", "/api/v1/pos/mutations", FakeResponse::json(200, "{}"));
  const std::string body(2 * 1024 * 1024, 'm');
  Call upload = Call("/pos/mutations").send("POST", body);
  // The client would wait 30 seconds by itself. Finishing within 15 therefore shows that the
  // server told it to go on.
  upload.continue_wait_ms = 30000;

  const auto start = Clock::now();
  const auto reply = call(upload);

  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_LT(Clock::now() - start, 15s);
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Guards the timing check: if curl had not announced the body, a fast upload would prove
  // nothing.
  EXPECT_EQ(seen[0].header("Expect"), "100-continue");
  EXPECT_EQ(seen[0].body, body);
}

// All three names lead to the same server and differ only in the host that curl checks against the
// certificate, so the failure for till.example comes from the name.
TEST(FakeBackOfficeTls, CertificateNamesTheLoopbackAddressAndLocalhostOnly) {
  FakeBackOffice fake;
  fake.on("GET", "/api/v1/pos/device", FakeResponse::json(200, "{}"));
  Curl curl(fake.ca_file());
  const auto port = std::to_string(fake.port());
  const struct {
    const char* host;
    CURLcode code;
  } cases[] = {
      {"127.0.0.1", CURLE_OK},
      {"localhost", CURLE_OK},
      {"till.example", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string host = c.host;
    // Pinned to 127.0.0.1, so no name lookup and no other address is tried.
    Call pinned("https://" + host + ":" + port + "/api/v1/pos/device");
    pinned.resolve = host + ":" + port + ":127.0.0.1";
    const auto reply = curl.call(pinned);
    EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
  }
}

// A client limited to one second must time out on each kind of stall, and destroying the server
// must then take under two seconds, even with 60 seconds of delay still to run.
TEST(FakeBackOfficeStall, StalledAnswersTimeOutTheClientAndTheFakeStopsPromptly) {
  auto stalled = [](auto change) {
    FakeResponse r = FakeResponse::json(200, std::string(1000, 'b'));
    change(r);
    return r;
  };
  const struct {
    const char* name;
    FakeResponse response;
    std::size_t body_seen;
  } cases[] = {
      {"head", stalled([](auto& r) { r.stall = FakeResponse::Stall::Head; }), 0},
      {"body", stalled([](auto& r) { r.stall = FakeResponse::Stall::Body; }), 500},
      {"long delay", stalled([](auto& r) { r.delay = 60s; }), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that the test can destroy the server at a chosen moment and time it.
    auto fake = std::make_unique<FakeBackOffice>();
    fake->on("GET", "/api/v1/pos/device", FakeResponse::json(200, "{}"));
    fake->on("GET", "/api/v1/pos/changes", c.response);
    Curl curl(fake->ca_file());
    // Connected beforehand, so that a slow handshake does not eat the short time limit below.
    ASSERT_EQ(curl.call(Call(fake->base_url() + "/pos/device")).code, CURLE_OK);
    Call impatient(fake->base_url() + "/pos/changes");
    impatient.timeout_ms = 1000;
    const auto reply = curl.call(impatient);
    // Confirms that the connection made beforehand was reused, so the one-second limit was spent
    // on the answer.
    EXPECT_EQ(reply.new_connections, 0);
    // Recorded before answering, so visible while the answer hangs.
    EXPECT_EQ(fake->requests_to("/api/v1/pos/changes").size(), 1u);
    const auto start = Clock::now();
    fake.reset();
    const auto stopping = Clock::now() - start;
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(reply.code);
    // The body stall sends half of the 1000 bytes before it stops, and the other two cases send
    // none.
    EXPECT_EQ(reply.body.size(), c.body_seen);
    EXPECT_LT(stopping, 2s);
  }
}

// The connect limit is 300 ms and the overall limit stays at 10 seconds, so a wait under 3 seconds
// shows that the connect limit ended the call. curl counts the TLS handshake as part of
// connecting, so an accepted connection that stays silent still falls under it.
TEST(SilentServer, ClientTimesOutInItsConnectPhase) {
  auto silent = std::make_unique<SilentServer>();
  const auto start = Clock::now();
  Call impatient(silent->origin() + "/api/v1/pos/device");
  impatient.connect_timeout_ms = 300;
  // The client is a temporary and is gone after this statement, so the stop timed below runs
  // without it.
  const auto reply = Curl(testing_support::test_ca().ca_file).call(impatient);
  const auto waited = Clock::now() - start;
  const auto stop_start = Clock::now();
  silent.reset();
  const auto stopping = Clock::now() - stop_start;
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 0);
  EXPECT_LT(waited, 3s);
  EXPECT_LT(stopping, 2s);
}

}  // namespace

}  // namespace fake_back_office_test
