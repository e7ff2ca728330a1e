#pragma once
// The outcome of one step that several coroutines wait for at once: each is resumed on its own executor with
// a copy of it, also one that comes to wait after it is there.
#include "hub/awaitable.hpp"
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace server {

template <class Result>
class SharedOutcome {
 public:
  virtual ~SharedOutcome() = default;

  static boost::asio::awaitable<Result> wait(std::shared_ptr<SharedOutcome> outcome) {
    // No captures: g++ 12 destroys a closure made inside the co_await expression twice.
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        [](auto handler, std::shared_ptr<SharedOutcome> joined) { joined->deliver_to(std::move(handler)); },
        boost::asio::use_awaitable, std::move(outcome));
  }

  // Once: every waiter, and every later one, gets `result`.
  void finish(const Result& result) {
    std::vector<std::unique_ptr<Waiting>> waiting;
    {
      std::lock_guard lock(mutex_);
      result_.emplace(result);
      waiting.swap(waiting_);
    }
    for (const auto& waiter : waiting) waiter->deliver(result);
  }

 private:
  struct Waiting {
    virtual ~Waiting() = default;
    virtual void deliver(const Result& result) = 0;
  };
  template <class Handler>
  struct WaitingHandler final : Waiting {
    explicit WaitingHandler(Handler h) : handler(std::move(h)) {}
    void deliver(const Result& result) override {
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [handler = std::move(handler), result]() mutable { std::move(handler)(result); });
    }
    Handler handler;
  };

  template <class Handler>
  void deliver_to(Handler handler) {
    auto waiter = std::make_unique<WaitingHandler<Handler>>(std::move(handler));
    std::unique_lock lock(mutex_);
    if (!result_) {
      waiting_.push_back(std::move(waiter));
      return;
    }
    lock.unlock();
    waiter->deliver(*result_);
  }

  std::mutex mutex_;  // guards result_ and waiting_
  std::optional<Result> result_;  // there once the step is done
  std::vector<std::unique_ptr<Waiting>> waiting_;
};

}  // namespace server
