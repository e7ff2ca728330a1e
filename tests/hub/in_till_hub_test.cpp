/*
 * Checks that each pass of start_in_till_hub brings the hub's server in line with the
 * device.runs_store_hub setting, and what it leaves in hub.lan_address. The caller keeps one
 * InTillHub from pass to pass; its `server` is empty while nothing runs, so what a pass does
 * depends on the one before. A pass that starts or stops the hub writes the address and wakes the
 * sync worker, and a pass with nothing to change does neither. Servers listen on real loopback
 * ports, and a test makes a start fail by occupying the port first.
 */
#include "hub/in_till_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "hub/discovery.hpp"
#include "tests/hub/discovery_net.hpp"
#include "tests/hub/search_till.hpp"

namespace in_till_hub_test {

using namespace std::chrono_literals;
using testing_support::CountingListener;
using testing_support::SearchTill;

// The sync worker's wake-up was notified since it was last waited on.
bool sync_woken(till::Till& till) {
  // The stop flag stays false, so a notification is what ends the wait early: under 100 ms counts
  // as woken, while an unwoken wait takes the full 150 ms. Waiting uses the notification up, which
  // is why tests call this once and drop the result just before the pass they measure.
  const std::atomic<bool> stop{false};
  const auto started = std::chrono::steady_clock::now();
  till.sync_wake.wait_timeout(150ms, stop);
  return std::chrono::steady_clock::now() - started < 100ms;
}

server::InTillHub test_hub() {
  server::InTillHub hub;
  hub.port = testing_support::free_port(SOCK_STREAM);
  hub.bind_host = "127.0.0.1";
  hub.announce = false;
  hub.lan_ip = [] { return std::optional<std::string>("10.0.0.7"); };
  return hub;
}

std::string on_port(const std::string& host, const server::InTillHub& hub) {
  return host + ":" + std::to_string(hub.port);
}

TEST(InTillHub, FollowsTheRoleSettingFromPassToPass) {
  SearchTill till;
  server::InTillHub hub = test_hub();
  const std::string loopback = on_port("127.0.0.1", hub);
  struct Step {
    const char* what;
    std::optional<std::string> runs_hub;
    std::optional<std::string> lan_before;  // written before the pass, to show what the pass writes
    bool running;
    std::optional<std::string> lan_after;
    bool woken;
  };
  const Step steps[] = {
      {"\"1\" starts the hub", "1", {}, true, on_port("10.0.0.7", hub), true},
      {"a second pass writes nothing", "1", "kept", true, "kept", false},
      {"\"0\" stops it", "0", {}, false, "", true},
      {"stopped stays stopped", "0", "kept", false, "kept", false},
      {"back to \"1\" starts a new one", "1", {}, true, on_port("10.0.0.7", hub), true},
      {"no setting counts as not running it", std::nullopt, {}, false, "", true},
      {"started again", "1", {}, true, on_port("10.0.0.7", hub), true},
      {"any other text counts as not running it", "yes", {}, false, "", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    till.set_setting("device.runs_store_hub", s.runs_hub);
    if (s.lan_before) till.set_setting("hub.lan_address", s.lan_before);
    (void)sync_woken(*till.till);
    const auto running = server::start_in_till_hub(hub, *till.till);
    ASSERT_TRUE(running.has_value()) << running.error().message();
    EXPECT_EQ(*running, s.running);
    EXPECT_EQ(hub.server.has_value(), s.running);
    EXPECT_EQ(till.setting("hub.lan_address"), s.lan_after);
    EXPECT_EQ(sync_woken(*till.till), s.woken);
    EXPECT_EQ(discovery::probe(loopback, 1s), s.running) << "the hub listens only while running";
  }
}

TEST(InTillHub, SavesTheAdvertisedAddressElseTheLanAddressElseLoopback) {
  SearchTill till;
  struct Case {
    const char* what;
    std::optional<std::string> advertised;
    std::optional<std::string> lan_ip;
    std::string host;
  };
  // The last case has a LAN address too, so it shows that the advertised one wins. The hub's port
  // is appended in every case, also to a host name.
  for (const Case& c : {Case{"the LAN address", {}, "10.0.0.7", "10.0.0.7"},
                        Case{"no LAN route", {}, {}, "127.0.0.1"},
                        Case{"an advertised address", "hub.shop.example", "10.0.0.7", "hub.shop.example"}}) {
    SCOPED_TRACE(c.what);
    server::InTillHub hub = test_hub();
    hub.advertised_address = c.advertised;
    // Capturing `c` by reference is sound because the hub ends with the loop body, before `c`
    // does.
    hub.lan_ip = [&c] { return c.lan_ip; };
    till.set_setting("device.runs_store_hub", "1");
    ASSERT_TRUE(server::start_in_till_hub(hub, *till.till).value_or(false));
    EXPECT_EQ(till.setting("hub.lan_address"), on_port(c.host, hub));
    // Stopped while this hub still holds its server: the next case makes a new InTillHub, which
    // knows nothing of the old one.
    till.set_setting("device.runs_store_hub", "0");
    EXPECT_EQ(server::start_in_till_hub(hub, *till.till), false);
  }
}

TEST(InTillHub, AStartThatFailsLeavesNothingRunning) {
  // No secrets: the TLS identity cannot be made.
  SearchTill without_secrets("till-1", false);
  server::InTillHub hub = test_hub();
  without_secrets.set_setting("device.runs_store_hub", "1");
  const auto failed = server::start_in_till_hub(hub, *without_secrets.till);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, server::ServerError::Kind::Core);
  EXPECT_EQ(failed.error().core->code(), "must_set_up_again");
  EXPECT_FALSE(hub.server.has_value());
  // This failure leaves the setting unwritten, unlike the taken port below, which clears an
  // address that was already there.
  EXPECT_EQ(without_secrets.setting("hub.lan_address"), std::nullopt);

  // The port taken: the error, the address cleared; once free, the next pass starts it.
  SearchTill till;
  server::InTillHub taken_hub = test_hub();
  till.set_setting("device.runs_store_hub", "1");
  // Stands for an address left from an earlier run. The failed start must empty it and wake the
  // sync, or the till would go on reporting a hub that is not there.
  till.set_setting("hub.lan_address", "10.0.0.7:8443");
  {
    // Holds the port until the end of this block, so the pass after it finds the port free and
    // starts with the same InTillHub.
    CountingListener taken(taken_hub.port);
    ASSERT_TRUE(taken.bound());
    (void)sync_woken(*till.till);
    const auto refused = server::start_in_till_hub(taken_hub, *till.till);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, server::ServerError::Kind::Network);
    EXPECT_FALSE(taken_hub.server.has_value());
    EXPECT_EQ(till.setting("hub.lan_address"), "");
    EXPECT_TRUE(sync_woken(*till.till));
  }
  EXPECT_EQ(server::start_in_till_hub(taken_hub, *till.till), true);
  EXPECT_EQ(till.setting("hub.lan_address"), on_port("10.0.0.7", taken_hub));
}

