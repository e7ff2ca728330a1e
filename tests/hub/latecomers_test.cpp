#include "hub/latecomers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace latecomers_test {

using server::Latecomers;

// Waiters by number, and the order they were told in.
struct Waiters {
  explicit Waiters(std::size_t most) : latecomers(most) {}
  bool wait() {
    const int n = static_cast<int>(made.size());
    made.push_back(std::make_shared<int>(n));
    return latecomers.wait(made.back(), [this, n]() noexcept { told.push_back(n); });
  }
  void leave(int n) { latecomers.left(made.at(static_cast<std::size_t>(n)).get()); }

  Latecomers latecomers;
  std::vector<std::shared_ptr<int>> made;
  std::vector<int> told;
};

// Those told stay until their strands take them up, behind the peers' handshakes: an accept loop that outruns the
// strands must not keep a descriptor for every newcomer meanwhile.
TEST(Latecomers, CountThoseToldUntilTheyLeaveAndLetNoMoreWaitThanTwiceTheirNumber) {
  Waiters w(2);
  std::vector<bool> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(w.wait());
  EXPECT_EQ(waits, (std::vector<bool>{true, true, true, true, false, false, false}));
  EXPECT_EQ(w.latecomers.waiting(), 4u);
  // Past two not told, the oldest is told; one not let wait still has the oldest told, so that room comes.
  EXPECT_EQ(w.told, (std::vector<int>{0, 1, 2, 3}));

  w.leave(0);
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(w.latecomers.waiting(), 4u);
  w.leave(7);
  w.leave(1);
  EXPECT_EQ(w.latecomers.waiting(), 2u);
  EXPECT_EQ(w.told, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Latecomers, LetNoneWaitWhereTheDescriptorsLeaveNoRoom) {
  Waiters none(0);
  EXPECT_FALSE(none.wait());
  EXPECT_EQ(none.latecomers.waiting(), 0u);
}

}  // namespace latecomers_test
