/*
 * Gathers calls under a brief lock and writes them as a swapped-out batch, so adding never waits
 * for the store.
 */
#include "hub/seen_notes.hpp"

#include <utility>

namespace server {

SeenNotes::~SeenNotes() { flush(); }

bool SeenNotes::add(hub_link::SeenCall call) {
  std::lock_guard lock(queue_mutex_);
  queued_.push_back(std::move(call));
  return !std::exchange(due_, true);
}

void SeenNotes::flush() {
  std::lock_guard writing(write_mutex_);
  std::vector<hub_link::SeenCall> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queued_);
    // Reset together with the swap: a call added during the write below returns true and gets its
    // own flush.
    due_ = false;
  }
  if (!batch.empty()) (void)hub_link::note_seen_all(*till_, batch);
}

}  // namespace server
