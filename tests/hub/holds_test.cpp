#include "hub/holds.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace holds_test {

TEST(PeerHold, RefusesWhatWouldTakeAPeerPastItsBoundAndOnlyThatPeer) {
  server::PeerHold hold(100, 1000);
  const struct {
    const char* peer;
    std::size_t bytes;
    bool taken;
  } takes[] = {
      {"a", 60, true},   {"a", 40, true},  // up to the bound exactly
      {"a", 1, false},   {"b", 100, true},  // another peer has a bound of its own
      {"b", 0, true},    {"c", 101, false},
  };
  for (const auto& t : takes) EXPECT_EQ(hold.take(t.peer, t.bytes), t.taken) << t.peer << " " << t.bytes;
  EXPECT_EQ(hold.held_by("a"), 100u);
  EXPECT_EQ(hold.held_by("c"), 0u) << "a refusal takes nothing";
  hold.give_back("a", 60);
  EXPECT_TRUE(hold.take("a", 50));
  EXPECT_FALSE(hold.take("a", 11));
  hold.give_back("a", 1000);
  EXPECT_EQ(hold.held_by("a"), 0u) << "giving back more than is held leaves none, not a wrapped count";
  EXPECT_TRUE(hold.take("a", 100));
}

TEST(PeerHold, RefusesEveryPeerPastTheBoundOfAllAndCountsWhatIsKeptWhateverTheBounds) {
  server::PeerHold hold(100, 250);
  EXPECT_TRUE(hold.take("a", 100));
  EXPECT_TRUE(hold.take("b", 100));
  EXPECT_FALSE(hold.take("c", 51)) << "within its own bound, past the bound of all";
  EXPECT_TRUE(hold.take("c", 50));
  EXPECT_FALSE(hold.take("d", 1));
  hold.keep("a", 500);
  EXPECT_EQ(hold.held_by("a"), 600u) << "kept past both bounds";
  EXPECT_EQ(hold.held(), 750u);
  hold.give_back("a", 600);
  hold.give_back("b", 100);
  EXPECT_EQ(hold.held(), 50u);
  EXPECT_TRUE(hold.take("d", 100)) << "what was given back is room again";
  EXPECT_EQ(hold.peak_since_last(), 750u);
  EXPECT_EQ(hold.peak_since_last(), 150u) << "the next span starts at what is held";
}

// With floors for five addresses: each may hold 100 whatever the others hold; beyond their floors they share
// the other 500 of the bound of all, which stays the bound of all that is taken.
TEST(PeerHold, KeepsEveryAddressItsFloorWhileTheOthersHoldAllTheyMayBeyondTheirs) {
  server::PeerHold hold(400, 1000, 5);
  EXPECT_EQ(hold.floor(), 100u);
  const struct {
    const char* peer;
    std::size_t bytes;
    bool taken;
  } takes[] = {
      {"a", 350, true},  {"b", 350, true},  // 250 each beyond their floors: the shared room is taken
      {"b", 1, false},   {"c", 101, false},  // beyond a floor, whoever asks
      {"c", 100, true},  {"d", 60, true},   {"d", 40, true},  {"e", 100, true},  // within theirs, whatever
      {"c", 1, false},
  };
  for (const auto& t : takes) EXPECT_EQ(hold.take(t.peer, t.bytes), t.taken) << t.peer << " " << t.bytes;
  EXPECT_EQ(hold.held(), 1000u) << "within the bound of all";
  hold.give_back("a", 300);
  EXPECT_EQ(hold.held_by("a"), 50u);
  EXPECT_TRUE(hold.take("c", 150)) << "what a gave back from beyond its floor is room beyond c's";
  EXPECT_FALSE(hold.take("c", 101));
  EXPECT_TRUE(hold.take("a", 50)) << "a's own floor is still its own";
  hold.keep("b", 1000);
  EXPECT_FALSE(hold.take("d", 1)) << "kept past the bound: the room beyond floors is gone";
  EXPECT_TRUE(hold.take("f", 100)) << "a newcomer's floor is not";
}

// What was given back and the connections that ended add up over checks until a trim, however few each check
// saw; the trim starts the count again.
TEST(FreedMemory, TrimsOnceWhatEndedBetweenChecksAddsUp) {
  const struct {
    const char* what;
    std::function<void(server::PeerHold&, server::FreedMemory&)> step;  // less than an eighth of a trim's worth
  } cases[] = {
      {"connections ending", [](server::PeerHold&, server::FreedMemory& freed) {
         for (int i = 0; i < 7; ++i) freed.connection_ended();
       }},
      {"bytes given back", [](server::PeerHold& hold, server::FreedMemory&) {
         hold.give_back("a", 900 << 10);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto hold = std::make_shared<server::PeerHold>(std::size_t{64} << 20, std::size_t{64} << 20);
    ASSERT_TRUE(hold->take("a", std::size_t{20} << 20));
    server::FreedMemory freed(hold);
    for (int check = 0; check < 8; ++check) {
      c.step(*hold, freed);
      EXPECT_FALSE(freed.worth_trimming()) << "check " << check;
    }
    c.step(*hold, freed);
    c.step(*hold, freed);
    EXPECT_TRUE(freed.worth_trimming());
    EXPECT_FALSE(freed.worth_trimming()) << "the next span starts after the trim";
  }
}

}  // namespace holds_test
