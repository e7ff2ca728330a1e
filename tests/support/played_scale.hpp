#pragma once
// A scale that a test plays: the driver double answers what the test queued and counts what the till
// asked of it. It stands where the serial drivers would be opened (Till::scale_connection's opener).
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/scale_connection.hpp"
#include "core/till_gate.hpp"
#include "devices/scale_driver.hpp"

namespace testing_support {

struct PlayedScale {
  using Weight = std::expected<scale::ScaleWeight, scale::ScaleError>;
  using Done = std::expected<void, scale::ScaleError>;

  std::mutex mutex;  // guards every member
  std::deque<Weight> weights;   // answered in turn; then `steady`
  Weight steady = scale::ScaleWeight{1234, std::chrono::system_clock::now(), std::nullopt, true};
  std::deque<Done> commands;    // zero and tare, in turn; then success
  std::deque<scale::ScaleError> open_failures;  // opening fails with these first
  int opens = 0;
  std::vector<std::string> calls;  // "read 3000", "zero", "tare"
  std::vector<scale::DriverSettings> opened_with;

  std::vector<std::string> calls_made() {
    std::lock_guard lock(mutex);
    return calls;
  }
  int opened() {
    std::lock_guard lock(mutex);
    return opens;
  }
};

class PlayedDriver final : public scale::ScaleDriver {
 public:
  PlayedDriver(std::shared_ptr<PlayedScale> scale, std::string description)
      : scale_(std::move(scale)), description_(std::move(description)) {}

  std::expected<scale::ScaleWeight, scale::ScaleError> read_weight(std::chrono::milliseconds limit) override {
    std::lock_guard lock(scale_->mutex);
    scale_->calls.push_back("read " + std::to_string(limit.count()));
    if (scale_->weights.empty()) return scale_->steady;
    auto next = scale_->weights.front();
    scale_->weights.pop_front();
    return next;
  }
  std::expected<void, scale::ScaleError> zero() override { return command("zero"); }
  std::expected<void, scale::ScaleError> tare() override { return command("tare"); }
  const std::string& description() const override { return description_; }

 private:
  std::expected<void, scale::ScaleError> command(const char* name) {
    std::lock_guard lock(scale_->mutex);
    scale_->calls.push_back(name);
    if (scale_->commands.empty()) return {};
    auto next = scale_->commands.front();
    scale_->commands.pop_front();
    return next;
  }

  std::shared_ptr<PlayedScale> scale_;
  std::string description_;
};

// Makes the till open `scale` in place of a serial driver.
inline void play_scale(till::Till& till, std::shared_ptr<PlayedScale> scale) {
  auto guard = till.scale_connection.mutex.lock();
  ASSERT_TRUE(guard.has_value());
  till::scale_slot(till.scale_connection.value).open = [scale = std::move(scale)](const scale::DriverSettings& settings)
      -> std::expected<std::unique_ptr<scale::ScaleDriver>, scale::ScaleError> {
    std::lock_guard lock(scale->mutex);
    ++scale->opens;
    scale->opened_with.push_back(settings);
    if (!scale->open_failures.empty()) {
      auto failure = scale->open_failures.front();
      scale->open_failures.pop_front();
      return std::unexpected(failure);
    }
    return std::make_unique<PlayedDriver>(scale, settings.description);
  };
}

}  // namespace testing_support
