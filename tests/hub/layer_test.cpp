/*
 * Sends signed and deliberately spoiled requests through the hub's authentication step and
 * compares each outcome, as one line of text, with the accepted or refused answer expected. Most
 * tests build a request, wrap it in a held exchange, spawn the coroutine on the fixture's
 * io_context, run that until the coroutine is done, and only then read the result. The hub state,
 * its clock and its database live as long as one test, so nonces used, facts read and rows changed
 * by an earlier request count for the later ones. Other tests drive the state, the timestamp
 * reader or the notes of seen devices directly, where a count of store steps or a stored row is
 * what matters.
 */
#include "hub/layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <functional>
#include <memory>
#include <ostream>

#include <string>
#include <vector>

#include "hub/seen_notes.hpp"
#include "tests/hub/hub_fixture.hpp"

namespace layer_test {

using testing_support::Answered;
using testing_support::HUB_NOW;
using testing_support::Signing;
using testing_support::signed_request;

// Fixture that runs one request at a time through the layer and keeps what the layer told about
// the caller, for the test to look at after check has returned.
class Layer : public testing_support::HubCore {
 protected:
  // The layer alone: none when it lets the request through.
  std::optional<server::Answer> check(server::Request request, bool* body_asked = nullptr) {
    // The exchange and the refusal are locals the coroutine and its handler refer to, so the
    // coroutine has to finish inside run() below, before this method returns.
    testing_support::HeldExchange exchange(std::move(request), io);
    // Cleared for each request: a test that checks several would otherwise still see the flag of
    // one accepted earlier.
    known = false;
    exchange.caller_accepted = [this] { known = true; };
    std::optional<server::Answer> refusal;
    boost::asio::co_spawn(io, server::authenticate(*state, exchange),
                          [&](std::exception_ptr failure, std::optional<server::Answer> answer) {
                            // A failure is thrown on out of the handler. Swallowed, it would leave
                            // the refusal empty, and code_of would report a crashed check as
                            // accepted.
                            if (failure) std::rethrow_exception(failure);
                            refusal = std::move(answer);
                          });
    run();
    // Tells whether the layer asked the exchange for the body. Callers start their flag at the
    // opposite of what they expect, so that a flag never written fails the test.
    if (body_asked) *body_asked = exchange.asked;
    caller = exchange.request.caller ? exchange.request.caller->device_uuid : "";
    return refusal;
  }

  // Flattens an outcome to one comparable line: no refusal gives "accepted", and a 401 with the
  // code replayed gives "401 replayed: the request was already used". A field missing from the
  // JSON shows as an empty piece, while a body that is not JSON throws and fails the test.
  static std::string code_of(const std::optional<server::Answer>& refusal) {
    if (!refusal) return "accepted";
    return std::to_string(refusal->status) + " " + nlohmann::json::parse(refusal->body).value("error_code", "") +
           ": " + nlohmann::json::parse(refusal->body).value("message", "");
  }

