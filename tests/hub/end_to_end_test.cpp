// The hub server on 127.0.0.1 between the tills of one branch: waiter tills A ("till-1") and B ("till-b")
// send dishes to the grill, whose kitchen screen is till S ("till-s"); each till reaches the hub through
// its own pinned client, as the kitchen operations build it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/hub_thread.hpp"
#include "hub/tls_identity.hpp"
#include "hub_link/sign_request.hpp"
#include "hub_link/tls_store.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/kitchen_board.hpp"
#include "kitchen/ready_notices.hpp"
#include "kitchen/screen_actions.hpp"
#include "kitchen/states_poll.hpp"
#include "records/time_util.hpp"
#include "tests/hub/branch_kitchen.hpp"
#include "tests/hub/raw_client.hpp"
#include "tests/kitchen/hub_linked_till.hpp"

namespace end_to_end_test {

namespace {

using namespace std::chrono_literals;
using testing_support::BranchTill;
using testing_support::ScreenStation;

using testing_support::add_branch_device;
using testing_support::kBranchSecret;
using testing_support::set_branch_secret;

// The LAN secret of another branch.
constexpr const char* kOtherSecret = "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=";

// Till A is the fixture itself, through its KitchenTill base; the hub, till B and the screen are
// members. gtest builds a new fixture for each test, so every test gets its own hub thread, port
// and stores. The constructor cannot use ASSERT macros, which need a function returning void. It
// returns early instead and leaves port at 0, which is why both tests begin with ASSERT_NE(port,
// 0).
class EndToEnd : public testing_support::KitchenTill {
 protected:
  EndToEnd() {
    // The stores are seeded before the hub thread starts working on hub_core's till.
    testing_support::seed_branch_kitchen(*this, b, screen, hub_core);

    server::HubServerConfig config;
    config.bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The number is
    // known only once on_listening reports it.
    config.port = 0;
    config.announce = false;
    // The callback shares ownership of the promise, so the promise still exists if the hub reports
    // after the wait below has given up and the constructor has returned. set_value throws on a
    // second call, so the callback may run only once.
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    config.on_listening = [listening](std::uint16_t p) { listening->set_value(p); };
    auto spawned = server::spawn_hub_thread(hub_core.till, config);
    EXPECT_TRUE(spawned.has_value());
    if (!spawned) return;
    hub.emplace(std::move(*spawned));
    auto bound = listening->get_future();
    if (bound.wait_for(30s) != std::future_status::ready) return;
    port = bound.get();
    // The identity comes from the hub's own store, and link() then writes its fingerprint into the
    // tills' stores for their clients to pin.
    const auto pair = hub_link::hub_tls_identity(*hub_core.till).value().value();
    fingerprint = server::pem_fingerprint(std::string(pair.certificate_pem)).value_or("");
    // Linking comes last because the record holds address() and fingerprint, and both are known
    // only by now. `this` in the list is till A.
    for (auto* store : std::vector<testing_support::DeviceStoreAccess*>{this, &b, &screen}) link(*store, kBranchSecret);
  }

