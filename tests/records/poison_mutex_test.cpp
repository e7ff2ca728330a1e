/*
 * Checks that a guarded::PoisonMutex is poisoned when an exception leaves a section holding its
 * guard, after which lock() gives an empty result. An exception caught while the guard is still
 * alive leaves the mutex usable.
 */
#include "records/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PoisonMutex, NormalSectionsLeaveItUsable) {
  guarded::PoisonMutex m;
  for (int i = 0; i < 3; ++i) {
    // The guard is released at the end of each pass, so the next lock() does not meet one still
    // held.
    auto g = m.lock();
    ASSERT_TRUE(g.has_value());
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonMutex, ExceptionLeavingTheSectionPoisonsIt) {
  guarded::PoisonMutex m;
  EXPECT_THROW(
      {
        auto g = m.lock();
        throw std::runtime_error("half done");
      },
      std::runtime_error);
  EXPECT_TRUE(m.poisoned());
  EXPECT_FALSE(m.lock().has_value());
}

TEST(PoisonMutex, ExceptionCaughtInsideTheSectionDoesNotPoison) {
  guarded::PoisonMutex m;
  {
    auto g = m.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(m.poisoned());
}

}  // namespace