  // The device the layer accepted in the last check, empty when the exchange named no caller.
  std::string caller;
  bool known = false;  // the layer told the exchange it accepted the caller
};

// The signature is a fixed value, not one made by signed_request, so an error shared by the layer
// and the tests' own signing would show here. Time, nonce and query string belong to that value:
// changing any of them means replacing the signature too.
TEST_F(Layer, AcceptsTheRequestSignedWithTheBranchSecret) {
  server::Request request = testing_support::plain_request("GET", "/hub/v1/tickets/states?since=41&wait=20");
  request.headers = {{"x-vorlek-device", testing_support::SPEC_TILL},
                     {"x-vorlek-timestamp", "1718000000000"},
                     {"x-vorlek-nonce", "0123456789ab4def8123456789abcdef"},
                     {"x-vorlek-signature", "a68c7778f24693ac015ddf29d364d66a5e97836b43022ff31d2cbf4472d54cd7"}};
  EXPECT_EQ(code_of(check(request)), "accepted");
  EXPECT_EQ(caller, testing_support::SPEC_TILL);
  EXPECT_TRUE(known);
}

// A refusal to provoke. The request is a function so that each call builds a new one; a case can
// then be sent a second time.
struct Refusal {
  const char* name;
  std::function<server::Request()> request;
  std::string expected;
};

TEST_F(Layer, RefusesInTheOrderOfItsChecks) {
  // Compares names exactly, so they must be given in the lower case the requests carry.
  const auto without = [](server::Request request, std::string_view name) {
    std::erase_if(request.headers, [&](const auto& h) { return h.first == name; });
    return request;
  };
  // Replaces the value of a header already there and adds none. The signature stays the one made
  // for the old value.
  const auto with_header = [](server::Request request, std::string_view name, std::string value) {
    for (auto& h : request.headers)
      if (h.first == name) h.second = std::move(value);
    return request;
  };
  // Each case spoils one thing of a signed request. The nonce ending in byte 127 is 16 bytes long,
  // so its refusal as unsigned is about the byte, whereas the 15-character one gets a different
  // answer, bad_signature. Three different reasons for not knowing a device share a single answer.
  const std::vector<Refusal> cases = {
      {"no nonce", [&] { return without(signed_request("GET", "/hub/v1/devices"), "x-vorlek-nonce"); },
       "401 unsigned: Sign the request with the branch secret."},
      {"a nonce byte above 126",
       [&] { return with_header(signed_request("GET", "/hub/v1/devices"), "x-vorlek-nonce", "0123456789abcde\x7f"); },
       "401 unsigned: Sign the request with the branch secret."},
      {"a timestamp that is no number",
       [&] { return with_header(signed_request("GET", "/hub/v1/devices"), "x-vorlek-timestamp", "abc"); },
       "401 bad_timestamp: The timestamp is not a number."},
      {"a body one byte over 2 MiB",
       [&] { return signed_request("POST", "/hub/v1/etims/sign", std::string(server::BODY_LIMIT + 1, 'x')); },
       "413 too_large: The request body is too large."},
      {"a clock 120001 ms behind",
       [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.timestamp = HUB_NOW - 120'001}); },
       "401 bad_signature: the request time is more than two minutes off"},
      {"a clock 120001 ms ahead",
       [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.timestamp = HUB_NOW + 120'001}); },
       "401 bad_signature: the request time is more than two minutes off"},
      {"a 15-character nonce",
       [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.nonce = "0123456789abcde"}); },
       "401 bad_signature: the request is not signed"},
      {"another secret",
       [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.key = std::vector<std::uint8_t>(32, 9)}); },
       "401 bad_signature: the signature does not match"},
      {"a revoked till", [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.device = "till-revoked"}); },
       "403 unknown_device: This device is not a till of this branch."},
      {"a device the branch does not know",
       [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.device = "till-unknown"}); },
       "403 unknown_device: This device is not a till of this branch."},
      {"a till of another branch",
       [&] { return signed_request("GET", "/hub/v1/devices", {}, Signing{.device = "till-elsewhere"}); },
       "403 unknown_device: This device is not a till of this branch."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(check(c.request())), c.expected) << c.name;
    // A refused request must not have reported its caller as accepted on the way.
    EXPECT_FALSE(known) << c.name;
  }
}

// The accepting side of the limits whose refusing side is tested above: 120000 ms off passes
// either way and 120001 does not; a body of exactly BODY_LIMIT bytes passes and one byte more gets
// 413. The body is no JSON, which the layer does not mind.
TEST_F(Layer, TakesTheClockWindowAndTheBodyLimitInclusive) {
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, Signing{.timestamp = HUB_NOW - 120'000}))),
            "accepted");
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, Signing{.timestamp = HUB_NOW + 120'000}))),
            "accepted");
  EXPECT_EQ(code_of(check(signed_request("POST", "/hub/v1/etims/sign", std::string(server::BODY_LIMIT, 'x')))),
            "accepted");
}

