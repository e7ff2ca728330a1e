#pragma once
// A mutex that remembers a failed critical section. A section fails when an exception leaves it while
// the guard is held; from then on every lock() answers Poisoned, because the guarded state may be half
// changed. Every lock that is documented as "poisoned" uses this one type.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace guarded {

struct Poisoned {};

template <class Mutex>
class BasicPoisonMutex {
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
    friend class BasicPoisonMutex;
    explicit Guard(BasicPoisonMutex& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    BasicPoisonMutex* owner_;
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
  // Answers nothing when another thread holds the lock.
  std::optional<std::expected<Guard, Poisoned>> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::expected<Guard, Poisoned>(std::unexpected(Poisoned{}));
    }
    return std::expected<Guard, Poisoned>(Guard(*this));
  }

  bool poisoned() const { return poisoned_.load(); }

 protected:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

using PoisonMutex = BasicPoisonMutex<std::mutex>;

// The read-write form: a failed section under the exclusive guard poisons it; shared guards never do.
class PoisonSharedMutex : public BasicPoisonMutex<std::shared_mutex> {
 public:
  class SharedGuard {
   public:
    SharedGuard(SharedGuard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    SharedGuard& operator=(SharedGuard&&) = delete;
    SharedGuard(const SharedGuard&) = delete;
    ~SharedGuard() {
      if (owner_ != nullptr) owner_->mutex_.unlock_shared();
    }

   private:
    friend class PoisonSharedMutex;
    explicit SharedGuard(PoisonSharedMutex& owner) : owner_(&owner) {}
    PoisonSharedMutex* owner_;
  };

  std::expected<SharedGuard, Poisoned> lock_shared() {
    mutex_.lock_shared();
    if (poisoned_.load()) {
      mutex_.unlock_shared();
      return std::unexpected(Poisoned{});
    }
    return SharedGuard(*this);
  }
  // Answers nothing when a writer holds the lock.
  std::optional<std::expected<SharedGuard, Poisoned>> try_lock_shared() {
    if (!mutex_.try_lock_shared()) return std::nullopt;
    if (poisoned_.load()) {
      mutex_.unlock_shared();
      return std::expected<SharedGuard, Poisoned>(std::unexpected(Poisoned{}));
    }
    return std::expected<SharedGuard, Poisoned>(SharedGuard(*this));
  }
};

}  // namespace guarded
