#include "hub/connections.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace connections_test {

using namespace std::chrono_literals;
using server::ConnectionRegistry;
using server::ConnectionSlot;

// A registry and what it did: the connections it closed to make room ("<name> finished" or "<name> cut"), those
// it hastened and the ones it started, whose places the test holds until it ends them.
struct Registry {
  explicit Registry(std::size_t total = 4, std::size_t per_peer = 2)
      : registry(std::make_shared<ConnectionRegistry>(total, per_peer)) {}
  // Also when a test ends early: a newcomer started into a map being destroyed would outlive it.
  ~Registry() { end_all(); }

  bool admit(const std::string& peer, const std::string& name) {
    return registry->admit(
        peer,
        [this, name, peer](ConnectionSlot slot) {
          started.push_back(name);
          slots.emplace(name, std::make_pair(peer, std::move(slot)));
        },
        [this, name](server::Closing how) {
          closed.push_back(name + (how == server::Closing::Finish ? " finished"
                                  : how == server::Closing::Cut  ? " cut"
                                                                 : " cut ahead"));
        },
        [this, name] { hastened.push_back(name); });
  }
  ConnectionSlot& slot(const std::string& name) { return slots.at(name).second; }
  // Out of the map before its place is given back: the newcomer that takes it is started into the map.
  void end(const std::string& name) {
    ConnectionSlot ended = std::move(slots.at(name).second);
    slots.erase(name);
    ended.release();
  }
  // Ended one by one, so that a newcomer waiting for a place starts in it while the registry is whole.
  void end_all() {
    while (!slots.empty()) end(slots.begin()->first);
  }
  // The connections of `peer` started and not yet ended.
  std::size_t running(const std::string& peer) const {
    return static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [&](const auto& s) { return s.second.first == peer; }));
  }

  std::shared_ptr<ConnectionRegistry> registry;
  std::vector<std::string> closed;
  std::vector<std::string> hastened;  // their addresses became tills of the branch after they were admitted
  std::vector<std::string> started;
  std::map<std::string, std::pair<std::string, ConnectionSlot>> slots;
};

// Peer and Idle: after an answer was written. Fresh: not yet served, in its handshake or first request; FreshIdle:
// an HTTP/2 connection before its first request, which has nothing under way; FreshHub: its first request with
// the hub.
enum class Turn { Peer, Idle, Writing, Stalled, Hub, Fresh, FreshIdle, FreshHub };

void set(ConnectionSlot& slot, Turn turn) {
  switch (turn) {
    case Turn::Peer: slot.writing(); slot.peer_turn(); break;
    case Turn::Idle: slot.writing(); slot.idle(); break;
    case Turn::Writing: slot.writing(); break;
    case Turn::Stalled: slot.stalled(); break;
    case Turn::Hub: slot.writing(); slot.hub_turn(); break;
    case Turn::Fresh: slot.peer_turn(); break;
    case Turn::FreshIdle: slot.idle(); break;
    case Turn::FreshHub: slot.hub_turn(); break;
  }
}

bool fresh(Turn turn) { return turn == Turn::Fresh || turn == Turn::FreshIdle || turn == Turn::FreshHub; }

