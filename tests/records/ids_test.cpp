/*
 * Checks the text form and the ordering of generated UUIDs. The public calls are matched against a
 * pattern and compared as strings, while the generator tests pass in the time and random values so
 * that results are repeatable. Each generator test starts with a new Generator, because the last
 * time and the counter carry over between calls.
 */
#include "records/ids.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Joins the first 8 hex digits with the 4 after the dash at index 8, giving the 48-bit millisecond
// time.
std::uint64_t time_of(const std::string& id) {
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  return std::stoull(hex, nullptr, 16);
}

TEST(NewUuid, IsVersionSevenLowerCaseText) {
  const std::string id = ids::new_uuid();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
}

TEST(RandomUuid, IsVersionFourLowerCaseTextAndDiffers) {
  const auto a = ids::random_uuid();
  const auto b = ids::random_uuid();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *a;
  EXPECT_NE(*a, *b);
}

TEST(NewUuid, KeepIncreasingAcrossManyCalls) {
  std::string last = ids::new_uuid();
  for (int i = 0; i < 10000; ++i) {
    std::string next = ids::new_uuid();
    ASSERT_GT(next, last);
    last = next;
  }
}

TEST(UuidGenerator, SameMillisecondSharesTimeAndIncreases) {
  ids::detail::Generator g;
  const auto a = g.next(1'700'000'000'000, 5, 0xffffffff);
  const auto b = g.next(1'700'000'000'000, 123456, 0);
  EXPECT_GT(b, a);
  EXPECT_EQ(time_of(a), 1'700'000'000'000u);
  EXPECT_EQ(time_of(b), 1'700'000'000'000u);
}

TEST(UuidGenerator, ClockSteppingBackKeepsTheLastMillisecond) {
  ids::detail::Generator g;
  const auto a = g.next(2'000'000, 7, 1);
  const auto b = g.next(1'000'000, 7, 1);
  EXPECT_GT(b, a);
  EXPECT_EQ(time_of(b), 2'000'000u);
  const auto c = g.next(2'000'001, 7, 1);
  EXPECT_EQ(time_of(c), 2'000'001u);
}

TEST(UuidGenerator, CounterOverflowCarriesIntoTheNextMillisecond) {
  ids::detail::Generator g;
  g.next(5000, 0, 0);
  // Sets the largest 42-bit value, so the next step within millisecond 5000 has no room: the time
  // moves to 5001 and the counter restarts below 2^41.
  g.counter = (std::uint64_t{1} << 42) - 1;
  const auto before = g.next(5000, 0, 0);  // counter wraps: carried
  EXPECT_EQ(time_of(before), 5001u);
  EXPECT_LT(g.counter, std::uint64_t{1} << 41);
}

TEST(UuidGenerator, FreshCounterStartsBelowTwoToThe41) {
  ids::detail::Generator g;
  g.next(9, ~std::uint64_t{0}, 0);
  EXPECT_LT(g.counter, std::uint64_t{1} << 41);
}

}  // namespace
