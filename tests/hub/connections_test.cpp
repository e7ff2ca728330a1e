#include "hub/connections.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace connections_test {

using namespace std::chrono_literals;
using server::ConnectionRegistry;
using server::ConnectionSlot;

// A registry of 4 in all and 2 per peer, and the connections it closed to make room: "<name> finished" or
// "<name> cut".
struct Registry {
  std::shared_ptr<ConnectionRegistry> registry = std::make_shared<ConnectionRegistry>(4, 2);
  std::vector<std::string> closed;

  std::optional<ConnectionSlot> admit(const std::string& peer, const std::string& name) {
    return registry->admit(peer, [this, name](server::Closing how) {
      closed.push_back(name + (how == server::Closing::Cut ? " cut" : " finished"));
    });
  }
};

enum class Turn { Peer, Idle, Hub };

TEST(ConnectionRegistry, MakesRoomOrRefusesPastALimit) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Turn>> open;
    const char* newcomer;
    std::vector<std::string> closed;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"under both limits", {{"a", Turn::Peer}}, "a", {}, true},
      {"a peer at its limit finishes its oldest idle one",
       {{"a", Turn::Hub}, {"a", Turn::Idle}},
       "a",
       {"1 finished"},
       true},
      {"a peer at its limit with none idle is refused, costing no one a connection",
       {{"a", Turn::Peer}, {"a", Turn::Hub}},
       "a",
       {},
       false},
      {"another peer's idle one is not taken for a peer's own limit",
       {{"b", Turn::Idle}, {"a", Turn::Peer}, {"a", Turn::Peer}},
       "a",
       {},
       false},
      {"at the total the oldest waiting for its peer is cut, whatever it waits for",
       {{"a", Turn::Hub}, {"b", Turn::Peer}, {"c", Turn::Idle}, {"d", Turn::Peer}},
       "e",
       {"1 cut"},
       true},
      {"a peer at its limit and at the total cuts its own idle one, not an older one of another's",
       {{"b", Turn::Peer}, {"a", Turn::Hub}, {"a", Turn::Idle}, {"c", Turn::Idle}},
       "a",
       {"2 cut"},
       true},
      {"at the total with every connection busy the newcomer is refused",
       {{"a", Turn::Hub}, {"b", Turn::Hub}, {"c", Turn::Hub}, {"d", Turn::Hub}},
       "e",
       {},
       false},
  };
  for (const auto& c : cases) {
    Registry r;
    std::vector<ConnectionSlot> slots;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      auto slot = r.admit(c.open[i].first, std::to_string(i));
      ASSERT_TRUE(slot.has_value()) << c.what;
      if (c.open[i].second == Turn::Idle) slot->idle();
      if (c.open[i].second == Turn::Hub) slot->hub_turn();
      slots.push_back(std::move(*slot));
    }
    const auto newcomer = r.admit(c.newcomer, "new");
    EXPECT_EQ(newcomer.has_value(), c.admitted) << c.what;
    EXPECT_EQ(r.closed, c.closed) << c.what;
    EXPECT_LE(r.registry->open(), 4u) << c.what;
    EXPECT_LE(r.registry->open_from(c.newcomer), 2u) << c.what;
  }
}

TEST(ConnectionRegistry, AReleasedOrClosedConnectionLeavesRoomAndIsNotClosedAgain) {
  Registry r;
  auto first = r.admit("a", "first");
  auto second = r.admit("a", "second");
  first->release();
  EXPECT_EQ(r.registry->open_from("a"), 1u);
  auto third = r.admit("a", "third");
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(r.closed.empty());

  second->idle();
  auto fourth = r.admit("a", "fourth");  // finishes "second" for room
  EXPECT_EQ(r.closed, std::vector<std::string>{"second finished"});
  second->release();  // its own end afterwards takes no one else's place
  EXPECT_EQ(r.registry->open_from("a"), 2u);
  { ConnectionSlot gone = std::move(*third); }
  EXPECT_EQ(r.registry->open_from("a"), 1u);
  EXPECT_EQ(r.registry->open(), 1u);
}

TEST(ConnectionRegistry, AConnectionFinishedForItsPeersRoomStaysInTheTotalUntilItEnds) {
  Registry r;
  auto first = r.admit("a", "first");
  auto second = r.admit("a", "second");
  first->idle();
  auto third = r.admit("a", "third");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(r.closed, std::vector<std::string>{"first finished"});
  EXPECT_EQ(r.registry->open_from("a"), 2u);
  EXPECT_EQ(r.registry->open(), 3u) << "still writing its answer, it holds a descriptor";

  second->idle();
  auto fourth = r.admit("a", "fourth");
  EXPECT_EQ(r.closed.back(), "second finished") << "the one finished already is not taken again";
  auto other = r.admit("b", "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(r.closed.back(), "first cut") << "at the total, the oldest waiting for its peer";
  EXPECT_EQ(r.registry->open(), 4u);
  first->release();
  EXPECT_EQ(r.registry->open(), 4u) << "cut, it had left already";
  second->release();
  EXPECT_EQ(r.registry->open(), 3u);
  EXPECT_EQ(r.registry->open_from("a"), 2u);
}

TEST(ConnectionBudget, StaysBelowTheDescriptorLimit) {
  struct Case {
    std::size_t wanted;
    std::uint64_t open_files;
    std::size_t budget;
  };
  for (const auto& c : std::vector<Case>{{512, 1024, 512},
                                         {512, 600, 344},
                                         {512, 300, 150},
                                         {512, std::numeric_limits<std::uint64_t>::max(), 512}})
    EXPECT_EQ(server::connection_budget(c.wanted, c.open_files), c.budget) << c.open_files;
}

TEST(Deadline, RunsOnlyTheLatestArmedActionAndNoneOnceDisarmed) {
  boost::asio::io_context io;
  server::Deadline deadline(io.get_executor());
  std::vector<std::string> ran;
  deadline.arm(1ms, [&] { ran.push_back("replaced"); });
  deadline.arm(5ms, [&] { ran.push_back("latest"); });
  io.run_for(100ms);
  EXPECT_EQ(ran, std::vector<std::string>{"latest"});
  EXPECT_TRUE(deadline.passed());

  io.restart();
  deadline.arm(5ms, [&] { ran.push_back("disarmed"); });
  EXPECT_FALSE(deadline.passed());
  deadline.disarm();
  io.run_for(50ms);
  EXPECT_EQ(ran, std::vector<std::string>{"latest"});
}

}  // namespace connections_test