TEST(ConnectionRegistry, MakesRoomOrRefusesPastALimit) {
  enum Outcome { Started, Waits, Refused };
  struct Case {
    const char* what;
    std::size_t total;
    std::size_t per_peer;
    std::vector<std::pair<const char*, Turn>> open;
    const char* newcomer;
    std::vector<std::string> closed;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"under both limits", 4, 2, {{"a", Turn::Peer}}, "a", {}, Started},
      {"a peer at its limit finishes its oldest done with its requests, whose place the newcomer waits for",
       4, 2, {{"a", Turn::Hub}, {"a", Turn::Idle}}, "a", {"1 finished"}, Waits},
      {"or its oldest writing an answer, which its peer may have read already",
       4, 2, {{"a", Turn::Writing}, {"a", Turn::Idle}}, "a", {"0 finished"}, Waits},
      {"or its oldest whose peer takes nothing of its answer",
       4, 2, {{"a", Turn::Stalled}, {"a", Turn::Idle}}, "a", {"0 finished"}, Waits},
      {"a peer at its limit with none done is refused, costing no one a connection",
       4, 2, {{"a", Turn::Peer}, {"a", Turn::Hub}}, "a", {}, Refused},
      {"nor is one not yet served done with its requests, though it has none under way",
       4, 2, {{"a", Turn::FreshIdle}, {"a", Turn::Hub}}, "a", {}, Refused},
      {"another peer's idle one is not taken for a peer's own limit",
       4, 2, {{"b", Turn::Idle}, {"a", Turn::Peer}, {"a", Turn::Peer}}, "a", {}, Refused},
      {"a peer at its limit and at the total gives up its own place, not an older one of another's",
       4, 2, {{"b", Turn::Peer}, {"a", Turn::Hub}, {"a", Turn::Idle}, {"c", Turn::Idle}}, "a", {"2 finished"}, Waits},
      {"at the total, the oldest waiting connection of the address that holds the most is cut, not an older one "
       "of an address within its share",
       4, 3, {{"b", Turn::Peer}, {"a", Turn::Hub}, {"a", Turn::Peer}, {"a", Turn::Idle}}, "c", {"2 cut"}, Waits},
      {"a connection writing its answer is not cut while one waiting for its peer can be",
       4, 3, {{"a", Turn::Writing}, {"a", Turn::Idle}, {"b", Turn::Peer}, {"c", Turn::Peer}}, "d", {"1 cut"}, Waits},
      {"but one whose peer takes nothing of its answer waits for its peer, and is cut like one",
       4, 3, {{"a", Turn::Writing}, {"a", Turn::Stalled}, {"b", Turn::Peer}, {"c", Turn::Peer}}, "d", {"1 cut"},
       Waits},
      {"with nothing of the address that holds the most to cut, the next one beyond its share gives",
       6, 3, {{"a", Turn::Hub}, {"a", Turn::Hub}, {"a", Turn::Writing}, {"b", Turn::Idle}, {"b", Turn::Peer},
              {"c", Turn::Peer}}, "d", {"3 cut"}, Waits},
      {"among addresses that hold as many, the newcomer's own gives one done with its requests",
       4, 3, {{"b", Turn::Peer}, {"b", Turn::Peer}, {"a", Turn::Idle}, {"c", Turn::Peer}}, "a", {"2 cut"}, Waits},
      {"but not one still under way: the newcomer is refused",
       4, 3, {{"b", Turn::Peer}, {"b", Turn::Peer}, {"a", Turn::Peer}, {"c", Turn::Peer}}, "a", {}, Refused},
      {"nor one not yet served",
       4, 3, {{"b", Turn::Peer}, {"b", Turn::Peer}, {"a", Turn::FreshIdle}, {"c", Turn::Peer}}, "a", {}, Refused},
      {"an address that holds a place takes none from one that would then hold no more than it",
       4, 3, {{"a", Turn::Hub}, {"c", Turn::Peer}, {"c", Turn::Peer}, {"b", Turn::Peer}}, "a", {}, Refused},
      {"one that holds a place takes one of an address that holds more, not an older one of an address that "
       "would then hold as many",
       7, 4, {{"x", Turn::Fresh}, {"x", Turn::Fresh}, {"y", Turn::Fresh}, {"y", Turn::Fresh}, {"y", Turn::Fresh},
              {"t", Turn::Fresh}, {"z", Turn::Fresh}}, "t", {"2 cut"}, Waits},
      {"with more addresses than places, one that holds none takes the oldest waiting place",
       4, 2, {{"a", Turn::Peer}, {"b", Turn::Idle}, {"c", Turn::Peer}, {"d", Turn::Peer}}, "e", {"0 cut"}, Waits},
      {"and first a place whose peer takes nothing of its answer",
       4, 2, {{"a", Turn::Idle}, {"b", Turn::Stalled}, {"c", Turn::Peer}, {"d", Turn::Peer}}, "e", {"1 cut"}, Waits},
      {"and a served one before one in its handshake or first request, however old",
       4, 2, {{"a", Turn::Fresh}, {"b", Turn::FreshIdle}, {"c", Turn::Peer}, {"d", Turn::Fresh}}, "e", {"2 cut"},
       Waits},
      {"with only connections not yet served, the oldest",
       4, 2, {{"a", Turn::Fresh}, {"b", Turn::FreshIdle}, {"c", Turn::Fresh}, {"d", Turn::Fresh}}, "e", {"0 cut"},
       Waits},
      {"the oldest of those, whatever its address holds",
       5, 4, {{"a", Turn::Fresh}, {"b", Turn::Fresh}, {"b", Turn::Fresh}, {"a", Turn::Fresh}, {"b", Turn::Fresh}},
       "c", {"0 cut"}, Waits},
      {"one in its handshake of an address beyond its share gives before one the hub works on",
       6, 4, {{"a", Turn::Hub}, {"a", Turn::Hub}, {"a", Turn::Fresh}, {"b", Turn::Hub}, {"b", Turn::Hub},
              {"c", Turn::Hub}}, "d", {"2 cut"}, Waits},
      {"an address within its share gives nothing, whatever the others' turns: for an address that holds none, "
       "the one beyond its share gives its oldest the hub works on",
       6, 4, {{"a", Turn::Hub}, {"a", Turn::Hub}, {"a", Turn::Hub}, {"a", Turn::Hub}, {"b", Turn::Idle},
              {"b", Turn::Idle}}, "c", {"0 cut"}, Waits},
      {"and one writing its answer when it has nothing else",
       6, 4, {{"a", Turn::Writing}, {"a", Turn::Hub}, {"a", Turn::Writing}, {"a", Turn::Hub}, {"b", Turn::Idle},
              {"b", Turn::Idle}}, "c", {"1 cut"}, Waits},
      {"while connections not yet served of addresses within their share are kept",
       8, 4, {{"a", Turn::Hub}, {"a", Turn::Hub}, {"a", Turn::FreshHub}, {"a", Turn::Writing}, {"b", Turn::Fresh},
              {"b", Turn::FreshIdle}, {"c", Turn::Fresh}, {"c", Turn::FreshHub}}, "d", {"0 cut"}, Waits},
      {"as does one that holds some and stays within its share",
       6, 4, {{"a", Turn::Hub}, {"a", Turn::Writing}, {"a", Turn::Hub}, {"a", Turn::Hub}, {"b", Turn::Fresh},
              {"c", Turn::Fresh}}, "b", {"0 cut"}, Waits},
      {"at the total with every connection busy, an address beyond its share is refused",
       4, 3, {{"a", Turn::Hub}, {"a", Turn::Hub}, {"b", Turn::Hub}, {"c", Turn::Writing}}, "b", {}, Refused},
  };
  for (const auto& c : cases) {
    Registry r(c.total, c.per_peer);
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      ASSERT_TRUE(r.admit(c.open[i].first, std::to_string(i))) << c.what;
      set(r.slot(std::to_string(i)), c.open[i].second);
    }
    const bool admitted = r.admit(c.newcomer, "new");
    EXPECT_EQ(admitted, c.outcome != Refused) << c.what;
    EXPECT_EQ(r.slots.contains("new"), c.outcome == Started) << c.what;
    EXPECT_EQ(r.registry->waiting(), c.outcome == Waits ? 1u : 0u) << c.what;
    EXPECT_EQ(r.closed, c.closed) << c.what;
    EXPECT_EQ(r.registry->open(), c.open.size() + (c.outcome == Started ? 1 : 0)) << c.what;
    // The place given up: once its connection has ended, the newcomer starts in it, within both limits.
    if (c.closed.empty()) continue;
    r.end(c.closed[0].substr(0, c.closed[0].find(' ')));
    EXPECT_TRUE(r.slots.contains("new")) << c.what;
    EXPECT_EQ(r.registry->waiting(), 0u) << c.what;
    EXPECT_LE(r.registry->open(), c.total) << c.what;
    EXPECT_LE(r.registry->open_from(c.newcomer), c.per_peer) << c.what;
    EXPECT_EQ(r.registry->open_from(c.newcomer), r.running(c.newcomer)) << c.what;
  }
}

