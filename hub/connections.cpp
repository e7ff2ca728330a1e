#include "hub/connections.hpp"

#include <boost/asio/ip/network_v6.hpp>
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace server {

std::size_t connection_budget(std::size_t wanted, std::uint64_t open_files) {
  const std::uint64_t room = open_files > 2 * DESCRIPTORS_KEPT ? open_files - DESCRIPTORS_KEPT : open_files / 2;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, room));
}

std::string counted_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  return boost::asio::ip::make_network_v6(v6, 64).canonical().to_string();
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

void ConnectionSlot::writing() {
  if (registry_) registry_->set_turn(id_, ConnectionRegistry::Turn::Writing);
}

void ConnectionSlot::stalled() {
  if (registry_) registry_->set_turn(id_, ConnectionRegistry::Turn::Stalled);
}

void ConnectionSlot::hub_turn() {
  if (registry_) registry_->set_turn(id_, ConnectionRegistry::Turn::Hub);
}

void ConnectionSlot::caller_accepted() {
  if (registry_) registry_->mark_known(id_);
}

void ConnectionSlot::greeted() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Greeted);
}

void ConnectionSlot::handshake_done() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Handshaken);
}

void ConnectionSlot::release() {
  if (registry_) registry_->release(id_);
  registry_.reset();
}

namespace {

std::size_t count_in(const std::unordered_map<std::string, std::size_t>& counts, const std::string& peer) {
  const auto found = counts.find(peer);
  return found == counts.end() ? 0 : found->second;
}

void uncount(std::unordered_map<std::string, std::size_t>& counts, const std::string& peer) {
  const auto found = counts.find(peer);
  if (found != counts.end() && --found->second == 0) counts.erase(found);
}

}  // namespace

ConnectionRegistry::ConnectionRegistry(std::size_t total, std::size_t per_peer)
    : total_(total), per_peer_(per_peer) {}

ConnectionRegistry::Entries::iterator ConnectionRegistry::oldest_answered(const std::string& peer) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const auto& at) {
    const Entry& entry = at.second;
    return !entry.heir && entry.served && entry.turn != Turn::Peer && entry.turn != Turn::Hub && entry.peer == peer;
  });
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::room_in_total(const std::string& peer) {
  // Each place counts for the address that holds it once what is under way has ended, a place given up for a
  // newcomer for the newcomer's; and the newcomer's own address counts the place it asks for. An address's share
  // is the total divided among the addresses that hold places, so counted.
  // Each address's places, and whether it is a till of the branch (its caller accepted lately by the
  // signed-request layer), looked up once.
  struct Holding {
    std::size_t places = 0;
    bool till = false;
  };
  std::unordered_map<std::string, Holding> holding;
  for (const auto& [id, entry] : entries_) ++holding[entry.heir ? entry.heir->peer : entry.peer].places;
  const std::size_t own = ++holding[peer].places;
  const std::size_t holders = holding.size();
  const auto now = std::chrono::steady_clock::now();
  for (auto& [address, held] : holding) held.till = known(address, now);
  const bool newcomer_known = holding[peer].till;
  // An entry given up for a newcomer counts for the newcomer's address, and is kept whatever its own is.
  const auto known_holder = [&](const Entry& entry) {
    const auto found = holding.find(entry.peer);
    return found != holding.end() && found->second.till;
  };
  // What gives a place, first to last: a connection waiting for its peer once served (first one whose peer takes
  // nothing of its answer), then one not yet served (first one past its handshake, then one whose peer has sent
  // nothing yet, last one whose handshake waits for the hub's threads), then one the hub works on, and last one
  // writing its answer;
  // the last two only for an address that holds none or stays within its share. Of the newcomer's own, only one
  // done with its requests: the newcomer is refused rather than cut one of its peer's that is still under way.
  enum Order { Stalled, Served, Unserved, Silent, Handshaking, Working, Writing, Kept };
  const auto kind = [&](const Entry& entry) {
    if (entry.heir) return Kept;
    if (entry.peer == peer)
      return entry.served && (entry.turn == Turn::Idle || entry.turn == Turn::Stalled) ? Served : Kept;
    switch (entry.turn) {
      case Turn::Stalled: return Stalled;
      case Turn::Hub: return Working;
      case Turn::Writing: return Writing;
      default:
        if (entry.served) return Served;
        return entry.handshaken ? Unserved : entry.greeted ? Handshaking : Silent;
    }
  };
  // Of a till of the branch, another address takes no place that waits for the hub.
  const auto order = [&](const Entry& entry) {
    const Order given = kind(entry);
    return given >= Handshaking && !newcomer_known && known_holder(entry) ? Kept : given;
  };
  // Among the connections in `first`..`last` of the addresses beyond their share: of the address that holds the
  // most, among addresses that hold as many the newcomer's own, the one first in order, then the oldest. Among
  // connections not yet served, the oldest: the one that has waited longest for its peer, whatever its address
  // holds, so that a till opening a few connections at once does not lose them to each newcomer; among those whose
  // handshake waits for the hub, of the address that holds the most, then the newest: the oldest are the nearest
  // to being served, as the threads take handshakes up in turn. A till of the branch takes the places of other
  // addresses within their share too, after those beyond it.
  const auto pick = [&](Order first, Order last) {
    auto best = entries_.end();
    using Rank = std::tuple<bool, bool, int, std::size_t, bool, int, std::int64_t>;
    Rank best_rank{};
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      const Entry& entry = at->second;
      const Order given = order(entry);
      if (given < first || given > last) continue;
      const std::size_t held = holding[entry.peer].places;
      const bool beyond = held * holders > total_;
      const bool other = !known_holder(entry);
      if (!beyond && !(newcomer_known && other)) continue;
      const auto id = static_cast<std::int64_t>(at->first);
      const bool waits_for_hub = given == Handshaking;
      const Rank rank = first == Unserved
                            ? Rank{other, beyond, -static_cast<int>(given), waits_for_hub ? held : 0,
                                   entry.peer == peer, 0, waits_for_hub ? id : -id}
                            : Rank{other, beyond, 0, held, entry.peer == peer, -static_cast<int>(given), -id};
      if (best == entries_.end() || rank > best_rank) {
        best = at;
        best_rank = rank;
      }
    }
    return std::pair(best, best == entries_.end() ? 0 : holding[best->second.peer].places);
  };
  auto [best, most] = pick(Stalled, Served);
  if (best == entries_.end()) std::tie(best, most) = pick(Unserved, Handshaking);
  if (best == entries_.end() && (own == 1 || own * holders <= total_ || newcomer_known))
    std::tie(best, most) = pick(Working, Writing);
  // No address that holds a place already takes another's to hold as many as it; between addresses that hold
  // one each (more of them than places), one that holds none takes one. A till of the branch takes another
  // address's place whatever they hold.
  if (best != entries_.end() && best->second.peer != peer && !(newcomer_known && !known_holder(best->second)) &&
      (own > most || (own == most && own > 1)))
    return entries_.end();
  return best;
}