TEST_F(Layer, RefusesABadTimestampBeforeReadingTheBody) {
  // Three million bytes are more than the 2 MiB limit, so the request has two things wrong with
  // it. Were the body looked at first, the answer would be 413 instead of bad_timestamp.
  server::Request request = signed_request("POST", "/hub/v1/etims/sign", std::string(3'000'000, 'x'));
  for (auto& h : request.headers)
    if (h.first == "x-vorlek-timestamp") h.second = "abc";
  bool body_asked = true;
  EXPECT_EQ(code_of(check(request, &body_asked)), "401 bad_timestamp: The timestamp is not a number.");
  EXPECT_FALSE(body_asked);
}

// The whole text must be a number: a space before it or ".0" after it gives none. Leading zeros
// are accepted. Both ends of the 64-bit range are read exactly, and one past the upper end gives
// none, not a wrapped value.
TEST(LayerTimestamp, ReadsOneSignAndDigitsOnly) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1718000000000", 1718000000000},
      {"+1718000000000", 1718000000000},
      {"-5", -5},
      {"0001", 1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"+-5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 5", std::nullopt},
      {"5.0", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(server::read_timestamp(text), expected) << text;
}

TEST_F(Layer, RefusesARepeatedRequestButNotOneWhoseSignatureFailed) {
  // All four requests carry this one nonce; what differs is the key or the till.
  const Signing once{.nonce = "00000000000000000000000000000abc"};
  Signing wrong = once;
  wrong.key = std::vector<std::uint8_t>(32, 9);
  // Goes first on purpose: if a failed signature used up the nonce, the properly signed request
  // after it would be refused as replayed. Anyone could then spoil a till's request by sending its
  // nonce ahead of it.
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, wrong))),
            "401 bad_signature: the signature does not match");
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, once))), "accepted");
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, once))),
            "401 replayed: the request was already used");
  // The same nonce from another till is no repeat: nonces are counted per device.
  Signing other_till = once;
  other_till.device = testing_support::SCREEN;
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, other_till))), "accepted");
}

