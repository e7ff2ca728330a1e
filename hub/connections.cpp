#include "hub/connections.hpp"

#include <boost/asio/ip/network_v6.hpp>
#include <algorithm>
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
  if (registry_) registry_->mark_known(id_, true);
}

void ConnectionSlot::vouched() {
  if (registry_) registry_->mark_known(id_, false);
}

void ConnectionSlot::greeted() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Greeted);
}

void ConnectionSlot::handshake_done(bool more) {
  if (registry_)
    registry_->mark(id_, more ? ConnectionRegistry::Step::HandshakenWithMore : ConnectionRegistry::Step::Handshaken);
}

void ConnectionSlot::unheard() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Unheard);
}

bool ConnectionSlot::keep() { return !registry_ || registry_->keep(id_); }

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

// The newcomer at the total. Each place counts for the address that holds it once what is under way has ended, a
// place given up for a newcomer for the newcomer's (places_); and the newcomer's own address counts the place it
// asks for. An address's share is the total divided among the addresses that hold places, so counted.
struct ConnectionRegistry::Asking {
  const std::string& peer;
  std::size_t own;      // the places its address would hold with it
  std::size_t holders;  // the addresses that would hold places
  Rank rank;
  std::size_t total;
  bool beyond_share(std::size_t places) const { return places * holders > total; }
  // One the hub works on or writes gives its place only to an address that holds none yet or stays within its
  // share.
  bool takes_busy() const { return own == 1 || !beyond_share(own); }
};

// What a connection is doing, in the order its place is given: first a place already given up to another address's
// newcomer (which is refused instead), then one waiting for its peer once served (first one whose peer takes nothing
// of its answer), then one not yet served (first one past its handshake, then one that has sent part of its
// handshake, then one silent or whose request waits for the hub, the oldest first), last one the hub works on, then
// one writing its answer.
enum class Stage { GivenUp, Stalled, Served, Unserved, Handshaking, Arriving, Working, Writing };

struct ConnectionRegistry::Candidate {
  Entries::iterator at;
  Stage stage;
  std::size_t held;  // by its address
  bool beyond;       // its address holds more than its share
  Rank rank;         // of its address
  bool own;          // of the newcomer's address
  bool unserved() const { return stage >= Stage::Unserved && stage <= Stage::Arriving; }
  bool busy() const { return stage >= Stage::Working; }
};

ConnectionRegistry::Asking ConnectionRegistry::asking(const std::string& peer,
                                                      std::chrono::steady_clock::time_point now) const {
  const std::size_t own = count_in(places_, peer) + 1;
  return {peer, own, places_.size() + (own == 1 ? 1 : 0), rank(peer, now), total_};
}

// Whether the place at `at` may go to the newcomer, and as what.
std::optional<ConnectionRegistry::Candidate> ConnectionRegistry::may_give(
    Entries::iterator at, const Asking& asking, std::chrono::steady_clock::time_point now) const {
  const Entry& entry = at->second;
  const std::string& holder = entry.heir ? entry.heir->peer : entry.peer;
  const std::size_t held = holder == asking.peer ? asking.own : count_in(places_, holder);
  const bool own = !entry.heir && holder == asking.peer;
  Candidate c{at, Stage::GivenUp, held, asking.beyond_share(held), rank(holder, now), own};
  if (entry.heir) {
    // A place given up already goes over to a newcomer that ranks above the one waiting for it, or of the same
    // rank whose address would still hold fewer than that one's.
    if (c.rank > asking.rank || (c.rank == asking.rank && held <= asking.own)) return std::nullopt;
    return c;
  }
  if (c.own) {
    // Of its own address, only one done with its requests; else the newcomer is refused rather than cut one
    // under way or not yet served.
    if (!entry.served || (entry.turn != Turn::Idle && entry.turn != Turn::Stalled)) return std::nullopt;
    c.stage = Stage::Served;
  } else {
    switch (entry.turn) {
      case Turn::Stalled: c.stage = Stage::Stalled; break;
      case Turn::Hub: c.stage = Stage::Working; break;
      case Turn::Writing: c.stage = Stage::Writing; break;
      default:
        if (entry.served)
          c.stage = Stage::Served;
        else if (entry.handshaken && !entry.more)
          c.stage = Stage::Unserved;
        else if (entry.greeted && !entry.handshaken)
          // Part of a handshake gives its place before a silent connection, whose ClientHello may be on its way.
          c.stage = Stage::Handshaking;
        else
          c.stage = Stage::Arriving;
    }
  }
  // An address that ranks above the newcomer's gives none; one that ranks below it gives any, whatever it holds.
  if (c.rank > asking.rank) return std::nullopt;
  if (c.rank < asking.rank) return c;
  // Of the newcomer's rank, only an address beyond its share gives; none that holds a place already takes
  // another's to hold as many as it, but between addresses that hold one each (more of them than places), one
  // that holds none takes one.
  if (!c.beyond) return std::nullopt;
  if (!c.own && (asking.own > c.held || (asking.own == c.held && asking.own > 1))) return std::nullopt;
  if (c.busy() && !asking.takes_busy()) return std::nullopt;
  return c;
}