bool ConnectionRegistry::admit(const std::string& peer, Start start, Close close) {
  Close closing;  // of the connection whose place is given up; called outside the lock
  Closing how = Closing::Cut;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (per_peer_ == 0 || total_ == 0) return false;
    auto given = entries_.end();
    if (count_in(by_peer_, peer) + count_in(arriving_, peer) >= per_peer_) {
      // The newcomer takes the place of one of its peer's own, which then counts for it alone.
      given = oldest_answered(peer);
      how = Closing::Finish;
    } else if (entries_.size() >= total_) {
      given = room_in_total(peer);
    } else {
      auto& counted = by_peer_[peer];
      id = next_id_++;
      entries_.emplace(id, Entry{peer, Turn::Peer, std::move(close), std::nullopt});
      ++counted;
    }
    if (id == 0) {
      if (given == entries_.end()) return false;
      closing = given->second.close;
      Newcomer heir{peer, std::move(start), std::move(close)};
      if (given->second.peer != peer) ++arriving_[peer];
      given->second.heir = std::move(heir);
      ++waiting_;
    }
  }
  if (id != 0)
    start(ConnectionSlot(shared_from_this(), id));
  else if (closing)
    closing(how);
  return true;
}

void ConnectionRegistry::set_turn(std::uint64_t id, Turn turn) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  entry.turn = turn;
  if (turn == Turn::Hub) entry.worked = true;
  if (turn == Turn::Writing || turn == Turn::Stalled || (turn == Turn::Idle && entry.worked)) entry.served = true;
}

void ConnectionRegistry::mark_known(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  const auto now = std::chrono::steady_clock::now();
  try {
    // Kept to as many addresses as there are places: those that have not called for longest go first.
    if (!known_.contains(found->second.peer) && known_.size() >= total_) {
      std::erase_if(known_, [&](const auto& at) { return now - at.second >= KNOWN_FOR; });
      if (known_.size() >= total_)
        known_.erase(std::min_element(known_.begin(), known_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    known_[found->second.peer] = now;
  } catch (...) {
    // Memory ran out: the address counts as any other.
  }
}

bool ConnectionRegistry::known(const std::string& peer, std::chrono::steady_clock::time_point now) const {
  const auto found = known_.find(peer);
  return found != known_.end() && now - found->second < KNOWN_FOR;
}

void ConnectionRegistry::mark(std::uint64_t id, Step step) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  found->second.greeted = true;
  if (step == Step::Handshaken) found->second.handshaken = true;
}

void ConnectionRegistry::release(std::uint64_t id) {
  // Destroyed or run outside the lock: they may hold the last reference to their connections.
  Close dropped;
  Start start;
  Newcomer abandoned;
  std::uint64_t heir_id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    auto place = entries_.extract(found);
    Entry& entry = place.mapped();
    dropped = std::move(entry.close);
    if (!entry.heir) {
      uncount(by_peer_, entry.peer);
      return;
    }
    // The place goes to the newcomer that waits for it, its node kept so that the hand-over allocates
    // nothing when it is another peer's.
    Newcomer& heir = *entry.heir;
    --waiting_;
    start = std::move(heir.start);
    try {
      if (heir.peer != entry.peer) {
        ++by_peer_[heir.peer];
        uncount(arriving_, heir.peer);
        uncount(by_peer_, entry.peer);
      }
    } catch (...) {
      // Not even its count could be kept (memory ran out): the newcomer is dropped with its connection.
      uncount(arriving_, heir.peer);
      uncount(by_peer_, entry.peer);
      abandoned.start = std::move(start);
      abandoned.close = std::move(heir.close);
      return;
    }
    heir_id = next_id_++;
    place.key() = heir_id;
    entry.peer = std::move(heir.peer);
    entry.turn = Turn::Peer;
    entry.worked = entry.served = entry.greeted = entry.handshaken = false;
    entry.close = std::move(heir.close);
    entry.heir.reset();
    entries_.insert(std::move(place));
  }
  start(ConnectionSlot(shared_from_this(), heir_id));
}

bool ConnectionRegistry::known(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  return known(peer, std::chrono::steady_clock::now());
}

std::size_t ConnectionRegistry::open() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ConnectionRegistry::open_from(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  return count_in(by_peer_, peer);
}

std::size_t ConnectionRegistry::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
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