// What the head tells is refused before the body is read: its bytes are neither read nor kept. A refused
// request uses up no nonce, whatever refused it.
TEST_F(Layer, RefusesWhatTheHeadTellsBeforeReadingTheBody) {
  const std::string body(100'000, 'x');
  // Puts in a value that can match no signature, by its length or by its digits, which the layer
  // can tell without the body.
  const auto with_signature = [](server::Request request, std::string value) {
    for (auto& h : request.headers)
      if (h.first == "x-vorlek-signature") h.second = std::move(value);
    return request;
  };
  const std::vector<Refusal> cases = {
      {"a revoked till",
       [&] { return signed_request("POST", "/hub/v1/tickets", body, Signing{.device = "till-revoked", .nonce = "0000000000000000000000000000d3f1"}); },
       "403 unknown_device: This device is not a till of this branch."},
      {"a device the branch does not know",
       [&] { return signed_request("POST", "/hub/v1/tickets", body, Signing{.device = "till-unknown"}); },
       "403 unknown_device: This device is not a till of this branch."},
      {"a till of another branch",
       [&] { return signed_request("POST", "/hub/v1/tickets", body, Signing{.device = "till-elsewhere"}); },
       "403 unknown_device: This device is not a till of this branch."},
      {"a clock 120001 ms behind",
       [&] { return signed_request("POST", "/hub/v1/tickets", body, Signing{.timestamp = HUB_NOW - 120'001}); },
       "401 bad_signature: the request time is more than two minutes off"},
      {"a 15-character nonce",
       [&] { return signed_request("POST", "/hub/v1/tickets", body, Signing{.nonce = "0123456789abcde"}); },
       "401 bad_signature: the request is not signed"},
      {"a signature of 63 digits",
       [&] { return with_signature(signed_request("POST", "/hub/v1/tickets", body), std::string(63, 'a')); },
       "401 bad_signature: the signature does not match"},
      {"a signature that is not hex",
       [&] { return with_signature(signed_request("POST", "/hub/v1/tickets", body), std::string(64, 'g')); },
       "401 bad_signature: the signature does not match"},
  };
  for (const auto& c : cases) {
    bool body_asked = true;
    // The answer alone does not show when the refusal came: a malformed signature and a wrong one
    // read the same. Only the flag checked next tells them apart.
    EXPECT_EQ(code_of(check(c.request(), &body_asked)), c.expected) << c.name;
    EXPECT_FALSE(body_asked) << c.name;
  }
  // The first case has a fixed nonce and is sent here a second time. Had its refusal used the
  // nonce up, a replayed answer could take the place of the 403.
  EXPECT_EQ(code_of(check(cases[0].request())), cases[0].expected) << "the revoked till's nonce was not used up";
  bool body_asked = false;
  // Well formed but made with another key. The signature covers the body, so the layer has to read
  // it before it can refuse.
  EXPECT_EQ(code_of(check(signed_request("POST", "/hub/v1/tickets", body, Signing{.key = std::vector<std::uint8_t>(32, 9)}),
                          &body_asked)),
            "401 bad_signature: the signature does not match");
  EXPECT_TRUE(body_asked) << "a signature's value is known only with the body";
}

// Once the branch's facts are read, requests are checked against them in memory: a flood of forged requests
// costs no store step. A change of them is read once, by one step that the requests after it share.
TEST_F(Layer, ChecksAgainstTheKeptFactsWithoutAStoreStepUntilTheyChange) {
  // Atomic because the pool may call the counting hook on its own threads. The counter, the pool
  // and the state are declared in this order so that each outlives what uses it.
  std::atomic<int> steps{0};
  server::BlockingPool counted{2, [&steps] { ++steps; }};
  server::HubServerState counted_state(till, std::make_shared<server::UnconfiguredEtimsLink>(), nullptr, "2.0.1",
                                       counted, [this] { return now.load(); });
  // Spawns all the requests before running any, so that they are under way together and can share
  // a read. Exchanges are held by pointer, since the coroutines keep references to them while the
  // vector grows; the outcomes have their full size from the start for the same reason.
  const auto check_in = [&](std::vector<server::Request> requests) {
    std::vector<std::unique_ptr<testing_support::HeldExchange>> exchanges;
    std::vector<std::string> outcomes(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto& exchange = *exchanges.emplace_back(std::make_unique<testing_support::HeldExchange>(std::move(requests[i]), io));
      boost::asio::co_spawn(io, server::check_request(counted_state, exchange),
                            [&outcomes, i](std::exception_ptr failure, std::expected<server::CallerDevice, server::Answer> checked) {
                              if (failure) std::rethrow_exception(failure);
                              outcomes[i] = checked ? "accepted" : code_of(checked.error());
                            });
    }
    run();
    return outcomes;
  };
  EXPECT_EQ(check_in({signed_request("GET", "/hub/v1/devices")}), std::vector<std::string>{"accepted"});
  EXPECT_EQ(steps.load(), 1) << "the facts are read once";

  std::vector<server::Request> forged;
  // Three kinds of forgery, fifty of each: an unknown device (403), a wrong key (401) and a time
  // 200 seconds off (401). All 150 outcomes therefore start with "40".
  for (int i = 0; i < 50; ++i) {
    forged.push_back(signed_request("GET", "/hub/v1/devices", {}, Signing{.device = "till-" + std::to_string(i)}));
    forged.push_back(signed_request("GET", "/hub/v1/devices", {}, Signing{.key = std::vector<std::uint8_t>(32, 9)}));
    forged.push_back(signed_request("GET", "/hub/v1/devices", {}, Signing{.timestamp = HUB_NOW - 200'000}));
  }
  const auto refused = check_in(std::move(forged));
  EXPECT_EQ(std::count_if(refused.begin(), refused.end(), [](const std::string& o) { return o.starts_with("40"); }),
            150);
  EXPECT_EQ(steps.load(), 1) << "forged requests are refused from memory";

  // The test makes no call on the state about the new row; the next request has to find out that
  // the facts changed.
  exec("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) VALUES "
       "('till-new', 'New till', 'T10', 'till', 'branch-1', 0, '{}', 2)");
  std::vector<server::Request> after;
  for (int i = 0; i < 20; ++i) after.push_back(signed_request("GET", "/hub/v1/devices", {}, Signing{.device = "till-new"}));
  // A request answered from the old facts would get a 403 here, so those that arrive while the
  // facts are being read again must wait for the new ones.
  EXPECT_EQ(check_in(std::move(after)), std::vector<std::string>(20, "accepted")) << "the till enrolled meanwhile";
  // One step for the first read and one for the change, not one for each of the twenty.
  EXPECT_EQ(steps.load(), 2) << "the requests after the change share one read of it";
}

TEST_F(Layer, AnswersTheStoresRefusalsWith503) {
  // Overwrites the device's secrets with a record in which only a byte of the database key is set,
  // which leaves the hub without a branch secret. ASSERT_TRUE leaves just the lambda, so after a
  // failed save the test still goes on to the check below.
  const auto without_secret = [&] {
    secrets::DeviceSecrets record;
    record.database_key[0] = 1;
    ASSERT_TRUE(device->secrets->save(record).has_value());
  };
  without_secret();
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices"))),
            "503 no_branch_secret: This hub has not received the branch secret yet.");

  // A second hub on an empty folder, never enrolled. The fixture's check always uses the fixture's
  // own state, so this exchange is driven by hand.
  auto no_device = testing_support::test_till(folder.path() / "empty");
  server::HubServerState empty(no_device, std::make_shared<server::UnconfiguredEtimsLink>(), nullptr, "2.0.1", pool,
                               [] { return HUB_NOW; });
  testing_support::HeldExchange exchange(signed_request("GET", "/hub/v1/devices"), io);
  std::optional<server::Answer> refusal;
  // The exception is ignored here, but it would leave the refusal empty, which code_of reads as
  // accepted, and the comparison below would fail.
  boost::asio::co_spawn(io, server::authenticate(empty, exchange),
                        [&](std::exception_ptr, std::optional<server::Answer> answer) { refusal = std::move(answer); });
  run();
  EXPECT_EQ(code_of(refusal), "503 not_enrolled: this till is not set up yet");
}

TEST_F(Layer, NotesTheCallerAsSeenWithItsAddressAndVersion) {
  ASSERT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices"))), "accepted");
  // The second call comes 5 ms later with neither version nor address. The row must keep both from
  // the first call, along with its first_seen_at, and move only last_seen_at.
  server::Request without_version = signed_request("GET", "/hub/v1/devices", {}, Signing{.timestamp = HUB_NOW + 5});
  std::erase_if(without_version.headers, [](const auto& h) { return h.first == "x-vorlek-app-version"; });
  without_version.peer_address.reset();
  // The hub's clock moves together with the request's timestamp, so the test does not tell which
  // of the two last_seen_at is taken from.
  now = HUB_NOW + 5;
  ASSERT_EQ(code_of(check(without_version)), "accepted");
  // Accepted callers are noted in memory and written later; without the flush the row might not be
  // there yet to read.
  state->seen->flush();
  auto conn = device->db.reader().value();
  EXPECT_EQ(testing_support::first_row(conn.connection(),
                                       "SELECT address, app_version, first_seen_at, last_seen_at FROM hub_seen_devices "
                                       "WHERE device_uuid = 'till-a'"),
            "10.0.0.21|1.4.2|1718000000000|1718000000005");
}

TEST_F(Layer, WritesABurstOfSeenCallsInTheirOrder) {
  server::SeenNotes notes(till);
  // add returns true when the caller has to arrange a write, and false while one is already due.
  // The flush settles that write, so the next add returns true again.
  EXPECT_TRUE(notes.add({"till-a", "10.0.0.21", "1.4.2", HUB_NOW}));
  EXPECT_FALSE(notes.add({testing_support::SCREEN, std::nullopt, std::nullopt, HUB_NOW + 1})) << "one write is due already";
  EXPECT_FALSE(notes.add({"till-a", std::nullopt, "1.4.3", HUB_NOW + 2}));
  notes.flush();
  EXPECT_TRUE(notes.add({"till-a", std::nullopt, std::nullopt, HUB_NOW + 3})) << "a new write is due";
  auto conn = device->db.reader().value();
  // The till's two notes merge in order: the later one brings version 1.4.3 and the time ending in
  // 2, while its missing address leaves the earlier one standing. The note ending in 3 was added
  // after the flush and must not show.
  EXPECT_EQ(testing_support::first_row(conn.connection(),
                                       "SELECT address, app_version, first_seen_at, last_seen_at FROM hub_seen_devices "
                                       "WHERE device_uuid = 'till-a'"),
            "10.0.0.21|1.4.3|1718000000000|1718000000002");
  EXPECT_EQ(testing_support::first_row(conn.connection(), "SELECT COUNT(*) FROM hub_seen_devices"), "2");
}

TEST_F(Layer, HandsTheHandlerTheBodyAsSigned) {
  // A control byte and text that is no JSON: the layer must pass the bytes on unchanged and leave
  // any parsing to the handler.
  const std::string not_json = "\x01not json at all";
  testing_support::HeldExchange exchange(signed_request("POST", "/hub/v1/tickets/sync", not_json), io);
  // The answer is dropped; what counts here is what the layer left in the exchange for the
  // handler, the body and the caller.
  boost::asio::co_spawn(io, server::authenticate(*state, exchange), boost::asio::detached);
  run();
  EXPECT_EQ(exchange.request.body, not_json);
  EXPECT_EQ(exchange.request.caller->device_uuid, "till-a");
}

// The layer keeps the facts it reads between requests; a change of any of them counts from the next request.
struct Change {
  // Also the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  std::string sql;
  Signing before;  // accepted, or refused as a stranger, before the change
  std::string expected;

  // Lets Google Test print a case by its name instead of as raw bytes.
  friend void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }
};

// Google Test builds a new fixture for each change, so no change is seen by the next case.
class LayerAfterAChange : public Layer, public ::testing::WithParamInterface<Change> {};

TEST_P(LayerAfterAChange, ReadsTheFactsAgain) {
  const Change& c = GetParam();
  Signing before = c.before;
  // This first request makes the state read and keep the facts; without it the second would read
  // them fresh and prove nothing. A 403 is allowed because two of the cases start from a device
  // that is not accepted yet.
  const auto first = code_of(check(signed_request("GET", "/hub/v1/devices", {}, before)));
  EXPECT_TRUE(first == "accepted" || first.starts_with("403")) << first;
  exec(c.sql);
  EXPECT_EQ(code_of(check(signed_request("GET", "/hub/v1/devices", {}, before))), c.expected);
}

// Revoked, moved and deleted tills all get this same answer, so it does not tell the caller which
// of them applies.
const std::string kRefusedDevice = "403 unknown_device: This device is not a till of this branch.";

// The till's row is not the only fact that counts: hub_moved changes the hub's own branch and
// leaves the till alone, and new_secret keeps the till known but makes its signature fail, hence
// 401 and not 403. The last two cases go from refused to accepted, which shows that an earlier
// refusal is not held against a device either.
INSTANTIATE_TEST_SUITE_P(
    Layer, LayerAfterAChange,
    ::testing::Values(
        Change{"revoked", "UPDATE branch_devices SET is_revoked = 1 WHERE uuid = 'till-a'", {}, kRefusedDevice},
        Change{"moved", "UPDATE branch_devices SET branch_uuid = 'branch-2' WHERE uuid = 'till-a'", {},
               kRefusedDevice},
        Change{"all_devices_removed", "DELETE FROM branch_devices", {}, kRefusedDevice},
        Change{"hub_moved", "UPDATE device_state SET branch_uuid = 'branch-9'", {}, kRefusedDevice},
        Change{"new_secret",
               "INSERT INTO settings (key, value, updated_seq) VALUES ('branch_lan_secret', "
               "'\"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\"', 1)",
               {}, "401 bad_signature: the signature does not match"},
        Change{"stranger_added",
               "INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
               "VALUES ('till-new', 'New till', 'T10', 'till', 'branch-1', 0, '{}', 2)",
               Signing{.device = "till-new"}, "accepted"},
        Change{"unrevoked", "UPDATE branch_devices SET is_revoked = 0 WHERE uuid = 'till-revoked'",
               Signing{.device = "till-revoked"}, "accepted"}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace layer_test
