#pragma once
// Start-up of a till core: the data folder, logging, the device named in "current-device" and the four
// worker threads. The owner's handle stops the workers when it goes.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace workers {

// The owner's reference to the Till; dropping it stops and joins the workers first.
class TillHandle {
 public:
  explicit TillHandle(std::shared_ptr<till::Till> till) : till_(std::move(till)) {}
  TillHandle(TillHandle&&) noexcept = default;
  TillHandle& operator=(TillHandle&&) noexcept;
  TillHandle(const TillHandle&) = delete;
  ~TillHandle();

  till::Till& operator*() const { return *till_; }
  till::Till* operator->() const { return till_.get(); }
  const std::shared_ptr<till::Till>& shared() const { return till_; }

 private:
  std::shared_ptr<till::Till> till_;
};

// Creates the data folder, starts logging, opens the device named in "current-device" (no such file: not
// enrolled; one that cannot be read or names nothing: the disk's failure, naming it) and starts the workers. `later_ops` are the kitchen and bookings layers and `print_ops` the printing layer,
// when the program has them.
std::expected<TillHandle, errors::PosError> start(till::HostConfig config,
                                                  std::shared_ptr<till::LaterOps> later_ops = nullptr,
                                                  std::shared_ptr<till::PrintOps> print_ops = nullptr);

// Sets the stop flag, wakes the four workers and joins them in start order. A second call joins nothing.
void shutdown(till::Till& till);

}  // namespace workers

namespace till {

// "VorlekTill/<app_version> (<platform>)".
std::string user_agent(const HostConfig& config);

// The text up to its first "-", or all of it.
std::string text_before_dash(std::string_view text);

}  // namespace till
