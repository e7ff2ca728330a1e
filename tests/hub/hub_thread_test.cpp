// The stop of the in-till hub's thread while store steps still run.
#include "hub/hub_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hub_link/sign_request.hpp"
#include "hub_link/tls_store.hpp"
#include "tests/hub/held_store.hpp"
#include "tests/hub/hub_fixture.hpp"

namespace hub_thread_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HubThread : public testing_support::HubCore {
 protected:
  void start(std::function<void()> on_store_step) {
    server::HubServerConfig config;
    config.port = 0;
    config.on_store_step = std::move(on_store_step);
    port = start_hub_thread(std::move(config), hub);
    ASSERT_NE(port, 0);
  }

  std::future<bool> answered(const std::string& target) {
    const auto pair = hub_link::hub_tls_identity(*till).value().value();
    auto client = host::pinned_hub_client("127.0.0.1:" + std::to_string(port),
                                          server::pem_fingerprint(std::string(pair.certificate_pem)),
                                          testing_support::TILL_A, "1.4.2", testing_support::branch_secret())
                      .value();
    return std::async(std::launch::async, [client = std::move(client), target] {
      return lan_auth::sign_request(client, "GET", target, "", 30s).has_value();
    });
  }

  std::optional<server::HubThread> hub;
  std::uint16_t port = 0;
};

TEST_F(HubThread, StopWaitsForTheStoreStepsStillRunningAndDropsTheirAnswers) {
  auto store = std::make_shared<testing_support::HeldStore>();
  start(store->hook());
  // Step 1 is the health check's read; 2 and 4 are the polls' caller checks, and 3 the first poll's read of
  // the states, which the second poll, asking for the same, shares.
  store->hold({1, 3});
  auto health = answered("/hub/v1/health");
  ASSERT_TRUE(store->stalled(1, 20s));
  auto poll = answered("/hub/v1/tickets/states?since=0&wait=20");
  ASSERT_TRUE(store->stalled(2, 20s));
  auto sharing = answered("/hub/v1/tickets/states?since=0&wait=20");
  std::this_thread::sleep_for(500ms);  // the second poll waits on the first one's read by now

  // Released when the hub thread has ended, or long after the 5 s of the drain when the stop waits for it.
  std::thread releaser = store->release_when([this] { return hub->ended(); }, 10s);
  const auto stopped = server::stop_hub_thread(*hub);
  const auto stopped_at = Clock::now();
  releaser.join();
  EXPECT_TRUE(stopped.has_value()) << stopped.error().message();
  ASSERT_TRUE(store->released_at().has_value());
  EXPECT_LE(*store->released_at(), stopped_at) << "the stop waits for the running steps";
  EXPECT_FALSE(health.get()) << "cut by the stop, not answered";
  EXPECT_FALSE(poll.get());
  EXPECT_FALSE(sharing.get());
}

}  // namespace hub_thread_test