  // The hub's device record and the branch secret, as the back office sends them to a till.
  void link(testing_support::DeviceStoreAccess& store, const std::string& secret) {
    const nlohmann::json payload{
        {"runs_store_hub", true}, {"hub_address", address()}, {"tls_fingerprint", fingerprint}};
    add_branch_device(store, "hub-1", payload);
    set_branch_secret(store, secret);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  std::expected<nlohmann::json, errors::PosError> post(BillTill& from, const std::string& ticket_uuid) {
    return testing_support::post_through_hub(from, ticket_uuid, true);
  }

  // A signed GET of the ticket states as `device` with `secret` would send it, through the pinned client.
  std::expected<lan_auth::HubAnswer, hub_link::HubLinkError> states_as(const std::string& device,
                                                                       const std::vector<std::uint8_t>& secret) {
    // The client is built from the arguments and not from a till's store, so a test can sign as a
    // device that has no store here, such as "till-x". An error means that there was no client or
    // no answer. A refusal by the hub is still an answer, with its status and body.
    auto client = host::pinned_hub_client(address(), fingerprint, device, "1.4.2", secret);
    if (!client) return std::unexpected(client.error());
    return lan_auth::sign_request(*client, "GET", "/hub/v1/tickets/states", "", 5s);
  }

  // Members are destroyed in reverse order, so these three must stay declared above hub, whose
  // thread works on hub_core's till.
  BranchTill hub_core{"hub-1"};
  BranchTill b{"till-b"};
  BranchTill screen{"till-s"};
  std::optional<server::HubThread> hub;  // last: stops before the stores close
  // Stays 0 when the hub did not start or did not report its port in time.
  std::uint16_t port = 0;
  std::string fingerprint;
};

// Thirty-two bytes, each equal to its index. The tests expect the hub to accept signatures made
// with them, so they must stay in step with the secret that link() stores in the tills.
std::vector<std::uint8_t> branch_key() {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// One scenario in which the steps build on each other: the sequence number of the empty board is
// the baseline for the later board requests, and the bump needs the ticket posted before it.
TEST_F(EndToEnd, DishesReachTheScreenAtOnceAndTheirReadinessTheWaiter) {
  ASSERT_NE(port, 0);
  const auto first = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, 0, 0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->tickets.empty());

  // std::launch::async is required: a deferred call would start only at waiting.get(), after the
  // post, and would show nothing about the hold. The lambda uses first by reference. If an
  // assertion leaves the test early, the future's destructor waits for the thread, and it runs
  // before first is destroyed.
  auto waiting = std::async(std::launch::async, [&] {
    const auto started = std::chrono::steady_clock::now();
    auto board = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, first->seq, 20);
    return std::pair(std::move(board), std::chrono::steady_clock::now() - started);
  });
  // Gives the board request time to reach the hub and be held there. Posted earlier, the ticket
  // could already be on the board, and a quick answer would not show that a post ends a hold.
  std::this_thread::sleep_for(300ms);
  const auto posted = post(*this, "t-a");
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ((*posted)["screen_online"], true);
  EXPECT_EQ((*posted)["repeated"], false);
  const auto [board, took] = waiting.get();
  ASSERT_TRUE(board.has_value()) << board.error().message();
  ASSERT_EQ(board->tickets.size(), 1u);
  EXPECT_EQ(board->tickets[0].uuid, "t-a");
  EXPECT_EQ(board->tickets[0].place, "Table T1");
  EXPECT_TRUE(board->tickets[0].delivered_at.has_value());
  // The time runs from the start of the thread, so it includes the 300 ms sleep and the post
  // itself. With a hold of 20, an answer in under 10 s cannot come from the hold running out.
  EXPECT_LT(took, 10s) << "the post ends the hold";

  const auto from_b = post(b, "t-b");
  ASSERT_TRUE(from_b.has_value()) << from_b.error().message();
  // Asks again from the old baseline, so t-a is expected along with t-b, in the order of posting.
  const auto both = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, first->seq, 0);
  ASSERT_TRUE(both.has_value()) << both.error().message();
  std::vector<std::string> shown;
  for (const auto& t : both->tickets) shown.push_back(t.uuid);
  EXPECT_EQ(shown, (std::vector<std::string>{"t-a", "t-b"}));

  // B belongs to the branch but is not the grill's screen. The refusal must leave t-a as it was,
  // since the next step bumps it from the right till.
  const auto not_screen = kitchen_screen::kitchen_bump(*b.till, b.waiter_session, "t-a");
  ASSERT_FALSE(not_screen.has_value());
  EXPECT_EQ(not_screen.error().code(), "not_station_screen");

