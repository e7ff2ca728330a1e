#pragma once
// A mutex that hands itself over in the order it was asked for: a thread that lets go and asks again at
// once queues behind the threads already waiting, instead of taking it back before they wake.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace guarded {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock state(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(state, [&] { return serving_ == ticket; });
  }
  bool try_lock() {
    std::lock_guard state(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }
  void unlock() {
    {
      std::lock_guard state(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards next_ and serving_
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next lock() draws
  std::uint64_t serving_ = 0;  // the ticket that holds the mutex, or may take it
};

}  // namespace guarded
