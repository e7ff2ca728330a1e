#include "hub/holds.hpp"

#include <algorithm>

namespace server {

bool PeerHold::take(const std::string& peer, std::size_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard lock(mutex_);
  auto& held = held_[peer];
  if (bytes > per_peer_ - std::min(held, per_peer_)) {
    if (held == 0) held_.erase(peer);
    return false;
  }
  held += bytes;
  return true;
}

void PeerHold::give_back(const std::string& peer, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(peer);
  if (found == held_.end()) return;
  found->second -= std::min(found->second, bytes);
  if (found->second == 0) held_.erase(found);
}

std::size_t PeerHold::held_by(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(peer);
  return found == held_.end() ? 0 : found->second;
}

}  // namespace server