// Registries at their total in many states, and a newcomer from each address: what gives its place is never a
// connection not yet served of an address within its share (the places it holds, the total divided among the
// addresses that hold places and the newcomer's), nor one of the newcomer's own.
TEST(ConnectionRegistry, NeverCutsAConnectionNotYetServedOfAnAddressWithinItsShare) {
  const std::vector<Turn> turns = {Turn::Peer, Turn::Idle,  Turn::Writing,   Turn::Stalled,
                                   Turn::Hub,  Turn::Fresh, Turn::FreshIdle, Turn::FreshHub};
  const std::vector<std::string> addresses = {"a", "b", "c", "d", "e"};
  std::uint32_t seed = 92;
  const auto next = [&](std::size_t below) {
    seed = seed * 1'103'515'245u + 12'345u;
    return static_cast<std::size_t>((seed >> 16) % below);
  };
  int cuts = 0, fresh_cuts = 0, refusals = 0;
  for (int run = 0; run < 4000; ++run) {
    const std::size_t total = 2 + next(7);
    const std::size_t per_peer = 1 + next(4);
    Registry r(total, per_peer);
    std::vector<std::pair<std::string, Turn>> open;
    std::map<std::string, std::size_t> held;
    while (open.size() < total) {
      const std::string& peer = addresses[next(4)];
      if (held[peer] == per_peer) {
        if (std::all_of(addresses.begin(), addresses.end() - 1,
                        [&](const std::string& a) { return held[a] == per_peer; }))
          break;
        continue;
      }
      const std::string name = std::to_string(open.size());
      ASSERT_TRUE(r.admit(peer, name));
      open.emplace_back(peer, turns[next(turns.size())]);
      set(r.slot(name), open.back().second);
      ++held[peer];
    }
    const std::string& newcomer = addresses[next(addresses.size())];
    const std::string state = [&] {
      std::string text = "total " + std::to_string(total) + ", per address " + std::to_string(per_peer) + ":";
      for (const auto& [peer, turn] : open) text += " " + peer + std::to_string(static_cast<int>(turn));
      return text + ", newcomer " + newcomer;
    }();
    if (!r.admit(newcomer, "new")) ++refusals;
    for (const std::string& closed : r.closed) {
      const auto& [peer, turn] = open.at(std::stoul(closed.substr(0, closed.find(' '))));
      ++cuts;
      if (!fresh(turn)) continue;
      ++fresh_cuts;
      std::size_t holders = held[newcomer] == 0 ? 1 : 0;
      for (const auto& [a, n] : held) holders += n > 0 ? 1 : 0;
      EXPECT_NE(peer, newcomer) << state;
      EXPECT_GT(held[peer] * holders, total) << state;
    }
    // Ended one by one, so that a newcomer waiting for a place starts in it while the registry is whole.
    while (!r.slots.empty()) r.end(r.slots.begin()->first);
  }
  // The sweep reaches each outcome.
  EXPECT_GT(cuts, 500);
  EXPECT_GT(fresh_cuts, 20);
  EXPECT_GT(refusals, 200);
}

// One address whose answers are left unread goes on opening connections; another's waits for its request.
TEST(ConnectionRegistry, NoAddressEverHasMoreThanItsLimitOpenNorTakesAnothersPlaceForIt) {
  Registry r(6, 2);
  ASSERT_TRUE(r.admit("b", "b"));
  std::size_t refused = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string name = std::string("a").append(std::to_string(i));
    if (!r.admit("a", name)) ++refused;
    if (r.slots.contains(name)) r.slot(name).writing();
    EXPECT_LE(r.running("a"), 2u) << name;
    EXPECT_EQ(r.registry->open_from("a"), r.running("a")) << name;
  }
  EXPECT_EQ(refused, 16u) << "two started, two waiting for the places of the first two";
  ASSERT_TRUE(r.admit("c", "c"));
  EXPECT_TRUE(r.slots.contains("c"));
  EXPECT_EQ(r.closed, (std::vector<std::string>{"a0 finished", "a1 finished"})) << "b's is never taken";

  // Their answers taken at last, the first two end; the two waiting start in their places.
  r.end("a0");
  r.end("a1");
  EXPECT_EQ(r.started, (std::vector<std::string>{"b", "a0", "a1", "c", "a2", "a3"}));
  EXPECT_EQ(r.registry->open_from("a"), 2u);
  EXPECT_EQ(r.registry->open(), 4u);
}