TEST(InTillHub, AServerThatEndedByItselfIsNotReportedAsRunning) {
  // Not waiting for the listener, the start cannot see the bind fail: the next pass does.
  SearchTill till;
  server::InTillHub hub = test_hub();
  // With no wait, the pass returns true before the outcome of the bind is known. That gives a
  // `server` which is present but soon ends with an error.
  hub.start_wait = 0ms;
  till.set_setting("device.runs_store_hub", "1");
  CountingListener taken(hub.port);
  ASSERT_TRUE(taken.bound());
  ASSERT_EQ(server::start_in_till_hub(hub, *till.till), true);
  ASSERT_TRUE(hub.server.has_value());
  // Polls for up to 10 s, since the thread ends in its own time. The next pass must meet a server
  // that has already ended.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!hub.server->ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(hub.server->ended());

  // The setting is still "1", but this pass hands back the old server's error, empties `server`
  // and clears the address instead of starting anew. The restart is left to the pass after it.
  const auto ended = server::start_in_till_hub(hub, *till.till);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, server::ServerError::Kind::Network);
  EXPECT_FALSE(hub.server.has_value());
  EXPECT_EQ(till.setting("hub.lan_address"), "");
  taken.close();
  // A real wait again, so that true now means the hub got its port.
  hub.start_wait = 5s;
  EXPECT_EQ(server::start_in_till_hub(hub, *till.till), true);

  // Likewise a stop of a server that had ended with an error clears the address.
  SearchTill other;
  server::InTillHub stopping = test_hub();
  stopping.start_wait = 0ms;
  other.set_setting("device.runs_store_hub", "1");
  CountingListener held(stopping.port);
  ASSERT_EQ(server::start_in_till_hub(stopping, *other.till), true);
  // Here the test does not wait for ended() first, so the stopping pass itself has to bring back
  // the bind error. It returns that error rather than false, and still clears the address and
  // drops the server.
  other.set_setting("device.runs_store_hub", "0");
  const auto stopped = server::start_in_till_hub(stopping, *other.till);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, server::ServerError::Kind::Network);
  EXPECT_EQ(other.setting("hub.lan_address"), "");
  EXPECT_FALSE(stopping.server.has_value());
}

// The result depends on the machine, so having no address passes as well. An address must parse as
// IPv4 and not be the unspecified one; the overload taking an error code reports bad text without
// throwing.
TEST(LocalLanIp, IsAnAddressOrNone) {
  const auto ip = server::local_lan_ip();
  if (ip) {
    EXPECT_NE(*ip, "0.0.0.0");
    boost::system::error_code error;
    (void)boost::asio::ip::make_address_v4(*ip, error);
    EXPECT_FALSE(error) << *ip;
  }
}

}  // namespace in_till_hub_test
