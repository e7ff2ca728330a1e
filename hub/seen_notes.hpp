#pragma once
// The tills the layer lets through, noted as seen in batches: after a publication every waiting till asks
// again at once, and one write transaction for the burst keeps the store's writer free for the tickets.
// The device list writes what is queued before it reads.
#include <memory>
#include <mutex>
#include <vector>

#include "core/till_gate.hpp"
#include "hub_link/link_store.hpp"

namespace server {

class SeenNotes {
 public:
  explicit SeenNotes(std::shared_ptr<till::Till> till) : till_(std::move(till)) {}
  // Writes what is still queued.
  ~SeenNotes();
  SeenNotes(const SeenNotes&) = delete;
  SeenNotes& operator=(const SeenNotes&) = delete;

  // Queues the call; true when no write of the queue is due yet, so the caller is to arrange one.
  bool add(hub_link::SeenCall call);
  // Blocking: writes the queued calls in their order in one transaction, after any write of earlier
  // calls has ended. What the write does is no part of any answer.
  void flush();

 private:
  const std::shared_ptr<till::Till> till_;
  std::mutex queue_mutex_;  // guards queued_ and due_
  std::vector<hub_link::SeenCall> queued_;
  bool due_ = false;
  std::mutex write_mutex_;  // held while a batch is written, so that batches land in order
};

}  // namespace server