TEST(ConnectionRegistry, APlaceGivenUpCountsForItsAddressUntilItsConnectionHasEnded) {
  Registry r(2, 2);
  ASSERT_TRUE(r.admit("x", "x0"));
  ASSERT_TRUE(r.admit("x", "x1"));
  ASSERT_TRUE(r.admit("y", "y0"));
  EXPECT_EQ(r.closed, std::vector<std::string>{"x0 cut"});
  EXPECT_EQ(r.registry->open_from("x"), 2u) << "still open, x0 counts for x";
  EXPECT_FALSE(r.admit("x", "x2")) << "x cannot take a place again while its cut one is open";
  EXPECT_FALSE(r.admit("y", "y1")) << "nor does y take x's other, which is within its share";
  r.end("x0");
  EXPECT_TRUE(r.slots.contains("y0"));
  EXPECT_EQ(r.registry->open_from("x"), 1u);
  EXPECT_EQ(r.registry->open_from("y"), 1u);
  EXPECT_EQ(r.registry->open(), 2u);
}

// Every place held by an address within its share or given up to another's newcomers: an address that holds none
// takes over a place given up to the newcomers of an address that holds more, not one of an address that would
// then hold fewer than it.
TEST(ConnectionRegistry, AnAddressThatHoldsNoPlaceTakesOverOneGivenUpToAnAddressThatHoldsMore) {
  Registry r(4, 4);
  for (const std::string name : {"a1", "a2", "a3", "a4"}) ASSERT_TRUE(r.admit("a", name));
  ASSERT_TRUE(r.admit("b", "b1"));
  ASSERT_TRUE(r.admit("b", "b2"));
  ASSERT_EQ(r.closed, (std::vector<std::string>{"a1 cut", "a2 cut"}));
  r.end("a3");
  r.end("a4");
  ASSERT_TRUE(r.admit("c", "c1"));
  ASSERT_TRUE(r.admit("e", "e1"));
  ASSERT_EQ(r.registry->open(), 4u);

  EXPECT_TRUE(r.admit("d", "d1")) << "b's newcomers wait for two places, c and e hold one each";
  EXPECT_EQ(r.closed.size(), 2u) << "the place taken over is closing already";
  EXPECT_EQ(r.registry->waiting(), 2u);
  EXPECT_FALSE(r.admit("c", "c2")) << "c would hold two, b and d wait for one each";
  r.end("a1");
  r.end("a2");
  EXPECT_EQ(r.started, (std::vector<std::string>{"a1", "a2", "a3", "a4", "c1", "e1", "d1", "b2"}));
  EXPECT_EQ(r.registry->open_from("b"), 1u);
  EXPECT_EQ(r.registry->open_from("d"), 1u);
  EXPECT_EQ(r.registry->waiting(), 0u);
}

TEST(ConnectionRegistry, AReleasedConnectionLeavesRoomAndOneGivingUpItsPlaceIsNotClosedAgain) {
  Registry r;
  ASSERT_TRUE(r.admit("a", "first"));
  ASSERT_TRUE(r.admit("a", "second"));
  r.end("first");
  EXPECT_EQ(r.registry->open_from("a"), 1u);
  ASSERT_TRUE(r.admit("a", "third"));
  EXPECT_TRUE(r.slots.contains("third"));
  EXPECT_TRUE(r.closed.empty());

  // The peer read its answers before the hub saw them written: its next connection waits for the oldest.
  r.slot("second").writing();
  r.slot("third").writing();
  ASSERT_TRUE(r.admit("a", "fourth"));
  ASSERT_TRUE(r.admit("a", "fifth"));
  EXPECT_FALSE(r.admit("a", "sixth")) << "both places are given up already";
  EXPECT_EQ(r.closed, (std::vector<std::string>{"second finished", "third finished"}));
  r.slot("second").idle();
  EXPECT_EQ(r.closed.size(), 2u) << "a place given up is not taken again";
  r.end("second");
  EXPECT_TRUE(r.slots.contains("fourth"));
  EXPECT_FALSE(r.slots.contains("fifth"));
  r.end("third");
  EXPECT_TRUE(r.slots.contains("fifth"));
  EXPECT_EQ(r.registry->open_from("a"), 2u);
  r.end("fourth");
  r.end("fifth");
  EXPECT_EQ(r.registry->open(), 0u);
  EXPECT_EQ(r.registry->open_from("a"), 0u);
}

// A till of the branch (an address whose caller the signed-request layer accepted, or whose connection bore a till
// hello, before its admission or after) among other addresses holding as many places as it would: x holds two, y
// one, the till one, and the till opens another.
TEST(ConnectionRegistry, ATillOfTheBranchTakesAPlaceWhereOthersHoldAsMany) {
  enum Known { Not, Accepted, Hello, HelloBefore };
  for (const Known known : {Not, Accepted, Hello, HelloBefore}) {
    Registry r(4, 2);
    if (known == HelloBefore) r.registry->vouch("t");
    ASSERT_TRUE(r.admit("t", "t1"));
    set(r.slot("t1"), Turn::Writing);
    if (known == Accepted) r.slot("t1").caller_accepted();
    if (known == Hello) r.slot("t1").vouched();
    ASSERT_TRUE(r.admit("x", "x1"));
    ASSERT_TRUE(r.admit("x", "x2"));
    ASSERT_TRUE(r.admit("y", "y1"));
    EXPECT_EQ(r.registry->known("t"), known != Not) << known;
    EXPECT_EQ(r.admit("t", "t2"), known != Not) << known;
    EXPECT_EQ(r.closed, known != Not ? std::vector<std::string>{"x1 cut ahead"} : std::vector<std::string>{})
        << known;
    r.end_all();
  }
}

