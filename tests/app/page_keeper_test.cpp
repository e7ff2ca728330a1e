/*
 * Feeds the page-end counter and the renewal rule time points worked out from one clock reading,
 * so no test waits and the outcomes do not depend on how fast the machine runs.
 */
#include "app/page_keeper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace page_keeper_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PageEnds, StopsAtTheThirdEndWithinAMinuteOnly) {
  app::PageEnds ends;
  const auto start = Clock::now();
  EXPECT_FALSE(ends.stop_after(start));
  EXPECT_FALSE(ends.stop_after(start + 40s));
  // The first is over a minute old by the third.
  EXPECT_FALSE(ends.stop_after(start + 70s));
  // At 80 s the ends at 40 s, 70 s and 80 s lie within a minute, which makes three; at 70 s only
  // two were left.
  EXPECT_TRUE(ends.stop_after(start + 80s));
  ends.clear();
  // Without the clear, the ends at 70 s and 80 s would still count and make this the third.
  EXPECT_FALSE(ends.stop_after(start + 81s));
}

TEST(RenewalRule, RenewsPastTheBoundWithNothingTypedAndNotTooSoonAgain) {
  const app::RenewalRule rule{100, 2min};
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::size_t held;
    bool typed;
    std::optional<Clock::time_point> last;
    bool due;
  };
  const Case cases[] = {
      {"past the bound", 101, false, std::nullopt, true},
      {"at the bound", 100, false, std::nullopt, false},
      {"text typed", 500, true, std::nullopt, false},
      {"renewed a moment ago", 500, false, now - 30s, false},
      {"renewed a while ago", 500, false, now - 3min, true},
  };
  for (const auto& c : cases) EXPECT_EQ(rule.due(c.held, c.typed, c.last, now), c.due) << c.name;
}

}  // namespace page_keeper_test
