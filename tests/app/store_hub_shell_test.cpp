// The shell's store-hub pass with the till program's real store hub: the in-till hub's keeper, and the search
// for the branch's hub only while no hub runs in this till.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shell_threads.hpp"
#include "hub/till_store_hub.hpp"
#include "tests/hub/discovery_net.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/log_capture.hpp"

namespace store_hub_shell_test {

using testing_support::CommandRig;
using testing_support::CountingListener;

TEST(StoreHubShell, SearchesOnlyWhileNoHubRunsHereAndLogsBothFailures) {
  CommandRig rig;
  const testing_support::HubGroup group;
  server::InTillHub base;
  base.bind_host = "127.0.0.1";
  base.lan_ip = [] { return std::optional<std::string>("10.0.0.7"); };
  server::TillStoreHub store_hub(std::move(base), group.find());
  app::InTillHub in_till;
  in_till.port = testing_support::free_port(SOCK_STREAM);
  in_till.announce = false;
  const auto pass = [&] { app::store_hub_pass([&rig] { return rig.plugin->slot(); }, &store_hub, in_till); };
  CountingListener gone;
  const std::string dead = gone.address();
  gone.close();

  // No hub here: the search runs and drops the dead address it had found before.
  rig.set_setting("hub.discovered_address", dead);
  pass();
  EXPECT_EQ(in_till.server, nullptr);
  EXPECT_EQ(rig.setting("hub.discovered_address"), std::nullopt);

  // The hub runs here: no search, so the dead address stays.
  rig.set_setting("device.runs_store_hub", "1");
  rig.set_setting("hub.discovered_address", dead);
  pass();
  EXPECT_NE(in_till.server, nullptr);
  EXPECT_EQ(rig.setting("hub.lan_address"), "10.0.0.7:" + std::to_string(in_till.port));
  EXPECT_EQ(rig.setting("hub.discovered_address"), dead);
  // Stopped, the same pass searches again.
  rig.set_setting("device.runs_store_hub", "0");
  pass();
  EXPECT_EQ(in_till.server, nullptr);
  EXPECT_EQ(rig.setting("hub.lan_address"), "");
  EXPECT_EQ(rig.setting("hub.discovered_address"), std::nullopt);

  // Both failing: the port taken, and the dead address that cannot be deleted.
  CountingListener taken(in_till.port);
  ASSERT_TRUE(taken.bound());
  rig.set_setting("device.runs_store_hub", "1");
  rig.set_setting("hub.discovered_address", dead);
  rig.exec("CREATE TRIGGER kept BEFORE DELETE ON local_settings BEGIN SELECT RAISE(ABORT, 'kept'); END");
  testing_support::LogCapture log;
  pass();
  EXPECT_EQ(in_till.server, nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("[vorlek_till_lib] [warning] the store hub on this till did not start error=network: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[vorlek_till_lib] [info] looking for the store hub on the shop network error=till core: "),
            std::string::npos)
      << text;
}

}  // namespace store_hub_shell_test