// What the hub keeps across a restart: the addresses of accepted callers, not those a till hello vouched for, with
// the time of the last; the next registry takes back those within KNOWN_FOR as tills of the branch. The keeping is
// asked for when an address joins them, and again only once what was kept is a minute old.
TEST(ConnectionRegistry, KeepsTheAddressesOfAcceptedCallersForTheNextStart) {
  constexpr std::int64_t NOW = 1'780'000'000'000;
  Registry r(8, 2);
  int asked = 0;
  r.registry->on_till([&] { ++asked; });
  for (const std::string name : {"t1", "t2"}) {
    ASSERT_TRUE(r.admit("t", name));
    r.slot(name).caller_accepted();
  }
  ASSERT_TRUE(r.admit("h", "h1"));
  r.slot("h1").vouched();
  r.registry->vouch("v");
  EXPECT_EQ(asked, 1) << "once for t";
  const auto kept = r.registry->tills(NOW);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, "t");
  EXPECT_LE(NOW - kept[0].second, 1'000);

  ConnectionRegistry next(8, 2);
  const std::int64_t known_for = std::chrono::milliseconds(ConnectionRegistry::KNOWN_FOR).count();
  next.learn({{"t", NOW - 1'000}, {"old", NOW - known_for - 1}, {"u", NOW - known_for + 60'000}}, NOW);
  EXPECT_TRUE(next.known("t"));
  EXPECT_TRUE(next.known("u"));
  EXPECT_FALSE(next.known("old")) << "its last accepted caller more than KNOWN_FOR ago";
  EXPECT_FALSE(next.known("h"));
  const auto again = next.tills(NOW);
  EXPECT_EQ(again.size(), 2u);
  r.end_all();
}

// An address becomes a till of the branch with connections already open (a handshake waiting for the hub's
// threads, one silent) and a newcomer waiting for the place of one of its own: all of them go first from then on,
// not the one whose caller was accepted, which goes first already, nor the one that gives its place, nor another
// address's; once, and not for a newcomer admitted as the till's.
TEST(ConnectionRegistry, ATillsConnectionsAdmittedBeforeItsFirstAcceptedCallerGoFirstFromThen) {
  Registry r(8, 3);
  ASSERT_TRUE(r.admit("t", "t1"));
  set(r.slot("t1"), Turn::Idle);
  ASSERT_TRUE(r.admit("t", "t2"));
  r.slot("t2").greeted();
  ASSERT_TRUE(r.admit("t", "t3"));
  ASSERT_TRUE(r.admit("x", "x1"));
  r.slot("x1").greeted();
  ASSERT_TRUE(r.admit("t", "t4"));
  ASSERT_EQ(r.closed, std::vector<std::string>{"t1 finished"});
  set(r.slot("t3"), Turn::Hub);
  r.slot("t3").caller_accepted();
  std::ranges::sort(r.hastened);
  EXPECT_EQ(r.hastened, (std::vector<std::string>{"t2", "t4"}));
  r.end("t1");
  ASSERT_TRUE(r.slots.contains("t4"));
  r.slot("t2").caller_accepted();
  r.end("t2");
  ASSERT_TRUE(r.admit("t", "t5"));
  r.slot("t4").caller_accepted();
  EXPECT_EQ(r.hastened, (std::vector<std::string>{"t2", "t4"}));
  r.end_all();
}

// The till's address holds both places: a newcomer from elsewhere takes neither, whatever it is doing; of an
// address not known, beyond its share, it takes one.
TEST(ConnectionRegistry, NoOtherAddressTakesAPlaceOfATillOfTheBranch) {
  struct Case {
    const char* what;
    std::function<void(ConnectionSlot&)> second;
  };
  const auto greeted = [](ConnectionSlot& slot) { slot.greeted(); };
  const auto handshaken = [](ConnectionSlot& slot) {
    slot.greeted();
    slot.handshake_done();
  };
  const std::vector<Case> cases = {
      {"its handshake with the hub", greeted},
      {"its first request with the hub", [&](ConnectionSlot& slot) { handshaken(slot), slot.hub_turn(); }},
      {"a request with the hub", [](ConnectionSlot& slot) { set(slot, Turn::Hub); }},
      {"writing its answer", [](ConnectionSlot& slot) { set(slot, Turn::Writing); }},
      {"waiting for its first request", handshaken},
      {"its peer silent", [](ConnectionSlot&) {}},
      {"waiting for its peer once served", [](ConnectionSlot& slot) { set(slot, Turn::Idle); }},
      {"its peer taking nothing of its answer", [](ConnectionSlot& slot) { set(slot, Turn::Stalled); }},
  };
  for (const auto& c : cases) {
    for (const bool known : {true, false}) {
      const std::string what = c.what + std::string(known ? ", known" : ", not known");
      Registry r(2, 2);
      ASSERT_TRUE(r.admit("t", "t1"));
      ASSERT_TRUE(r.admit("t", "t2"));
      set(r.slot("t1"), Turn::Hub);
      c.second(r.slot("t2"));
      if (known) r.slot("t1").caller_accepted();
      EXPECT_EQ(r.registry->known("t"), known) << what;
      EXPECT_EQ(r.admit("z", "z1"), !known) << what;
      EXPECT_EQ(r.closed.size(), known ? 0u : 1u) << what;
      r.end_all();
    }
  }
}

