#include "hub/connections.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace server {

std::size_t connection_budget(std::size_t wanted, std::uint64_t open_files) {
  const std::uint64_t room = open_files > 2 * DESCRIPTORS_KEPT ? open_files - DESCRIPTORS_KEPT : open_files / 2;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, room));
}

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id)
    : registry_(std::move(registry)), id_(id) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::peer_turn() {
  if (registry_) registry_->set_turn(id_, ConnectionRegistry::Turn::Peer);
}

void ConnectionSlot::idle() {
  if (registry_) registry_->set_turn(id_, ConnectionRegistry::Turn::Idle);
}

void ConnectionSlot::hub_turn() {
  if (registry_) registry_->set_turn(id_, ConnectionRegistry::Turn::Hub);
}

void ConnectionSlot::release() {
  if (registry_) registry_->release(id_);
  registry_.reset();
}

ConnectionRegistry::ConnectionRegistry(std::size_t total, std::size_t per_peer)
    : total_(total), per_peer_(per_peer) {}

std::map<std::uint64_t, ConnectionRegistry::Entry>::iterator ConnectionRegistry::oldest_to_close(
    const std::string* peer) {
  return std::find_if(entries_.begin(), entries_.end(), [peer](const auto& entry) {
    if (peer == nullptr) return entry.second.turn != Turn::Hub;
    return entry.second.turn == Turn::Idle && !entry.second.leaving && entry.second.peer == *peer;
  });
}

void ConnectionRegistry::leave(Entry& entry) {
  entry.leaving = true;
  const auto counted = by_peer_.find(entry.peer);
  if (counted != by_peer_.end() && --counted->second == 0) by_peer_.erase(counted);
}

void ConnectionRegistry::erase(std::map<std::uint64_t, Entry>::iterator at) {
  if (!at->second.leaving) leave(at->second);
  entries_.erase(at);
}

std::optional<ConnectionSlot> ConnectionRegistry::admit(const std::string& peer, std::function<void(Closing)> close) {
  // Called outside the lock; a finished entry keeps its own, for a cut later.
  std::vector<std::pair<std::function<void(Closing)>, Closing>> closing;
  closing.reserve(1);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (per_peer_ == 0 || total_ == 0) return std::nullopt;
    const auto counted = by_peer_.find(peer);
    std::map<std::uint64_t, Entry>::iterator leaving = entries_.end();
    if (counted != by_peer_.end() && counted->second >= per_peer_) {
      leaving = oldest_to_close(&peer);
      if (leaving == entries_.end()) return std::nullopt;
    }
    if (entries_.size() >= total_) {
      // The one that makes room for its peer makes room in the total too.
      const auto oldest = leaving != entries_.end() ? leaving : oldest_to_close(nullptr);
      if (oldest == entries_.end()) return std::nullopt;
      closing.emplace_back(std::move(oldest->second.close), Closing::Cut);
      erase(oldest);
    } else if (leaving != entries_.end()) {
      closing.emplace_back(leaving->second.close, Closing::Finish);
      leave(leaving->second);
    }
    id = next_id_++;
    entries_.emplace(id, Entry{peer, Turn::Peer, false, std::move(close)});
    ++by_peer_[peer];
  }
  for (auto& [end, how] : closing)
    if (end) end(how);
  return ConnectionSlot(shared_from_this(), id);
}

void ConnectionRegistry::set_turn(std::uint64_t id, Turn turn) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) found->second.turn = turn;
}

void ConnectionRegistry::release(std::uint64_t id) {
  std::function<void(Closing)> dropped;  // destroyed outside the lock: it may hold the last reference to its connection
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) {
    dropped = std::move(found->second.close);
    erase(found);
  }
}

std::size_t ConnectionRegistry::open() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ConnectionRegistry::open_from(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  const auto counted = by_peer_.find(peer);
  return counted == by_peer_.end() ? 0 : counted->second;
}

Deadline::Deadline(boost::asio::any_io_executor executor) : timer_(std::make_shared<Timer>(std::move(executor))) {}

Deadline::~Deadline() { disarm(); }

void Deadline::arm(std::chrono::steady_clock::time_point at, std::function<void()> action) {
  const std::uint64_t armed = ++timer_->armed;
  timer_->passed = false;
  timer_->timer.expires_at(at);
  timer_->timer.async_wait([weak = std::weak_ptr<Timer>(timer_), armed, action = std::move(action)](
                               const boost::system::error_code& error) {
    const auto timer = weak.lock();
    if (error || !timer || timer->armed != armed) return;
    timer->passed = true;
    action();
  });
}

void Deadline::disarm() {
  ++timer_->armed;
  timer_->timer.cancel();
}

bool Deadline::passed() const { return timer_->passed; }

}  // namespace server
