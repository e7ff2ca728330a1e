#pragma once
// The hub server inside a till: its own thread "vorlek-hub" with a runtime of two worker threads, started
// and stopped by the till's store-hub keeper.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/till_gate.hpp"
#include "hub/server.hpp"
#include "hub/stop_signal.hpp"

namespace server {

inline constexpr std::size_t HUB_WORKERS = 2;

struct HubOutcome;

class HubThread {
 public:
  HubThread(StopSender stop, std::thread thread, std::shared_ptr<HubOutcome> outcome);
  HubThread(HubThread&& other) noexcept;
  HubThread& operator=(HubThread&&) = delete;
  HubThread(const HubThread&) = delete;
  // Stops the server as stop_hub_thread does; the result is dropped.
  ~HubThread();

  // The server has returned (stopped, or ended by itself: a port taken, a failed preparation).
  bool ended() const;

 private:
  friend std::expected<void, ServerError> stop_hub_thread(HubThread& hub);
  std::optional<StopSender> stop_;
  std::thread thread_;
  std::shared_ptr<HubOutcome> outcome_;
};

// Starts the thread and returns at once; Network when the system refuses the thread.
std::expected<HubThread, ServerError> spawn_hub_thread(std::shared_ptr<till::Till> till, HubServerConfig config);

// Publishes the stop and waits for the thread: the server's result, or Certificate "hub thread panicked".
// The wait lasts up to the 5 s of the drain and the 1 s after its cut, and then as long as the store steps
// still running take. A second call answers success.
std::expected<void, ServerError> stop_hub_thread(HubThread& hub);

// The thread's body: serves on a runtime of two worker threads until the server returns.
std::expected<void, ServerError> hub_thread_main(HubServerConfig config, std::shared_ptr<till::Till> till,
                                                 StopReceiver stop);

}  // namespace server