// A stranger's connection whose place was given up proves a till's before its cut comes: it keeps the place, and
// the newcomer that waited for it asks again, taking another place or refused.
TEST(ConnectionRegistry, APlaceGivenUpIsKeptByAConnectionThatProvesATillBeforeItsCut) {
  struct Case {
    const char* what;
    std::size_t total;
    bool till_newcomer;
    std::vector<std::string> closed;  // after the newcomer's admission, then after the place is kept
    bool newcomer_waits;              // for another place given up, or refused
  };
  const std::vector<Case> cases = {
      {"another stranger's place left", 2, false, {"s1 cut", "s2 cut"}, true},
      {"none left", 1, false, {"s1 cut"}, false},
      {"a till's newcomer", 2, true, {"s1 cut ahead", "s2 cut ahead"}, true},
  };
  for (const auto& c : cases) {
    Registry r(c.total, 2);
    for (std::size_t i = 1; i <= c.total; ++i) ASSERT_TRUE(r.admit("s" + std::to_string(i), "s" + std::to_string(i)));
    if (c.till_newcomer) r.registry->vouch("t");
    const std::string newcomer = c.till_newcomer ? "t" : "z";
    ASSERT_TRUE(r.admit(newcomer, "n1")) << c.what;
    ASSERT_EQ(r.closed, std::vector<std::string>{c.closed.front()}) << c.what;
    r.slot("s1").vouched();
    EXPECT_TRUE(r.slot("s1").keep()) << c.what;
    EXPECT_EQ(r.closed, c.closed) << c.what;
    EXPECT_EQ(r.registry->waiting(), c.newcomer_waits ? 1u : 0u) << c.what;
    EXPECT_EQ(r.registry->open(), c.total) << c.what;
    // The kept connection's end gives its place to none that waited.
    r.end("s1");
    EXPECT_EQ(std::count(r.started.begin(), r.started.end(), "n1"), 0) << c.what;
    if (c.newcomer_waits) {
      r.end("s2");
      EXPECT_EQ(r.started.back(), "n1") << c.what;
    }
    EXPECT_TRUE(r.admit("y", "y1")) << c.what;
    EXPECT_EQ(r.started.back(), "y1") << c.what;
    r.end_all();
  }
}

// A storm of connections from more addresses than places, each beyond its share, in every state, beside a till's
// connections in every state: no newcomer of the storm is given a place of the till's, and each of the till's
// newcomers gets a place, one given up to a newcomer of the storm too.
TEST(ConnectionRegistry, ATillOfTheBranchGivesNoPlaceToAStormFromMoreAddressesThanPlaces) {
  const std::vector<Turn> turns = {Turn::Peer, Turn::Idle,  Turn::Writing,   Turn::Stalled,
                                   Turn::Hub,  Turn::Fresh, Turn::FreshIdle, Turn::FreshHub};
  std::uint32_t seed = 99;
  const auto next = [&](std::size_t below) {
    seed = seed * 1'103'515'245u + 12'345u;
    return static_cast<std::size_t>((seed >> 16) % below);
  };
  constexpr std::size_t TOTAL = 8, PER_PEER = 3, ADDRESSES = 24;
  Registry r(TOTAL, PER_PEER);
  ASSERT_TRUE(r.admit("t", "t0"));
  r.slot("t0").caller_accepted();
  std::set<std::string> given_up;  // closed, and not yet ended
  std::size_t till_waiting = 0;    // the till's newcomers waiting for a place given up
  int storm_cuts = 0, till_in_reach = 0, till_newcomers = 0;
  for (int step = 0; step < 20'000; ++step) {
    std::vector<std::string> open;
    for (const auto& [name, held] : r.slots) open.push_back(name);
    const std::size_t closed = r.closed.size();
    const std::size_t till_started = r.started.size();
    const std::size_t action = next(10);
    if (action < 5) {
      const std::string peer = "u" + std::to_string(next(ADDRESSES));
      if (r.running("t") > 0) ++till_in_reach;
      r.admit(peer, peer + "." + std::to_string(step));
      for (std::size_t i = closed; i < r.closed.size(); ++i) {
        EXPECT_NE(r.closed[i][0], 't') << r.closed[i] << " for " << peer << " at step " << step;
        ++storm_cuts;
      }
    } else if (action < 8 && !open.empty()) {
      ConnectionSlot& slot = r.slot(open[next(open.size())]);
      if (next(2) == 0) slot.greeted();
      if (next(3) == 0) slot.handshake_done();
      set(slot, turns[next(turns.size())]);
    } else if (action == 8 && !open.empty()) {
      // Mostly one given up, which ends soon.
      const std::string name = !given_up.empty() && next(4) != 0 ? *given_up.begin() : open[next(open.size())];
      given_up.erase(name);
      r.end(name);
    } else if (r.running("t") + till_waiting < PER_PEER) {
      // The storm holds the places the till does not, given up to its newcomers or not: the till takes one.
      const bool admitted = r.admit("t", "t." + std::to_string(step));
      EXPECT_TRUE(admitted) << "step " << step;
      if (admitted && !r.slots.contains("t." + std::to_string(step))) ++till_waiting;
      ++till_newcomers;
    }
    for (std::size_t i = closed; i < r.closed.size(); ++i) given_up.insert(r.closed[i].substr(0, r.closed[i].find(' ')));
    for (std::size_t i = till_started; i < r.started.size(); ++i)
      if (r.started[i][0] == 't' && r.started[i] != "t." + std::to_string(step)) --till_waiting;
  }
  // The sweep reaches the storm at the total, making room, with the till's connections there.
  EXPECT_GT(storm_cuts, 400);
  EXPECT_GT(till_in_reach, 1000);
  EXPECT_GT(till_newcomers, 200);
  r.end_all();
}

