/*
 * Checks which hub address a till settles on when it may have one typed in, one discovered
 * earlier, one from the branch records, or none. The table test writes these sources into a till's
 * store, puts an announcement into a HubGroup and calls find_hub. It then compares the answer, the
 * stored discovered address and the number of connections a live listener got. One till and one
 * pair of listeners serve all rows, so each row first overwrites what the previous one left. The
 * remaining tests break the store and expect the error back instead of an address.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hub/discovery.hpp"
#include "tests/hub/discovery_net.hpp"
#include "tests/hub/search_till.hpp"

namespace find_hub_test {

using testing_support::CountingListener;
using testing_support::HubGroup;

// Only the device varies: "hub-9" stands for another machine, "till-1" for the searching till
// itself.
hub_link::HubIdentity hub_identity(const std::string& device) {
  return hub_link::HubIdentity{std::nullopt, "tenant-1", "branch-1", device, "Store hub", "2.0.1"};
}

TEST(FindHub, ChecksTheKnownAddressAndBrowsesWhenItIsMissingOrDead) {
  testing_support::SearchTill till;
  CountingListener live;
  // Opening a listener and closing it again gives a well-formed address at which nothing answers.
  // The address is read before the close.
  CountingListener dead_listener;
  const std::string dead = dead_listener.address();
  dead_listener.close();

  enum class Announced { None, Hub, SixOnly, Self };
  struct Case {
    const char* what;
    std::optional<std::string> typed;
    std::optional<std::string> discovered;
    std::optional<std::string> branch_record;
    Announced announced;
    const char* runs_hub;
    // Empty does not mean that the till has no hub: it is also the answer when a known address is
    // kept. In "discovered and answering" nothing is returned, yet the stored address stays.
    std::optional<std::string> found;       // the answer
    std::optional<std::string> discovered_after;
    // Attempts on the dead address are not counted, so rows that use it expect 0.
    int probes;  // connections the live address got
  };
  const std::string hub = "10.0.0.7:8443";
  const std::string self = "10.0.0.21:8443";
  const Case cases[] = {
      {"no address: browse and store", {}, {}, {}, Announced::Hub, "0", hub, hub, 0},
      {"no address and no hub", {}, {}, {}, Announced::None, "0", {}, {}, 0},
      {"a hub with only an IPv6 address", {}, {}, {}, Announced::SixOnly, "0", "[fe80::1]:8443", "[fe80::1]:8443", 0},
      {"typed: never probed", live.address(), {}, {}, Announced::Hub, "0", {}, {}, 0},
      {"typed and dead: still never replaced", dead, {}, {}, Announced::Hub, "0", {}, {}, 0},
      {"discovered and answering", {}, live.address(), {}, Announced::Hub, "0", {}, live.address(), 1},
      {"discovered and dead, no hub: deleted", {}, dead, {}, Announced::None, "0", {}, {}, 0},
      {"discovered and dead: replaced", {}, dead, {}, Announced::Hub, "0", hub, hub, 0},
      {"branch record answering", {}, {}, live.address(), Announced::Hub, "0", {}, {}, 1},
      {"branch record dead, no hub", {}, {}, dead, Announced::None, "0", {}, {}, 0},
      {"branch record dead: browse", {}, {}, dead, Announced::Hub, "0", hub, hub, 0},
      {"own announcement while not running the hub", {}, {}, {}, Announced::Self, "0", {}, {}, 0},
      {"own announcement while running it", {}, {}, {}, Announced::Self, "1", self, self, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new group for each row keeps earlier announcements out of the search. The announcement is
    // declared after it, so it lives through find_hub and is withdrawn before the group goes.
    const HubGroup group;
    std::optional<discovery::Advertisement> announcement;
    if (c.announced == Announced::Hub) announcement.emplace(group.announce(hub_identity("hub-9"), 8443, {"10.0.0.7"}));
    if (c.announced == Announced::SixOnly)
      announcement.emplace(group.announce(hub_identity("hub-9"), 8443, {"fe80::1"}));
    if (c.announced == Announced::Self)
      announcement.emplace(group.announce(hub_identity("till-1"), 8443, {"10.0.0.21"}));
    till.exec("DELETE FROM branch_devices");
    till.write([&](db::Connection& conn) {
      // An empty optional clears the address typed in an earlier row.
      return conn.execute("UPDATE device_state SET hub_address = ?1", c.typed);
    });
    till.set_setting("hub.discovered_address", c.discovered);
    till.set_setting("device.runs_store_hub", std::string(c.runs_hub));
    const nlohmann::json record{{"runs_store_hub", true}, {"hub_address", c.branch_record.value_or("")}};
    if (c.branch_record) till.branch_device("hub-9", record.dump());
    // The listener counts across all rows, so only the difference belongs to this one.
    const int probes_before = live.count();

    const auto found = discovery::find_hub(*till.till, group.find());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, c.found);
    EXPECT_EQ(till.setting("hub.discovered_address"), c.discovered_after);
    EXPECT_EQ(live.count() - probes_before, c.probes);
    if (c.branch_record) {
      EXPECT_EQ(nlohmann::json::parse(till.row_payload("hub-9")), record) << "the branch record is left alone";
    }
  }
}

TEST(FindHub, AStoreFailureIsReturned) {
  testing_support::SearchTill till;
  // Without the table the settings cannot be read, and the database error must come back wrapped
  // as a Core error.
  till.exec("DROP TABLE local_settings");
  const auto found = discovery::find_hub(*till.till, HubGroup{}.find());
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, server::ServerError::Kind::Core);
  EXPECT_EQ(found.error().core->code(), "database_error");

  // A store in an empty directory was never enrolled, which must be told apart from a broken one.
  const testing_support::TempDir empty;
  const auto without = discovery::find_hub(*testing_support::test_till(empty.path()), HubGroup{}.find());
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().core->code(), "not_enrolled");
}

TEST(BrowseAndStore, AFailedSaveIsReturnedAndTheFoundHubNotClaimed) {
  testing_support::SearchTill till;
  const HubGroup group;
  auto announcement = group.announce(hub_identity("hub-9"), 8443, {"10.0.0.7"});
  // The trigger stops inserts but not reads. Browsing can still find the hub, the save fails, and
  // the last check can still read the setting.
  till.exec("CREATE TRIGGER no_saves BEFORE INSERT ON local_settings BEGIN SELECT RAISE(ABORT, 'read only'); END");
  const auto stored = discovery::browse_and_store(*till.till, group.find());
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code(), "database_error");
  EXPECT_EQ(till.setting("hub.discovered_address"), std::nullopt);
}

}  // namespace find_hub_test
