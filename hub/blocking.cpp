/*
 * Runs blocking steps on a pool of threads that all serve one private io_context, and ties one
 * such pool to each server io_context through an Asio service. Work waits in per-caller turns,
 * while the private io_context only carries one run_next call per piece, so which piece runs is
 * decided when a thread is free. Shutting down stops the threads first and drops the waiting work
 * afterwards.
 */
#include "hub/blocking.hpp"

#include <pthread.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace server {

namespace {

// An io_context's store pool, a service of the io_context so that it lives exactly as long.
class StorePoolService final : public boost::asio::execution_context::service {
 public:
  using key_type = StorePoolService;
  explicit StorePoolService(boost::asio::execution_context& context) : service(context) {}

  // The first call fixes the thread count and the hook; later calls get the same pool and their
  // arguments are ignored.
  BlockingPool& pool(std::size_t threads, std::function<void()> before_step) {
    std::lock_guard lock(mutex_);
    if (!pool_) pool_.emplace(threads, std::move(before_step));
    return *pool_;
  }

  void end() {
    BlockingPool* made = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (pool_) made = &*pool_;
    }
    // Called without the mutex because it joins threads and may take as long as a running step.
    // The pointer stays good, since pool_ is never emptied before the service itself goes.
    if (made) made->shut_down();
  }

 private:
  void shutdown() override { end(); }

  std::mutex mutex_;  // guards the making of pool_
  std::optional<BlockingPool> pool_;
};

}  // namespace

BlockingPool::BlockingPool(std::size_t threads, std::function<void()> before_step)
    : before_step_(std::move(before_step)),
      io_(std::make_unique<boost::asio::io_context>()),
      work_(io_->get_executor()) {
  threads_.reserve(threads);
  // Each thread keeps a raw pointer to the io_context, which holds because shut_down joins the
  // threads before destroying it.
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([io = io_.get()] {
      pthread_setname_np(pthread_self(), "vorlek-hub-pool");
      io->run();
    });
}

BlockingPool::~BlockingPool() { shut_down(); }

void BlockingPool::shut_down() {
  // Set before the stop, so that a step finishing from here on drops its handler instead of
  // posting a result.
  ending_ = true;
  work_.reset();
  boost::asio::io_context* io = nullptr;
  {
    std::lock_guard lock(mutex_);
    io = io_.get();
  }
  if (io) io->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  std::unique_ptr<boost::asio::io_context> ended;
  {
    std::lock_guard lock(mutex_);
    // From here hand_over and post_after find io_ null and queue nothing, so turns_ cannot grow
    // again. Destruction happens outside the lock because a dropped closure may call back into the
    // pool, and mutex_ is not recursive.
    ended = std::move(io_);
  }
  // Here, while their callers' executors are still there: the queued steps answer "was cancelled", the
  // queued jobs and delays are dropped.
  ended.reset();
  std::list<Turn> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(turns_);
  }
  left.clear();
}

// With a1, a2, a3 waiting for one caller and b1 for another, the order taken is a1, b1, a2, a3.
void BlockingPool::run_next() {
  Work work;
  {
    std::lock_guard lock(mutex_);
    if (turns_.empty()) return;
    Turn& turn = turns_.front();
    work = std::move(turn.work.front());
    turn.work.pop_front();
    if (turn.work.empty())
      turns_.pop_front();
    else
      turns_.splice(turns_.end(), turns_, turns_.begin());
  }
  // Run after the lock is released, so other threads can take work and callers can hand over more
  // meanwhile.
  work();
}

std::string BlockingPool::panicked(std::uint64_t id, const std::exception_ptr& failure) {
  const std::string task = "task " + std::to_string(id) + " panicked";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return task + " with message " + e.what();
  } catch (...) {
    return task;
  }
}

BlockingPool& store_pool(const boost::asio::any_io_executor& executor, std::size_t threads,
                         std::function<void()> before_step) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<StorePoolService>(context).pool(threads, std::move(before_step));
}

void end_store_pool(boost::asio::execution_context& context) {
  // use_service would create a missing service, so the check keeps a context that never had a pool
  // from gaining one here.
  if (boost::asio::has_service<StorePoolService>(context))
    boost::asio::use_service<StorePoolService>(context).end();
}

}  // namespace server