// Of connections not yet served, first one past its handshake, then one that has sent part of its handshake (a newer
// one before an older silent one), then the oldest of the others: silent, or its request waiting for the hub.
TEST(ConnectionRegistry, AmongConnectionsNotYetServedGivesFirstOnePastItsHandshakeThenOneInItsHandshake) {
  enum Step { Silent, Greeted, Handshaken, Asked };
  struct Case {
    std::vector<Step> steps;  // of a1, a2, a3
    std::string cut;
  };
  const std::vector<Case> cases = {
      {{Greeted, Handshaken, Silent}, "a2 cut"},
      {{Silent, Greeted, Silent}, "a2 cut"},
      {{Silent, Silent, Greeted}, "a3 cut"},
      {{Greeted, Greeted, Silent}, "a1 cut"},
      {{Greeted, Silent, Silent}, "a1 cut"},
      {{Greeted, Greeted, Greeted}, "a1 cut"},
      {{Silent, Silent, Silent}, "a1 cut"},
      {{Asked, Handshaken, Greeted}, "a2 cut"},
      {{Asked, Silent, Greeted}, "a3 cut"},
      {{Silent, Asked, Greeted}, "a3 cut"},
      {{Asked, Silent, Silent}, "a1 cut"},
      {{Silent, Asked, Silent}, "a1 cut"},
  };
  for (const auto& c : cases) {
    Registry r(3, 3);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string name = "a" + std::to_string(i + 1);
      ASSERT_TRUE(r.admit("a", name));
      if (c.steps[i] != Silent) r.slot(name).greeted();
      if (c.steps[i] >= Handshaken) r.slot(name).handshake_done(c.steps[i] == Asked);
    }
    ASSERT_TRUE(r.admit("b", "b1"));
    EXPECT_EQ(r.closed, std::vector<std::string>{c.cut}) << testing::PrintToString(c.steps) << ": " << c.cut;
    r.end_all();
  }
}

// How a connection went before it ended by itself (its peer closed it, or a deadline of the hub's), or was given
// up to make room for a fresh address's newcomer.
enum class Went {
  Silent,          // its peer sent nothing and closed
  Greeted,         // its peer sent part of a handshake and closed
  SilentExpired,   // its peer sent nothing until the deadline
  Expired,         // its peer held its handshake until the deadline
  ExpiredUnheard,  // the deadline passed while its handshake waited for the hub's threads
  Handshaken,
  Preface,
  Asked,   // an unsigned request
  Signed,  // a request whose caller the signed-request layer accepted
  GivenUp,          // while its handshake waited for the hub's threads
  HeldGivenUp,      // while the hub waited for the rest of its peer's handshake
  MoreGivenUp,      // its handshake done, its peer had sent more already, which waited for the hub's threads
  PrefaceGivenUp,   // after the hub answered its HTTP/2 preface, no request come
};

// Opens one connection of `peer` that goes as told and ends.
void went(Registry& r, const std::string& peer, Went how, const std::string& name) {
  using enum Went;
  ASSERT_TRUE(r.admit(peer, name));
  ConnectionSlot& slot = r.slot(name);
  if (how != Silent && how != SilentExpired) slot.greeted();
  switch (how) {
    case Handshaken: case Preface: case Asked: case Signed: case PrefaceGivenUp: slot.handshake_done(); break;
    case MoreGivenUp: slot.handshake_done(true); break;
    default: break;
  }
  switch (how) {
    case Preface: case PrefaceGivenUp: slot.writing(), slot.idle(); break;  // the hub's SETTINGS written, then nothing
    case Asked: slot.hub_turn(), slot.writing(), slot.idle(); break;
    case Signed: slot.hub_turn(), slot.caller_accepted(), slot.writing(), slot.idle(); break;
    // What the connection sees as its deadline or its cut comes: bytes of its peer's not taken up yet.
    case ExpiredUnheard: case GivenUp: case MoreGivenUp: slot.unheard(); break;
    default: break;
  }
  const bool given_up = how >= GivenUp;
  if (given_up) {
    ASSERT_TRUE(r.admit("other " + name, name + " other"));
    ASSERT_EQ(r.closed.back().rfind(name + " cut", 0), 0u);
  }
  r.end(name);
  if (given_up) r.end(name + " other");
}

TEST(ConnectionRegistry, AnAddressWastesTheHubsWorkWhileMoreOfItsConnectionsEndWithoutAnAcceptedCallerThanWithOne) {
  using enum Went;
  struct Case {
    const char* what;
    std::vector<Went> history;
    bool wasting;
  };
  const std::vector<Case> cases = {
      {"a fresh address", {}, false},
      {"a connection its peer closed having sent nothing", {Silent}, true},
      {"a handshake its peer left part way", {Greeted}, true},
      {"a connection left silent until its deadline", {SilentExpired}, true},
      {"a handshake its peer held until its deadline", {Expired}, true},
      {"a handshake whose deadline passed while it waited for the hub's threads counts neither way",
       {ExpiredUnheard, ExpiredUnheard}, false},
      {"a handshake and then a close", {Handshaken}, true},
      {"the HTTP/2 preface and then a close", {Preface}, true},
      {"an unsigned request", {Asked}, true},
      {"a signed request whose caller was accepted", {Signed}, false},
      {"it makes up for a connection that ended without one", {Asked, Signed}, false},
      {"but not for two", {Signed, Handshaken, Asked}, true},
      {"accepted callers count for it", {Signed, Signed, Signed, Handshaken, Asked}, false},
      {"up to a bound", {Signed, Signed, Signed, Signed, Signed, Signed, Handshaken, Handshaken, Handshaken, Asked,
                         Asked}, true},
      {"a connection given up to make room while its handshake waited for the hub counts neither way",
       {GivenUp, GivenUp}, false},
      {"nor for it", {Handshaken, GivenUp}, true},
      {"one given up while the hub waited for the rest of its handshake counts against it", {HeldGivenUp}, true},
      {"one given up while the request its peer sent with its handshake waited counts neither way",
       {MoreGivenUp, MoreGivenUp}, false},
      {"one given up once the hub had answered its HTTP/2 preface, no request come, counts against it",
       {PrefaceGivenUp}, true},
  };
  for (const auto& c : cases) {
    Registry r(1, 1);
    for (std::size_t i = 0; i < c.history.size(); ++i) went(r, "a", c.history[i], "a" + std::to_string(i));
    EXPECT_EQ(r.registry->wasting("a"), c.wasting) << c.what;
  }

  // Kept for so many addresses per place: for one place, the ninth address's record takes the place of the one
  // whose connection ended longest ago, the first's, unless that one has ended another since.
  for (const bool again : {false, true}) {
    Registry r(1, 1);
    for (int i = 0; i < 8; ++i) went(r, "w" + std::to_string(i), Handshaken, "w" + std::to_string(i));
    if (again) went(r, "w0", Handshaken, "w0 again");
    went(r, "w8", Handshaken, "w8");
    std::string kept;
    for (int i = 0; i < 9; ++i) kept += r.registry->wasting("w" + std::to_string(i)) ? '1' : '0';
    EXPECT_EQ(kept, again ? "101111111" : "011111111");
  }
}

