#pragma once
// The hub's store work runs here, on threads of its own, never on the threads that serve connections: a
// request's coroutine hands a step over and is resumed on its own executor with the step's result. A step
// that throws, or that is dropped unstarted while the pool stops, comes back as a TaskFailure. Steps are taken in
// turn by whom they resume (a connection's strand), one of each in its turn, so that a connection that floods
// the hub with requests waits behind its own steps, not in front of everyone else's.
#include <atomic>
#include <chrono>
#include <memory>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include "hub/awaitable.hpp"
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <algorithm>
#include <deque>
#include <functional>
#include <expected>
#include <list>
#include <mutex>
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
  // Threads named "vorlek-hub-pool" (a thread name holds at most 15 characters). `before_step`, when set,
  // runs on the pool's thread before each step.
  explicit BlockingPool(std::size_t threads, std::function<void()> before_step = {});
  // As shut_down.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Ends the pool once the steps running now have finished. Steps not yet started are dropped (their
  // callers get "was cancelled"), and so are queued jobs and the ones still waiting for their delay; the
  // answers of the running steps are dropped: their callers are let go without being resumed. A step or job
  // handed over later is dropped at once. When it returns no pool thread runs any more. Never call it on a
  // pool thread.
  void shut_down();

  // Runs `job` on the pool; the awaiting coroutine resumes on its own executor. Name the job before the
  // co_await: g++ 12 destroys a closure made inside the co_await expression twice.
  template <class F>
  boost::asio::awaitable<TaskResult<std::invoke_result_t<F&>>> run(F job) {
    using T = std::invoke_result_t<F&>;
    const std::uint64_t id = next_id_.fetch_add(1);
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(TaskResult<T>)>(
        [this, id](auto handler, F job) {
          // The awaiting coroutine's executor: its turn among the callers.
          const boost::asio::any_io_executor caller = boost::asio::get_associated_executor(handler);
          hand_over(Step<T, F, decltype(handler)>(*this, id, std::move(job), std::move(handler)), caller);
        },
        boost::asio::use_awaitable, std::move(job));
  }

  // Runs `job` on the pool with nobody waiting for it; a job still queued when the pool stops is dropped.
  // It must not throw.
  template <class F>
  void post(F job) {
    hand_over(std::move(job), boost::asio::any_io_executor());
  }

  // As post, once the delay has passed.
  template <class F>
  void post_after(std::chrono::steady_clock::duration delay, F job) {
    std::lock_guard lock(mutex_);
    if (!io_) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(*io_, delay);
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code& error) mutable {
      if (!error) job();
    });
  }

 private:
  static std::string panicked(std::uint64_t id, const std::exception_ptr& failure);

  using Work = std::move_only_function<void()>;
  // What waits for a thread of the pool, of one caller.
  struct Turn {
    boost::asio::any_io_executor caller;
    std::deque<Work> work;
  };

  // Queues the step or job in its caller's turn; once the pool has ended it is dropped here, after the lock.
  template <class W>
  void hand_over(W work, const boost::asio::any_io_executor& caller) {
    std::lock_guard lock(mutex_);
    if (!io_) return;
    auto turn = std::find_if(turns_.begin(), turns_.end(), [&](const Turn& t) { return t.caller == caller; });
    if (turn == turns_.end()) turn = turns_.insert(turns_.end(), Turn{caller, {}});
    turn->work.emplace_back(std::move(work));
    // One run of the next turn for each piece of work: every piece runs once.
    boost::asio::post(*io_, [this] { run_next(); });
  }
  // On a pool thread: the first piece of the first turn; that turn then goes last.
  void run_next();

  // Delivers at most once: the job's result after it ran, else "was cancelled" when dropped unrun. A result
  // that comes after the pool has begun to end is dropped with the handler; the handler's executor is
  // still there then, as shut_down has not returned.
  template <class T, class F, class Handler>
  class Step {
   public:
    Step(BlockingPool& pool, std::uint64_t id, F job, Handler handler)
        : pool_(pool), id_(id), job_(std::move(job)), handler_(std::move(handler)) {}
    Step(Step&& other) noexcept
        : pool_(other.pool_), id_(other.id_), job_(std::move(other.job_)), handler_(std::move(other.handler_)) {
      other.handler_.reset();
    }
    Step& operator=(Step&&) = delete;
    ~Step() {
      if (handler_) deliver(std::unexpected(TaskFailure{"task " + std::to_string(id_) + " was cancelled"}));
    }

    void operator()() {
      std::optional<TaskResult<T>> result;
      try {
        if (pool_.before_step_) pool_.before_step_();
        if constexpr (std::is_void_v<T>) {
          job_();
          result.emplace();
        } else {
          result.emplace(job_());
        }
      } catch (...) {
        result.emplace(std::unexpected(TaskFailure{panicked(id_, std::current_exception())}));
      }
      if (pool_.ending_.load())
        handler_.reset();
      else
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

    BlockingPool& pool_;
    std::uint64_t id_;
    F job_;
    std::optional<Handler> handler_;
  };

  const std::function<void()> before_step_;
  std::atomic<bool> ending_{false};
  std::mutex mutex_;  // guards io_, which goes at the end of shut_down, and turns_
  std::unique_ptr<boost::asio::io_context> io_;
  std::list<Turn> turns_;  // of the callers with work waiting, the next first
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The store pool of the servers that run on an io_context: made by the first of them, with its size and
// hook, and kept as long as the io_context. The coroutines that hand it steps hold no share of it, so it
// never ends on one of its own threads.
BlockingPool& store_pool(const boost::asio::any_io_executor& executor, std::size_t threads,
                         std::function<void()> before_step = {});

// For whoever runs the io_context, once its threads have left run() and before it is destroyed: shuts its
// store pool down, if it has one, so that no step touches the io_context afterwards. The io_context's own
// destruction does it too, as a last resort: its strands have ended by then, and a late answer would be
// destroyed on the pool's thread.
void end_store_pool(boost::asio::execution_context& context);

}  // namespace server
