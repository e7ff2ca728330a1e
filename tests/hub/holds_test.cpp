#include "hub/holds.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace holds_test {

TEST(PeerHold, RefusesWhatWouldTakeAPeerPastItsBoundAndOnlyThatPeer) {
  server::PeerHold hold(100);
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

}  // namespace holds_test