// More addresses than places storm the hub with connections that end without a request, each address beyond its
// share: a fresh address's newcomers take places of theirs, also when it holds more than they do, and none of its
// connections is chosen to make room for theirs, whatever it is doing before its first request.
TEST(ConnectionRegistry, AFreshAddressTakesAndKeepsItsPlacesAmongAStormOfAddressesThatLeaveWithoutARequest) {
  enum Step { Silent, Greeted, Handshaken };
  constexpr std::size_t TOTAL = 4, STORMING = 10;
  for (const Step step : {Silent, Greeted, Handshaken}) {
    const std::string what = "the fresh address's connections " + std::to_string(step) + " steps in";
    Registry r(TOTAL, 2);
    for (std::size_t i = 0; i < STORMING; ++i)
      went(r, "s" + std::to_string(i), Went::Handshaken, "gone" + std::to_string(i));
    for (std::size_t i = 0; i < TOTAL; ++i) {
      const std::string name = "s" + std::to_string(i);
      ASSERT_TRUE(r.admit(name, name)) << what;
      r.slot(name).greeted();
    }
    int storm_cuts = 0;
    for (const std::string fresh : {"f1", "f2"}) {
      EXPECT_TRUE(r.admit("f", fresh)) << what << ": " << fresh;
      ASSERT_FALSE(r.closed.empty()) << what;
      const std::string given = r.closed.back().substr(0, r.closed.back().find(' '));
      EXPECT_EQ(r.closed.back(), given + " cut ahead") << what;
      r.end(given);
      ASSERT_TRUE(r.slots.contains(fresh)) << what;
      if (step != Silent) r.slot(fresh).greeted();
      if (step == Handshaken) r.slot(fresh).handshake_done();
      // The storm's newcomers, from its addresses that hold a place and from those that hold none.
      for (std::size_t i = 0; i < 2 * STORMING; ++i) {
        const std::string peer = "s" + std::to_string(i % STORMING), name = peer + "." + fresh + "." + std::to_string(i);
        const std::size_t closed = r.closed.size();
        if (!r.admit(peer, name)) continue;
        ASSERT_EQ(r.closed.size(), closed + 1) << what;
        const std::string cut = r.closed.back().substr(0, r.closed.back().find(' '));
        ASSERT_NE(cut[0], 'f') << what << ": " << cut << " cut for " << name;
        ++storm_cuts;
        r.end(cut);
        if (r.slots.contains(name)) r.slot(name).greeted();
      }
    }
    EXPECT_EQ(r.running("f"), 2u) << what;
    EXPECT_GT(storm_cuts, 10) << what << ": the storm makes room among its own";
    r.end_all();
  }
}

TEST(CountedAddress, IsAnIpv6PeersSlash64AndAnIpv4PeersWholeAddress) {
  struct Case {
    const char* address;
    const char* counted;
  };
  for (const auto& c : std::vector<Case>{
           {"192.0.2.7", "192.0.2.7"},
           {"192.0.2.8", "192.0.2.8"},
           {"::ffff:192.0.2.7", "192.0.2.7"},
           {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
           {"2001:db8:1:2:a0b1:c2d3:e4f5:6789", "2001:db8:1:2::/64"},
           {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
           {"fd00::1", "fd00::/64"},
       })
    EXPECT_EQ(server::counted_address(boost::asio::ip::make_address(c.address)), c.counted) << c.address;
}

// Peers of one /64 share its limit, whatever their addresses; another /64 has its own.
TEST(ConnectionRegistry, CountsThePeersOfOneSlash64AsOneAddress) {
  Registry r(8, 2);
  const auto counted = [](const char* address) {
    return server::counted_address(boost::asio::ip::make_address(address));
  };
  ASSERT_TRUE(r.admit(counted("fd00:5e5:0:1::a"), "first"));
  ASSERT_TRUE(r.admit(counted("fd00:5e5:0:1::b"), "second"));
  set(r.slot("first"), Turn::Hub);
  set(r.slot("second"), Turn::Fresh);
  EXPECT_FALSE(r.admit(counted("fd00:5e5:0:1:ffff::c"), "third")) << "past the /64's limit";
  EXPECT_TRUE(r.admit(counted("fd00:5e5:0:2::a"), "other"));
  EXPECT_TRUE(r.slots.contains("other"));
  EXPECT_EQ(r.registry->open_from(counted("fd00:5e5:0:1::1")), 2u);
  EXPECT_EQ(r.registry->open_from(counted("fd00:5e5:0:2::1")), 1u);
  EXPECT_TRUE(r.admit("192.0.2.7", "v4"));
  EXPECT_TRUE(r.admit("192.0.2.8", "v4 next door")) << "an IPv4 address counts whole";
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
