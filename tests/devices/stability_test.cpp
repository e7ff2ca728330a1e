#include "devices/stability.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace stability_test {

namespace {

using Clock = scale::StabilityWindow::Clock;
using std::chrono::milliseconds;

struct Reading {
  std::int64_t grams;
  int at_ms;
};

TEST(StabilityWindow, AnswersStableOnceEnoughEqualReadingsSpanTheRule) {
  const struct {
    const char* name;
    StabilityRule rule;
    std::vector<Reading> readings;
    std::vector<bool> stable;
  } cases[] = {
      {"three readings over 400 ms are short of 500 ms; the fourth at 500 ms is enough",
       {3, 500},
       {{1000, 0}, {1000, 200}, {1000, 400}, {1000, 500}},
       {false, false, false, true}},
      {"a different weight starts the run again",
       {3, 500},
       {{1000, 0}, {1000, 200}, {1005, 400}, {1000, 600}, {1000, 900}, {1000, 1100}},
       {false, false, false, false, false, true}},
      {"two readings at no span are stable at once", {2, 0}, {{1000, 0}, {1000, 0}}, {false, true}},
      {"a stored rule of 0 or 1 readings still needs two", {1, 0}, {{700, 0}, {700, 0}}, {false, true}},
      {"a clock going back counts as no span", {2, 100}, {{700, 500}, {700, 0}, {700, 600}}, {false, false, true}},
  };
  for (const auto& c : cases) {
    scale::StabilityWindow window(c.rule);
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    for (std::size_t i = 0; i < c.readings.size(); ++i)
      EXPECT_EQ(window.push(c.readings[i].grams, start + milliseconds(c.readings[i].at_ms)), c.stable[i])
          << c.name << ", reading " << i;
  }
}

TEST(StabilityWindow, KeepsTheNewest256ReadingsAndMeasuresTheSpanFromThem) {
  scale::StabilityWindow window({.samples = 20, .span_ms = 260});
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  // 300 readings 1 ms apart: counted from the first they would span 299 ms, but the oldest kept is
  // from 44 ms, so they span 255 ms.
  bool stable = false;
  for (int i = 0; i < 300; ++i) stable = window.push(500, start + milliseconds(i));
  EXPECT_EQ(window.size(), 256u);
  EXPECT_FALSE(stable);
  // The next reading drops the one from 44 ms; from 45 ms to 305 ms is the rule's 260 ms.
  EXPECT_TRUE(window.push(500, start + milliseconds(305)));
}

}  // namespace

}  // namespace stability_test
