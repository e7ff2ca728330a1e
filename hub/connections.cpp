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
  if (registry_) registry_->mark_known(id_);
}

void ConnectionSlot::greeted() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Greeted);
}

void ConnectionSlot::handshake_done(bool more) {
  if (registry_)
    registry_->mark(id_, more ? ConnectionRegistry::Step::HandshakenWithMore : ConnectionRegistry::Step::Handshaken);
}

void ConnectionSlot::handshake_expired() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Expired);
}

void ConnectionSlot::handshake_answered() {
  if (registry_) registry_->mark(id_, ConnectionRegistry::Step::Answered);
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

ConnectionRegistry::Room ConnectionRegistry::room_in_total(const std::string& peer) {
  // Each place counts for the address that holds it once what is under way has ended, a place given up for a
  // newcomer for the newcomer's (places_); and the newcomer's own address counts the place it asks for. An
  // address's share is the total divided among the addresses that hold places, so counted. An address ranks as a
  // till of the branch, its caller accepted lately by the signed-request layer, else by what its connections gave
  // lately.
  struct Holding {
    std::size_t places = 0;
    Rank rank = Rank::Giving;
  };
  const auto now = std::chrono::steady_clock::now();
  const std::size_t own = count_in(places_, peer) + 1;
  const std::size_t holders = places_.size() + (own == 1 ? 1 : 0);
  const auto holding = [&](const std::string& address) {
    return Holding{address == peer ? own : count_in(places_, address), rank(address, now)};
  };
  const Rank newcomer = rank(peer, now);
  const auto beyond_share = [&](std::size_t places) { return places * holders > total_; };

  // What a connection is doing, in the order its place is given: first a place already given up to another address's
  // newcomer that ranks below this one or whose address holds more, which is refused instead; then one waiting for its
  // peer once served (first one whose peer takes nothing of its answer), then one not yet served (first one past its
  // handshake, then one whose peer has sent nothing yet, last one whose handshake, or the request its peer sent with
  // the handshake's end, waits for the hub's threads), last one the hub works on, then one writing its answer.
  enum class Stage { GivenUp, Stalled, Served, Unserved, Silent, Handshaking, Working, Writing };
  struct Candidate {
    Entries::iterator at;
    Stage stage;
    std::size_t held;  // by its address
    bool beyond;       // its address holds more than its share
    Rank rank;         // of its address
    bool own;          // of the newcomer's address
    bool unserved() const { return stage >= Stage::Unserved && stage <= Stage::Handshaking; }
    bool busy() const { return stage >= Stage::Working; }
  };
  // What may give its place, and as what; none for a connection kept:
  // - of an address that ranks above the newcomer's, none;
  // - of one that ranks below it, any, whatever that address holds: a place given up already (its newcomer
  //   refused), one the hub works on or writes;
  // - of an address of the newcomer's rank: a place given up already to a newcomer of an address that would still
  //   hold as many as the newcomer's (that newcomer refused), else to its newcomer alone; of the newcomer's
  //   own address, one done with its requests, or else the newcomer is refused rather than cut one under way or
  //   not yet served; of another address, any if it holds more than its share, one the hub works on or writes
  //   only for a newcomer whose address holds no place yet or stays within its share.
  const bool busy_given = own == 1 || !beyond_share(own);
  const auto candidate = [&](Entries::iterator at) -> std::optional<Candidate> {
    const Entry& entry = at->second;
    if (entry.heir) {
      const Holding heir = holding(entry.heir->peer);
      if (heir.rank > newcomer || (heir.rank == newcomer && heir.places <= own)) return std::nullopt;
      return Candidate{at, Stage::GivenUp, heir.places, beyond_share(heir.places), heir.rank, false};
    }
    const Holding held = holding(entry.peer);
    Candidate c{at, Stage::Served, held.places, beyond_share(held.places), held.rank, entry.peer == peer};
    if (c.own) {
      if (!entry.served || (entry.turn != Turn::Idle && entry.turn != Turn::Stalled)) return std::nullopt;
    } else {
      switch (entry.turn) {
        case Turn::Stalled: c.stage = Stage::Stalled; break;
        case Turn::Hub: c.stage = Stage::Working; break;
        case Turn::Writing: c.stage = Stage::Writing; break;
        default:
          if (!entry.served)
            c.stage = entry.handshaken && !entry.more ? Stage::Unserved
                      : entry.greeted                 ? Stage::Handshaking
                                                      : Stage::Silent;
      }
    }
    if (c.rank > newcomer) return std::nullopt;
    if (c.rank < newcomer) return c;
    if (!c.beyond) return std::nullopt;
    // None that holds a place already takes another's to hold as many as it; between addresses that hold one
    // each (more of them than places), one that holds none takes one.
    if (!c.own && (own > c.held || (own == c.held && own > 1))) return std::nullopt;
    if (c.busy() && !busy_given) return std::nullopt;
    return c;
  };
  // Whether `a` gives its place before `b`, by the first of these rules that tells them apart.
  const auto gives_first = [](const Candidate& a, const Candidate& b) {
    const auto a_id = a.at->first, b_id = b.at->first;
    // Of the address that ranks lowest.
    if (a.rank != b.rank) return a.rank < b.rank;
    // One given up already, one waiting for its peer once served, one not yet served, one the hub works on or
    // writes.
    const auto group = [](const Candidate& c) {
      return c.stage == Stage::GivenUp ? 0 : c.unserved() ? 2 : c.busy() ? 3 : 1;
    };
    if (group(a) != group(b)) return group(a) < group(b);
    // Of an address beyond its share before one within it.
    if (a.beyond != b.beyond) return a.beyond;
    if (a.unserved()) {
      // Not yet served: first one waiting for its peer, past its handshake or silent, the oldest first, whatever
      // its address holds, so that a till opening a few connections at once does not lose them to each newcomer.
      if (a.stage != b.stage) return a.stage < b.stage;
      if (a.stage != Stage::Handshaking) return a_id < b_id;
      // Waiting for the hub's threads: of the address that holds the most, then the oldest, whose peer is the
      // likeliest to have given up on it.
      if (a.held != b.held) return a.held > b.held;
      return a_id < b_id;
    }
    // Served or busy: of the address that holds the most, among those that hold as many the newcomer's own, in
    // the order of what it is doing, then the oldest.
    if (a.held != b.held) return a.held > b.held;
    if (a.own != b.own) return a.own;
    if (a.stage != b.stage) return a.stage < b.stage;
    return a_id < b_id;
  };
  std::optional<Candidate> best;
  for (auto at = entries_.begin(); at != entries_.end(); ++at) {
    const auto c = candidate(at);
    if (c && (!best || gives_first(*c, *best))) best = c;
  }
  if (!best) return {entries_.end()};
  return {best->at, newcomer == Rank::Till || newcomer > best->rank};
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

void ConnectionRegistry::mark_known(std::uint64_t id) {
  std::vector<Hasten> hastened;  // called outside the lock
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    const std::string& peer = found->second.peer;
    const auto now = std::chrono::steady_clock::now();
    const bool was_known = known(peer, now);
    try {
      // Kept to as many addresses as there are places: those that have not called for longest go first.
      if (!known_.contains(peer) && known_.size() >= total_) {
        std::erase_if(known_, [&](const auto& at) { return now - at.second >= KNOWN_FOR; });
        if (known_.size() >= total_)
          known_.erase(std::min_element(known_.begin(), known_.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; }));
      }
      known_[peer] = now;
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
}

bool ConnectionRegistry::known(const std::string& peer, std::chrono::steady_clock::time_point now) const {
  const auto found = known_.find(peer);
  return found != known_.end() && now - found->second < KNOWN_FOR;
}

bool ConnectionRegistry::wasting(const std::string& peer, std::chrono::steady_clock::time_point now) const {
  const auto found = records_.find(peer);
  if (found == records_.end()) return false;
  const Record& record = found->second->second;
  return record.balance > 0 && now - record.last < RECORDED_FOR;
}

ConnectionRegistry::Rank ConnectionRegistry::rank(const std::string& peer,
                                                  std::chrono::steady_clock::time_point now) const {
  if (known(peer, now)) return Rank::Till;
  return wasting(peer, now) ? Rank::Wasting : Rank::Giving;
}

void ConnectionRegistry::record(const std::string& peer, bool asked) noexcept {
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
    record.balance = std::clamp(record.balance + (asked ? -1 : 1), -RECORD_BOUND, RECORD_BOUND);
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
  if (step == Step::Expired) {
    entry.expired = true;
    return;
  }
  entry.greeted = true;
  if (step == Step::Greeted) return;
  entry.answered = true;
  if (step != Step::Answered) entry.handshaken = true;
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
    if (!entry.heir) {
      if (entry.worked || entry.answered || entry.expired) record(entry.peer, entry.worked);
      uncount(by_peer_, entry.peer);
      uncount(places_, entry.peer);
      return;
    }
    // Given up after the hub had done its part of the handshake, its peer sending nothing more, or after the hub
    // answered what its peer sent, with no request in it: its peer had the hub's work as if it had closed by
    // itself.
    if (!entry.worked && (entry.served || (entry.answered && !entry.more))) record(entry.peer, false);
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
    entry.worked = entry.served = entry.greeted = entry.answered = false;
    entry.handshaken = entry.expired = entry.more = false;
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