// Whether `a` gives its place before `b`, by the first of these rules that tells them apart.
bool ConnectionRegistry::gives_first(const Candidate& a, const Candidate& b) {
  // Of the address that ranks lowest.
  if (a.rank != b.rank) return a.rank < b.rank;
  // One given up already, one waiting for its peer once served, one not yet served, one the hub works on or writes.
  const auto group = [](const Candidate& c) {
    return c.stage == Stage::GivenUp ? 0 : c.unserved() ? 2 : c.busy() ? 3 : 1;
  };
  if (group(a) != group(b)) return group(a) < group(b);
  // Of an address beyond its share before one within it.
  if (a.beyond != b.beyond) return a.beyond;
  // Not yet served: past its handshake first, then in its handshake, then the oldest, whatever its address holds,
  // so that a till opening a few connections at once does not lose them to each newcomer.
  if (a.unserved()) return a.stage != b.stage ? a.stage < b.stage : a.at->first < b.at->first;
  // Served or busy: of the address that holds the most, among those that hold as many the newcomer's own, in the
  // order of what it is doing, then the oldest.
  if (a.held != b.held) return a.held > b.held;
  if (a.own != b.own) return a.own;
  if (a.stage != b.stage) return a.stage < b.stage;
  return a.at->first < b.at->first;
}

ConnectionRegistry::Room ConnectionRegistry::room_in_total(const std::string& peer) {
  const auto now = std::chrono::steady_clock::now();
  const Asking newcomer = asking(peer, now);
  std::optional<Candidate> best;
  for (auto at = entries_.begin(); at != entries_.end(); ++at)
    if (const auto c = may_give(at, newcomer, now); c && (!best || gives_first(*c, *best))) best = c;
  if (!best) return {entries_.end()};
  // A till's newcomer, or one that ranks above the address whose place it takes, has that connection end ahead
  // of other work.
  return {best->at, newcomer.rank == Rank::Till || newcomer.rank > best->rank};
}

bool ConnectionRegistry::admit(const std::string& peer, Start start, Close close, Hasten hasten) {
  Close closing;  // of the connection whose place is given up; called outside the lock
  Newcomer refused;  // an earlier newcomer whose place goes to this one; destroyed outside the lock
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
      const Room room = room_in_total(peer);
      given = room.at;
      if (room.ahead) how = Closing::CutAhead;
    } else {
      auto& counted = by_peer_[peer];
      auto& placed = places_[peer];
      try {
        entries_.emplace(next_id_, Entry{peer, Turn::Peer, std::move(close), std::move(hasten), std::nullopt});
      } catch (...) {
        if (placed == 0) places_.erase(peer);
        throw;
      }
      id = next_id_++;
      ++counted;
      ++placed;
    }
    if (id == 0) {
      if (given == entries_.end()) return false;
      Entry& place = given->second;
      auto& placed = places_[peer];
      try {
        // A place given up already is closed again only to hasten it.
        if (!place.heir || how == Closing::CutAhead) closing = place.close;
        if (place.peer != peer) ++arriving_[peer];
      } catch (...) {
        if (placed == 0) places_.erase(peer);
        throw;
      }
      ++placed;
      uncount(places_, place.heir ? place.heir->peer : place.peer);
      Newcomer heir{peer, std::move(start), std::move(close), std::move(hasten)};
      if (place.heir) {
        // A newcomer takes over a place given up to another address's that ranks below it or holds more, which is
        // refused.
        if (place.heir->peer != place.peer) uncount(arriving_, place.heir->peer);
        refused = std::move(*place.heir);
      } else {
        ++waiting_;
      }
      place.heir = std::move(heir);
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

bool ConnectionRegistry::keep(std::uint64_t id) {
  std::optional<Newcomer> heir;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.heir) return true;
    Entry& entry = found->second;
    try {
      ++places_[entry.peer];
    } catch (...) {
      return false;
    }
    heir = std::move(entry.heir);
    entry.heir.reset();
    uncount(places_, heir->peer);
    if (heir->peer != entry.peer) uncount(arriving_, heir->peer);
    --waiting_;
  }
  // Refused, it is dropped as any newcomer refused is; one that cannot even ask (memory ran out) alike.
  try {
    admit(heir->peer, std::move(heir->start), std::move(heir->close), std::move(heir->hasten));
  } catch (...) {
  }
  return true;
}

