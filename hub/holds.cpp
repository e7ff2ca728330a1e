/*
 * Prices memory as the allocator charges for it, keeps count of what peers hold, and decides when
 * freed memory is worth returning to the system. A taking can be refused and a keeping cannot, but
 * both, like giving back, go through one counting step under the mutex, so that the per-peer,
 * total and beyond-floor sums move together.
 */
#include "hub/holds.hpp"

#include <malloc.h>

#include <algorithm>
#include <string>
#include <utility>

namespace server {

namespace {

// Given back (or ended) since the last trim, worth a walk of the heap.
constexpr std::size_t TRIM_BYTES = std::size_t{8} << 20;
constexpr std::size_t TRIM_CONNECTIONS = 64;

}  // namespace

// The extra byte is the terminating null: a capacity of 15 costs nothing, 16 costs a block for 17
// bytes, which is 32.
std::size_t text_cost(std::size_t bytes) {
  constexpr std::size_t INSIDE = 15;
  return bytes <= INSIDE ? 0 : block_cost(bytes + 1);
}

std::size_t listed_size(std::size_t name, std::size_t value) {
  constexpr std::size_t RFC_9113 = 32;
  return name + value + RFC_9113;
}

// Adds the header and rounds up to the step: 24 bytes take 32, 25 take 48.
std::size_t block_cost(std::size_t bytes) {
  constexpr std::size_t HEADER = 8;
  constexpr std::size_t STEP = 16;
  constexpr std::size_t LEAST = 32;
  return std::max(LEAST, (bytes + HEADER + STEP - 1) / STEP * STEP);
}

std::size_t field_cost(std::size_t name, std::size_t value) {
  const std::size_t held = 2 * sizeof(std::pair<std::string, std::string>) + text_cost(name) + text_cost(value);
  return std::max(held, listed_size(name, value));
}

void PeerHold::count(const std::string& peer, std::size_t before, std::size_t after) {
  // Subtracts the old part before adding the new; the old part is already within the sum, so the
  // unsigned value cannot wrap.
  beyond_ = beyond_ - beyond_floor(before) + beyond_floor(after);
  all_ = all_ - before + after;
  if (after == 0)
    held_.erase(peer);
  else
    held_[peer] = after;
  peak_ = std::max(peak_, all_);
}

bool PeerHold::take(const std::string& peer, std::size_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(peer);
  const std::size_t held = found == held_.end() ? 0 : found->second;
  // Keeping ignores the bounds, so a peer may already be past its own; the clamp then leaves room
  // 0 instead of a wrapped, huge one.
  if (bytes > per_peer_ - std::min(held, per_peer_)) return false;
  // Within its floor an address is admitted whatever the others hold.
  const std::size_t more = beyond_floor(held + bytes) - beyond_floor(held);
  // With a total of 1000 and 5 peers the floor is 100 and the shared part 500. A peer holding 80
  // that asks for 50 goes 30 beyond its floor: the 50 must fit the total and the 30 the shared
  // part.
  if (more > 0 && (bytes > total_ - std::min(all_, total_) || more > shared_ - std::min(beyond_, shared_)))
    return false;
  count(peer, held, held + bytes);
  return true;
}

void PeerHold::keep(const std::string& peer, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(peer);
  const std::size_t held = found == held_.end() ? 0 : found->second;
  count(peer, held, held + bytes);
}

void PeerHold::give_back(const std::string& peer, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(peer);
  if (found == held_.end()) return;
  const std::size_t held = found->second;
  count(peer, held, held - std::min(held, bytes));
}

std::size_t PeerHold::held_by(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(peer);
  return found == held_.end() ? 0 : found->second;
}

std::size_t PeerHold::held() const {
  std::lock_guard lock(mutex_);
  return all_;
}

std::size_t PeerHold::peak_since_last() const {
  std::lock_guard lock(mutex_);
  return std::exchange(peak_, all_);
}

std::size_t PeerHold::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

bool FreedMemory::worth_trimming() {
  const std::size_t held = holds_->held();
  const std::size_t peak = holds_->peak();
  const std::size_t ended = ended_.load(std::memory_order_relaxed);
  if (peak - std::min(peak, held) < TRIM_BYTES && ended < TRIM_CONNECTIONS) return false;
  holds_->peak_since_last();
  // Subtracts only the endings seen above, so that connections ending meanwhile count towards the
  // next trim.
  ended_.fetch_sub(ended, std::memory_order_relaxed);
  return true;
}

void FreedMemory::trim() { ::malloc_trim(0); }

void FreedMemory::few_arenas() { ::mallopt(M_ARENA_MAX, 2); }

}  // namespace server
