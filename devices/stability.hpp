#pragma once
// When a scale that does not say so itself shows a stable weight: a run of equal readings, at least the
// rule's number of them, spanning at least the rule's time.
#include <chrono>
#include <cstdint>
#include <deque>

#include "records/scale_protocol.hpp"

namespace scale {

class StabilityWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StabilityWindow(StabilityRule rule) : rule_(rule) {}

  // Adds a reading; true when the run of equal readings now counts as stable. A different weight starts
  // the run again. A rule asking for fewer than 2 readings still needs 2.
  bool push(std::int64_t grams, Clock::time_point at);
  bool empty() const { return readings_.empty(); }
  std::size_t size() const { return readings_.size(); }

  // The most readings kept; older ones are dropped and the span counts from the oldest kept.
  static constexpr std::size_t most_kept = 256;

 private:
  struct Reading {
    std::int64_t grams;
    Clock::time_point at;
  };
  StabilityRule rule_;
  std::deque<Reading> readings_;
};

}  // namespace scale