bool ConnectionRegistry::learnt(const std::string& peer, bool signed_in, std::chrono::steady_clock::time_point now) {
  // Kept to as many addresses as there are places: those that have not called for longest go first.
  if (!known_.contains(peer) && known_.size() >= total_) {
    std::erase_if(known_, [&](const auto& at) { return now - at.second.last >= KNOWN_FOR; });
    if (known_.size() >= total_)
      known_.erase(std::min_element(known_.begin(), known_.end(),
                                    [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
  }
  Known& till = known_[peer];
  const bool was_kept = till.signed_in && now - till.last < KNOWN_FOR;
  till.last = now;
  if (!signed_in) return false;
  till.signed_in = true;
  if (was_kept && now - till.kept < std::chrono::minutes(1)) return false;
  till.kept = now;
  return true;
}

void ConnectionRegistry::mark_known(std::uint64_t id, bool signed_in) {
  std::vector<Hasten> hastened;  // called outside the lock
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    if (signed_in) found->second.accepted = true;
    const std::string& peer = found->second.peer;
    const auto now = std::chrono::steady_clock::now();
    const bool was_known = known(peer, now);
    try {
      changed = learnt(peer, signed_in, now);
      // Its other connections, admitted before it counted as a till (their handshakes queued behind unknown
      // peers'), and its newcomers waiting for a place go first from now on, as it does.
      if (!was_known)
        for (const auto& [other, entry] : entries_) {
          if (other != id && entry.peer == peer && !entry.heir && entry.hasten) hastened.push_back(entry.hasten);
          if (entry.heir && entry.heir->peer == peer && entry.heir->hasten) hastened.push_back(entry.heir->hasten);
        }
    } catch (...) {
      // Memory ran out: the address counts as any other, or those of its connections not hastened yet stay in
      // their lanes.
    }
  }
  for (const auto& hasten : hastened) hasten();
  if (changed && on_till_) on_till_();
}

void ConnectionRegistry::vouch(const std::string& peer) {
  std::lock_guard lock(mutex_);
  try {
    learnt(peer, false, std::chrono::steady_clock::now());
  } catch (...) {
    // Memory ran out: the address counts as any other.
  }
}

void ConnectionRegistry::learn(std::vector<Till> tills, std::int64_t now_ms) {
  std::ranges::sort(tills, [](const Till& a, const Till& b) { return a.second > b.second; });
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  for (const auto& [peer, at_ms] : tills) {
    const auto ago = std::chrono::milliseconds(std::max<std::int64_t>(0, now_ms - at_ms));
    if (ago >= KNOWN_FOR || known_.size() >= total_ || known_.contains(peer)) continue;
    known_[peer] = Known{now - ago, true, now - ago};
  }
}

std::vector<ConnectionRegistry::Till> ConnectionRegistry::tills(std::int64_t now_ms) const {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Till> kept;
  std::lock_guard lock(mutex_);
  for (const auto& [peer, till] : known_)
    if (till.signed_in && now - till.last < KNOWN_FOR)
      kept.emplace_back(peer, now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(now - till.last).count());
  return kept;
}

bool ConnectionRegistry::known(const std::string& peer, std::chrono::steady_clock::time_point now) const {
  const auto found = known_.find(peer);
  return found != known_.end() && now - found->second.last < KNOWN_FOR;
}

bool ConnectionRegistry::wasting(const std::string& peer, std::chrono::steady_clock::time_point now) const {
  const auto found = records_.find(peer);
  if (found == records_.end()) return false;
  const Record& record = found->second->second;
  return record.balance > 0 && now - record.last < RECORDED_FOR;
}

// A till of the branch (an accepted caller or a till hello lately) ranks above every other address; below, one whose
// connections lately ended without giving the hub what only a till can give ranks below one that has not shown
// that yet.
ConnectionRegistry::Rank ConnectionRegistry::rank(const std::string& peer,
                                                  std::chrono::steady_clock::time_point now) const {
  if (known(peer, now)) return Rank::Till;
  return wasting(peer, now) ? Rank::Wasting : Rank::Giving;
}

// Only an accepted signed request counts for an address. Every other end of a connection the hub took up counts
// against it: an unsigned request, a handshake held or left at any stage, a connection left silent, whether it
// ended by itself, by a deadline or given up to make room. One whose deadline passed or whose place was given up
// while what its peer sent waited for the hub's threads counts neither way: its peer may have given up on a hub
// slow to take it up.
void ConnectionRegistry::judge(const Entry& entry) noexcept {
  if (entry.accepted)
    record(entry.peer, true);
  else if (!entry.unheard)
    record(entry.peer, false);
}

void ConnectionRegistry::record(const std::string& peer, bool gave) noexcept {
  const auto now = std::chrono::steady_clock::now();
  try {
    auto found = records_.find(peer);
    if (found == records_.end()) {
      // Kept to so many addresses per place: those that ended none within RECORDED_FOR go, and past the bound the
      // one that ended one longest ago.
      while (!recorded_.empty() && (now - recorded_.front().second.last >= RECORDED_FOR ||
                                    recorded_.size() >= RECORDS_PER_PLACE * total_)) {
        records_.erase(recorded_.front().first);
        recorded_.pop_front();
      }
      recorded_.emplace_back(peer, Record{});
      try {
        found = records_.emplace(recorded_.back().first, std::prev(recorded_.end())).first;
      } catch (...) {
        recorded_.pop_back();
        throw;
      }
    } else {
      recorded_.splice(recorded_.end(), recorded_, found->second);
      if (now - found->second->second.last >= RECORDED_FOR) found->second->second.balance = 0;
    }
    Record& record = found->second->second;
    record.balance = std::clamp(record.balance + (gave ? -1 : 1), -RECORD_BOUND, RECORD_BOUND);
    record.last = now;
  } catch (...) {
    // Memory ran out: the address's record stays as it was.
  }
}

void ConnectionRegistry::mark(std::uint64_t id, Step step) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  if (step == Step::Unheard) {
    entry.unheard = true;
    return;
  }
  entry.greeted = true;
  if (step == Step::Greeted) return;
  entry.handshaken = true;
  if (step == Step::HandshakenWithMore) entry.more = true;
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
    judge(entry);
    if (!entry.heir) {
      uncount(by_peer_, entry.peer);
      uncount(places_, entry.peer);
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
      uncount(places_, heir.peer);
      abandoned.start = std::move(start);
      abandoned.close = std::move(heir.close);
      return;
    }
    heir_id = next_id_++;
    place.key() = heir_id;
    entry.peer = std::move(heir.peer);
    entry.turn = Turn::Peer;
    entry.worked = entry.served = entry.greeted = false;
    entry.handshaken = entry.more = entry.accepted = entry.unheard = false;
    entry.close = std::move(heir.close);
    entry.hasten = std::move(heir.hasten);
    entry.heir.reset();
    entries_.insert(std::move(place));
  }
  start(ConnectionSlot(shared_from_this(), heir_id));
}

bool ConnectionRegistry::known(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  return known(peer, std::chrono::steady_clock::now());
}

bool ConnectionRegistry::wasting(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  return wasting(peer, std::chrono::steady_clock::now());
}

std::size_t ConnectionRegistry::open() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool ConnectionRegistry::full() const {
  std::lock_guard lock(mutex_);
  return entries_.size() >= total_;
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