  const auto bumped = kitchen_screen::kitchen_bump(*screen.till, screen.waiter_session, "t-a");
  ASSERT_TRUE(bumped.has_value()) << bumped.error().message();
  EXPECT_TRUE(bumped->bumped_at.has_value());

  // The waiter's till learns of the bump by polling, so the poll has to come before the notices
  // are taken. Only sale-a is expected: t-b was not bumped.
  const auto polled = kitchen_screen::poll_ticket_states(*till, *till->opened().value());
  ASSERT_TRUE(polled.has_value()) << polled.error().message();
  const auto taken = kitchen_screen::take_ready_notices(*till, waiter_session);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(*taken, (std::vector<kitchen_screen::ReadyDishes>{{"sale-a", "Table T1", {"2 Burger"}}}));
}

TEST_F(EndToEnd, RefusesWhatIsNotSignedByATillOfTheBranch) {
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    const char* device;
    std::vector<std::uint8_t> key;
    unsigned status;
    const char* code;
  };
  // The accepted case comes first as a control: it shows that the request is well formed, so the
  // refusals below come from the key or the device alone. A wrong key gives 401, while a good key
  // under an unknown device name gives 403.
  for (const Case& c : {Case{"a till of the branch", "till-b", branch_key(), 200, ""},
                        Case{"another LAN secret", "till-b", std::vector<std::uint8_t>(32, 0x5a), 401, "bad_signature"},
                        Case{"a device the branch records lack", "till-x", branch_key(), 403, "unknown_device"}}) {
    const auto answer = states_as(c.device, c.key);
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    // An empty code marks the accepted case, whose body has no error code to compare.
    if (*c.code) {
      EXPECT_EQ(answer->body.value("error_code", ""), c.code) << c.what;
    }
  }

  // Through B's own client, once the back office sent it another secret.
  link(b, kOtherSecret);
  // Only B's store has changed; the hub keeps its secret. The hub's error code must reach the
  // caller as the code of the PosError.
  const auto mismatched = post(b, "t-b");
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().code(), "bad_signature");

  // Raw: one signed request sent twice on one connection, and one without the signing headers.
  const std::string path = "/hub/v1/tickets/states";
  const std::string nonce = "0123456789ab4def8123456789abcdef";
  // Read once, because the signed timestamp and the one in the header must be the same number.
  const std::int64_t now = time_util::now_ms();
  // These parts must match the request line and headers written below, or the signature would not
  // fit and the first send would already fail.
  const lan_auth::SignedRequest parts{"GET", path, "", "", "till-1", nonce, {}, now};
  const std::string request =
      "GET " + path +
      " HTTP/1.1\r\nHost: hub\r\nx-vorlek-device: till-1\r\nx-vorlek-timestamp: " + std::to_string(now) +
      "\r\nx-vorlek-nonce: " + nonce + "\r\nx-vorlek-signature: " + lan_auth::signature(parts, branch_key()) +
      "\r\n\r\n";
  testing_support::RawClient raw(port);
  raw.write(request);
  EXPECT_EQ(raw.read().result_int(), 200u);
  // The bytes are identical, so the signature still fits and the timestamp is almost as fresh.
  // What differs is that the hub has seen the nonce before, hence "replayed" and not
  // "bad_signature".
  raw.write(request);
  const auto again = raw.read();
  EXPECT_EQ(again.result_int(), 401u);
  EXPECT_EQ(nlohmann::json::parse(again.body()).value("error_code", ""), "replayed");
  // A new connection keeps this check apart from the two requests before it.
  testing_support::RawClient bare(port);
  bare.write("GET " + path + " HTTP/1.1\r\nHost: hub\r\n\r\n");
  const auto unsigned_answer = bare.read();
  EXPECT_EQ(unsigned_answer.result_int(), 401u);
  EXPECT_EQ(nlohmann::json::parse(unsigned_answer.body()).value("error_code", ""), "unsigned");
}

}  // namespace

}  // namespace end_to_end_test
