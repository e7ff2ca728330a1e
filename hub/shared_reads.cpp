/*
 * Keeps the reads under way in one list under a mutex; a poll joins a matching entry or adds its
 * own, which finish takes out again.
 */
#include "hub/shared_reads.hpp"

#include <algorithm>
#include <utility>

namespace server {

std::shared_ptr<SharedStatesReads::Running> SharedStatesReads::join(std::int64_t since, std::uint64_t version) {
  std::lock_guard lock(mutex_);
  // A read at version 5 serves polls that saw 4 or 5, not 6.
  for (const auto& running : running_)
    if (running->since == since && running->version >= version) return running;
  return nullptr;
}

std::shared_ptr<SharedStatesReads::Running> SharedStatesReads::start(std::int64_t since, std::uint64_t version) {
  auto running = std::make_shared<Running>();
  running->since = since;
  running->version = version;
  std::lock_guard lock(mutex_);
  running_.push_back(running);
  return running;
}

void SharedStatesReads::finish(const std::shared_ptr<Running>& running, const StatesRead& result) {
  {
    std::lock_guard lock(mutex_);
    // Taken out first, so no new poll joins a finished read.
    std::erase(running_, running);
  }
  running->finish(result);
}

}  // namespace server
