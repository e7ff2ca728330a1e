#include "hub/holds.hpp"

#include <gtest/gtest.h>

#include <cstddef>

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

}  // namespace holds_test
