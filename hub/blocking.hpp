#pragma once
// The hub's store work runs here, on threads of its own, never on the threads that serve connections: a
// request's coroutine hands a step over and is resumed on its own executor with the step's result. A step
// that throws, or that is dropped unstarted while the pool stops, comes back as a TaskFailure.
#include <atomic>
#include <chrono>
#include <memory>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include "hub/awaitable.hpp"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace server {

// "task <id> panicked with message <what>", "task <id> panicked" or "task <id> was cancelled".
struct TaskFailure {
  std::string text;
};

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

class BlockingPool {
 public:
  // Threads named "vorlek-hub-pool" (a thread name holds at most 15 characters).
  explicit BlockingPool(std::size_t threads);
  // Steps not yet started are dropped (their callers get "was cancelled"); running ones finish first.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on the pool; the awaiting coroutine resumes on its own executor. Name the job before the
  // co_await: g++ 12 destroys a closure made inside the co_await expression twice.
  template <class F>
  boost::asio::awaitable<TaskResult<std::invoke_result_t<F&>>> run(F job) {
    using T = std::invoke_result_t<F&>;
    const std::uint64_t id = next_id_.fetch_add(1);
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(TaskResult<T>)>(
        [this, id](auto handler, F job) {
          boost::asio::post(io_, Step<T, F, decltype(handler)>(id, std::move(job), std::move(handler)));
        },
        boost::asio::use_awaitable, std::move(job));
  }

  // Runs `job` on the pool with nobody waiting for it; a job still queued when the pool stops is dropped.
  // It must not throw.
  template <class F>
  void post(F job) {
    boost::asio::post(io_, std::move(job));
  }

  // As post, once the delay has passed.
  template <class F>
  void post_after(std::chrono::steady_clock::duration delay, F job) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code& error) mutable {
      if (!error) job();
    });
  }

 private:
  static std::string panicked(std::uint64_t id, const std::exception_ptr& failure);

  // Delivers exactly once: the job's result after it ran, else "was cancelled" when dropped unrun.
  template <class T, class F, class Handler>
  class Step {
   public:
    Step(std::uint64_t id, F job, Handler handler) : id_(id), job_(std::move(job)), handler_(std::move(handler)) {}
    Step(Step&& other) noexcept
        : id_(other.id_), job_(std::move(other.job_)), handler_(std::move(other.handler_)) {
      other.handler_.reset();
    }
    Step& operator=(Step&&) = delete;
    ~Step() {
      if (handler_) deliver(std::unexpected(TaskFailure{"task " + std::to_string(id_) + " was cancelled"}));
    }

    void operator()() {
      std::optional<TaskResult<T>> result;
      try {
        if constexpr (std::is_void_v<T>) {
          job_();
          result.emplace();
        } else {
          result.emplace(job_());
        }
      } catch (...) {
        result.emplace(std::unexpected(TaskFailure{panicked(id_, std::current_exception())}));
      }
      deliver(std::move(*result));
    }

   private:
    void deliver(TaskResult<T> result) {
      Handler handler = std::move(*handler_);
      handler_.reset();
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    }

    std::uint64_t id_;
    F job_;
    std::optional<Handler> handler_;
  };

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace server
