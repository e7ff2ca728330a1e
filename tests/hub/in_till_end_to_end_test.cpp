// A branch whose hub runs inside till H ("hub-1"), on 127.0.0.1: waiter tills A ("till-1") and B ("till-b")
// send dishes to the grill, whose kitchen screen is till S ("till-s"). H's store-hub keeper starts and stops
// the hub as its role setting says; the tills reach it by the address and fingerprint of H's branch record,
// or by finding its announcement on a loopback group.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/discovery.hpp"
#include "hub/in_till_hub.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/kitchen_board.hpp"
#include "kitchen/ready_notices.hpp"
#include "kitchen/screen_actions.hpp"
#include "kitchen/states_poll.hpp"
#include "tests/hub/branch_kitchen.hpp"
#include "tests/hub/discovery_net.hpp"
#include "tests/kitchen/hub_linked_till.hpp"

namespace in_till_end_to_end_test {

namespace {

using namespace std::chrono_literals;
using testing_support::BranchTill;
using testing_support::ScreenStation;

using testing_support::add_branch_device;
using testing_support::kBranchSecret;
using testing_support::set_branch_secret;

class InTillEndToEnd : public testing_support::KitchenTill {
 protected:
  InTillEndToEnd() {
    testing_support::seed_branch_kitchen(*this, b, screen, hub_core);

    in_till.port = testing_support::free_port(SOCK_STREAM);
    in_till.bind_host = "127.0.0.1";
    in_till.announce = false;
    in_till.lan_ip = [] { return std::optional<std::string>("127.0.0.1"); };
    hub_core.set_setting("device.runs_store_hub", "1");
  }

  // One pass of H's keeper with the role setting; whether the hub runs afterwards.
  bool pass(const char* runs_hub) {
    hub_core.set_setting("device.runs_store_hub", runs_hub);
    const auto running = server::start_in_till_hub(in_till, *hub_core.till);
    EXPECT_TRUE(running.has_value()) << running.error().message();
    return running.value_or(false);
  }

  std::string lan_address() { return hub_core.setting("hub.lan_address").value_or(""); }
  std::string fingerprint() { return hub_core.setting("hub.tls_fingerprint").value_or(""); }

  // H's record as the back office sends it to the tills, with the address H reported (or none).
  void seed(testing_support::DeviceStoreAccess& store, bool with_address = true) {
    nlohmann::json payload{{"runs_store_hub", true}, {"tls_fingerprint", fingerprint()}};
    if (with_address) payload["hub_address"] = lan_address();
    add_branch_device(store, "hub-1", payload);
    set_branch_secret(store, kBranchSecret);
  }
  void seed_all() {
    for (auto* store : std::vector<testing_support::DeviceStoreAccess*>{this, &b, &screen}) seed(*store);
  }

  // With `needs_screen` the hub wants the station's screen to be showing.
  std::expected<nlohmann::json, errors::PosError> post(BillTill& from, const std::string& ticket_uuid,
                                                       bool needs_screen = false) {
    return testing_support::post_through_hub(from, ticket_uuid, needs_screen);
  }

  BranchTill hub_core{"hub-1"};
  BranchTill b{"till-b"};
  BranchTill screen{"till-s"};
  server::InTillHub in_till;  // last: its server stops before the stores close
};

TEST_F(InTillEndToEnd, TicketsGoThroughTheHubOfTillHWhileItsRoleSaysSo) {
  ASSERT_TRUE(pass("1"));
  EXPECT_EQ(lan_address(), "127.0.0.1:" + std::to_string(in_till.port));
  ASSERT_EQ(fingerprint().size(), 64u);
  seed_all();

  const auto first = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, 0, 0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->tickets.empty());
  const auto posted = post(*this, "t-a", true);
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ((*posted)["screen_online"], true);
  EXPECT_EQ((*posted)["repeated"], false);
  const auto from_b = post(b, "t-b", true);
  ASSERT_TRUE(from_b.has_value()) << from_b.error().message();
  const auto board = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, first->seq, 0);
  ASSERT_TRUE(board.has_value()) << board.error().message();
  ASSERT_EQ(board->tickets.size(), 2u);
  EXPECT_EQ(board->tickets[0].uuid, "t-a");
  EXPECT_EQ(board->tickets[1].uuid, "t-b");
  EXPECT_EQ(board->tickets[1].place, "Table T1");
  const auto bumped = kitchen_screen::kitchen_bump(*screen.till, screen.waiter_session, "t-a");
  ASSERT_TRUE(bumped.has_value()) << bumped.error().message();
  const auto polled = kitchen_screen::poll_ticket_states(*till, *till->opened().value());
  ASSERT_TRUE(polled.has_value()) << polled.error().message();
  const auto taken = kitchen_screen::take_ready_notices(*till, waiter_session);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(*taken, (std::vector<kitchen_screen::ReadyDishes>{{"sale-a", "Table T1", {"2 Burger"}}}));

  // The role taken away: the hub stops and A cannot reach it; given back: it runs again.
  EXPECT_FALSE(pass("0"));
  EXPECT_EQ(lan_address(), "");
  const auto unreachable = post(*this, "t-a");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().code(), "hub_unreachable");
  ASSERT_TRUE(pass("1"));
  const auto again = post(*this, "t-a");
  ASSERT_TRUE(again.has_value()) << again.error().message();

  // A new certificate: refused until the branch record carries its fingerprint.
  const std::string old_fingerprint = fingerprint();
  EXPECT_FALSE(pass("0"));
  auto secrets = hub_core.device()->secrets->load().value().value();
  secrets.hub_tls_certificate_pem.reset();
  secrets.hub_tls_key_pem.reset();
  ASSERT_TRUE(hub_core.device()->secrets->save(secrets).has_value());
  ASSERT_TRUE(pass("1"));
  EXPECT_NE(fingerprint(), old_fingerprint);
  const auto mismatch = post(*this, "t-a");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code(), "hub_certificate_mismatch");
  seed(*this);
  const auto trusted = post(*this, "t-a");
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
}

TEST_F(InTillEndToEnd, ATillFindsTheAnnouncedHubAndForgetsItOnceItStops) {
  const testing_support::HubGroup group;
  in_till.announce = true;
  in_till.mdns = group.responder({"127.0.0.1"});
  ASSERT_TRUE(pass("1"));
  seed(*this, false);

  const auto found = discovery::find_hub(*till, group.find());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, lan_address());
  EXPECT_EQ(setting("hub.discovered_address"), lan_address());
  const auto posted = post(*this, "t-a");
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  const auto kept = discovery::find_hub(*till, group.find());
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(*kept, std::nullopt) << "it still answers";
  EXPECT_EQ(setting("hub.discovered_address"), lan_address());

  EXPECT_FALSE(pass("0"));
  const auto gone = discovery::find_hub(*till, group.find());
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(setting("hub.discovered_address"), std::nullopt);
}

}  // namespace

}  // namespace in_till_end_to_end_test
