#include "hub/blocking.hpp"

#include <pthread.h>

namespace server {

BlockingPool::BlockingPool(std::size_t threads) : work_(io_.get_executor()) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "vorlek-hub-pool");
      io_.run();
    });
}

BlockingPool::~BlockingPool() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  // The steps still queued go with io_, each answering its caller as cancelled.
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

}  // namespace server
