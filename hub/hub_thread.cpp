/*
 * Runs the hub server on a thread of its own, which in turn starts the workers of an io_context
 * and joins them once the server has returned. The caller's handle and the thread share a
 * HubOutcome: the thread leaves its result there, and stopping publishes the stop, joins, then
 * reads it. Destroying the handle takes the same path, so it blocks until the thread has ended.
 */
#include "hub/hub_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "hub/blocking.hpp"

namespace server {

struct HubOutcome {
  std::atomic<bool> ended{false};
  std::mutex mutex;  // guards result
  std::optional<std::expected<void, ServerError>> result;  // none: the thread's body threw
};

HubThread::HubThread(StopSender stop, std::thread thread, std::shared_ptr<HubOutcome> outcome)
    : stop_(std::move(stop)), thread_(std::move(thread)), outcome_(std::move(outcome)) {}

HubThread::HubThread(HubThread&& other) noexcept
    : stop_(std::move(other.stop_)), thread_(std::move(other.thread_)), outcome_(std::move(other.outcome_)) {
  // A moved-from optional still holds a value; emptied here, so that the destructor of the old
  // handle publishes no stop.
  other.stop_.reset();
}

HubThread::~HubThread() { (void)stop_hub_thread(*this); }

// A moved-from handle has no outcome and counts as ended.
bool HubThread::ended() const { return !outcome_ || outcome_->ended.load(); }

std::expected<void, ServerError> hub_thread_main(HubServerConfig config, std::shared_ptr<till::Till> till,
                                                 StopReceiver stop) {
  boost::asio::io_context io(static_cast<int>(HUB_WORKERS));
  config.workers = HUB_WORKERS;
  auto work = boost::asio::make_work_guard(io);
  std::optional<std::expected<void, ServerError>> result;
  // The handler refers to locals of this function, which is sound because the workers running it
  // are joined before the function returns.
  boost::asio::co_spawn(io, serve(std::move(config), std::move(till), std::move(stop)),
                        [&](std::exception_ptr failure, std::expected<void, ServerError> served) {
                          if (failure)
                            result = std::unexpected(ServerError::certificate("hub thread panicked"));
                          else
                            result = std::move(served);
                          work.reset();
                          // What the server left behind (a connection that did not end in time) is dropped.
                          io.stop();
                        });
  std::vector<std::thread> workers;
  std::optional<ServerError> unstarted;
  try {
    for (std::size_t i = 0; i < HUB_WORKERS; ++i)
      workers.emplace_back([&io] {
        // Linux allows 15 characters plus the terminator, and this name has exactly 15; a longer
        // one would be refused and the error goes unread here.
        pthread_setname_np(pthread_self(), "vorlek-hub-work");
        io.run();
      });
  } catch (const std::system_error& e) {
    // If the second worker cannot start, the first is already running: stopping the context lets
    // it return, so that the join below ends.
    io.stop();
    unstarted = ServerError::network(e.what());
  }
  for (auto& worker : workers) worker.join();
  // The store steps still running are waited for and their answers dropped; then the io_context goes with
  // what is left of the server.
  end_store_pool(io);
  // Checked before the result, since a context stopped early may never have run the handler.
  if (unstarted) return std::unexpected(std::move(*unstarted));
  if (!result) return std::unexpected(ServerError::certificate("hub thread panicked"));
  return std::move(*result);
}

std::expected<HubThread, ServerError> spawn_hub_thread(std::shared_ptr<till::Till> till, HubServerConfig config) {
  auto [sender, receiver] = stop_signal();
  auto outcome = std::make_shared<HubOutcome>();
  std::thread thread;
  try {
    thread = std::thread([outcome, config = std::move(config), till = std::move(till),
                          receiver = std::move(receiver)]() mutable {
      pthread_setname_np(pthread_self(), "vorlek-hub");
      std::optional<std::expected<void, ServerError>> result;
      try {
        result = hub_thread_main(std::move(config), std::move(till), std::move(receiver));
      } catch (...) {
        result.reset();
      }
      {
        std::lock_guard lock(outcome->mutex);
        outcome->result = std::move(result);
      }
      // Set only after the result is stored, so whoever sees ended finds the result in place.
      outcome->ended.store(true);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(ServerError::network(e.what()));
  }
  return HubThread(std::move(sender), std::move(thread), std::move(outcome));
}

std::expected<void, ServerError> stop_hub_thread(HubThread& hub) {
  if (hub.stop_) hub.stop_->publish(true);
  // Not joinable after an earlier stop or a move: success, with no second look at the result,
  // which the first stop moved out.
  if (!hub.thread_.joinable()) {
    hub.stop_.reset();
    return {};
  }
  hub.thread_.join();
  hub.stop_.reset();
  if (!hub.outcome_) return {};
  std::lock_guard lock(hub.outcome_->mutex);
  if (!hub.outcome_->result) return std::unexpected(ServerError::certificate("hub thread panicked"));
  return std::move(*hub.outcome_->result);
}

}  // namespace server
