#pragma once
// A mutex that remembers a failed critical section. A section fails when an exception leaves it while
// the guard is held; from then on every lock() answers Poisoned, because the guarded state may be half
// changed. Every lock that is documented as "poisoned" uses this one type.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>

namespace guarded {

struct Poisoned {};

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) { other.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  std::expected<Guard, Poisoned> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::unexpected(Poisoned{});
    }
    return Guard(*this);
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace guarded
