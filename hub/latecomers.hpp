#pragma once
// Inside the hub server: connections accepted at the total that wait for their first bytes before the registry
// ranks them, a till's ClientHello being a moment behind its connection.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace server {

// Past `most` of them, the one that has waited longest is told to be ranked at once, without its first bytes, to
// make room: an attacker's first bytes may never come. One told waits for its strand's turn before it leaves,
// behind the peers' handshakes: it counts until it has left, and while as many again are told and not gone, a
// newcomer does not wait. Each holds a descriptor and a few KB (its TLS comes with its place).
class Latecomers {
 public:
  // Asks a waiting connection to be ranked at once; called outside the lock, from the accept loop. Must not throw.
  using Tell = std::function<void()>;

  explicit Latecomers(std::size_t most) : most_(most) {}

  // The most that wait at once, those told included.
  static constexpr std::size_t bound(std::size_t most) { return 2 * most; }

  // Whether `waiter` may wait; from the accept loop. A waiter that has gone since is passed over.
  bool wait(const std::shared_ptr<void>& waiter, Tell tell);
  // `waiter`, which was let wait, waits no more.
  void left(const void* waiter);
  // Waiting, told or not.
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::weak_ptr<void> alive;
    Tell tell;
  };
  const std::size_t most_;
  mutable std::mutex mutex_;   // guards the members below
  std::deque<Waiter> untold_;  // oldest first
  std::size_t alive_ = 0;
};

}  // namespace server
