#pragma once
// One store read of the ticket states for the polls that ask for the same thing at once: after a
// publication every waiting till asks again with the same "since". A poll joins a read under way only
// when that read began after the last publication the poll has seen, so it reads what the publication
// announced; otherwise it starts a read of its own.
#include "hub/awaitable.hpp"
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "core/errors.hpp"
#include "hub/blocking.hpp"
#include "hub/shared_outcome.hpp"
#include "kitchen/hub_ticket_store.hpp"

namespace server {

using StatesRead = TaskResult<std::expected<TicketChanges, errors::PosError>>;

class SharedStatesReads {
 public:
  // `version` is the signal version the poll has seen; `read` the store step.
  template <class Read>
  boost::asio::awaitable<StatesRead> read(BlockingPool& pool, std::int64_t since, std::uint64_t version,
                                          std::uint64_t current_version, Read read) {
    if (auto running = join(since, version)) co_return co_await Running::wait(std::move(running));
    Reading mine(*this, start(since, current_version));
    StatesRead result = co_await pool.run(std::move(read));
    mine.finish(result);
    co_return result;
  }

 private:
  struct Running : SharedOutcome<StatesRead> {
    std::int64_t since = 0;
    std::uint64_t version = 0;  // the signal's when the read was handed to the pool
  };

  // A poll's own read, which others may join. Dropped unfinished (its step's answer dropped at a stop), it
  // still lets the joiners go: they hold the server's state, which holds the read, and would never be freed.
  class Reading {
   public:
    Reading(SharedStatesReads& reads, std::shared_ptr<Running> running) : reads_(reads), running_(std::move(running)) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() {
      if (running_) reads_.finish(running_, std::unexpected(TaskFailure{"the shared read was dropped"}));
    }
    void finish(const StatesRead& result) {
      reads_.finish(running_, result);
      running_.reset();
    }

   private:
    SharedStatesReads& reads_;
    std::shared_ptr<Running> running_;
  };

  std::shared_ptr<Running> join(std::int64_t since, std::uint64_t version);
  std::shared_ptr<Running> start(std::int64_t since, std::uint64_t version);
  void finish(const std::shared_ptr<Running>& running, const StatesRead& result);

  std::mutex mutex_;  // guards running_
  std::vector<std::shared_ptr<Running>> running_;
};

}  // namespace server
