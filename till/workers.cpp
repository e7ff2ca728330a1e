/*
 * Runs the background threads of the till: the sync loop, the kitchen loop and short-lived threads
 * that send kitchen tickets. The loops check the stop flag before each pass and hand it to their
 * wait. Send threads are kept in till.kitchen_sends with a done flag, and each new send first
 * clears out the finished ones. The thread bodies hold a shared pointer to the Till, so it lives
 * at least as long as they run.
 */
#include "till/workers.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "core/error_kinds.hpp"
#include "core/error_kinds_restaurant.hpp"
#include "records/time_util.hpp"

namespace workers {

namespace {

// Failures that only say the kitchen has nothing to work with yet.
bool quiet_kitchen_failure(till::Till& till, const errors::PosError& error) {
  // A till whose reopening failed makes any error quiet, whatever its kind.
  return error.is<errors::kinds::NotEnrolled>() || error.is<errors::kinds::DatabaseDamaged>() ||
         error.is<errors::kinds::MigrationPending>() || error.is<errors::kinds::HubNotSet>() || till.reopen_failed();
}

// Callers must have checked till.later_ops, which is used here without a test.
void deliver(till::Till& till, const std::string& ticket_uuid, std::chrono::milliseconds limit) {
  auto delivered = till.later_ops->deliver_ticket(till, ticket_uuid, limit);
  if (!delivered) SPDLOG_INFO("kitchen screen error={} ticket={}", delivered.error().message(), ticket_uuid);
}

bool start_send(till::Till& till, std::function<void(std::shared_ptr<till::Till>)> body) {
  if (!till.later_ops) return false;
  // Gives an owner only for a Till held by a shared_ptr; for any other, no thread is started.
  std::shared_ptr<till::Till> owner = till.weak_from_this().lock();
  if (!owner) return false;
  auto lock = till.kitchen_sends.mutex.lock();
  if (!lock) return false;
  // Checked under the lock: shutdown takes the list after setting the flag, so no thread is left unjoined.
  if (till.stopping.load()) return false;
  auto& sends = till.kitchen_sends.value;
  // Joining here hardly waits, because done is set as the thread's last step. Running sends stay
  // in the list, so starting a new one does not wait for them to deliver.
  std::erase_if(sends, [](till::SendThread& send) {
    if (!send.done->load()) return false;
    send.thread.join();
    return true;
  });
  // The flag is shared by the thread and the list entry, so either may let go of it first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_named(KITCHEN_SEND_THREAD, [owner = std::move(owner), done, body = std::move(body)]() mutable {
    body(std::move(owner));
    done->store(true);
  });
  // The lock is still held, so the entry is added below before shutdown can take the list.
  if (!thread) return false;
  sends.push_back(till::SendThread{std::move(*thread), std::move(done)});
  return true;
}

}  // namespace

std::optional<std::thread> start_named(const char* name, std::function<void()> body) {
  try {
    // Only the name's pointer is captured, so the name must outlive the start of the thread; the
    // string constants in the header do. The naming result is ignored: a name that is too long
    // leaves the thread running without it.
    return std::thread([name, body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), name);
      body();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// The end of the fast period is exclusive: with fast_sync_until at 12000, a cycle ending at 11999
// waits 5 s by default and one ending at 12000 waits 60 s.
std::chrono::milliseconds sync_wait(std::int64_t now_ms, std::int64_t fast_sync_until, const SyncWaits& waits) {
  return now_ms < fast_sync_until ? waits.fast : waits.slow;
}

void sync_loop(std::shared_ptr<till::Till> till, SyncCycle cycle, SyncWaits waits) {
  while (!till->stopping.load()) {
    cycle(*till);
    // Both values are read after the cycle, so a fast period set during the cycle already shortens
    // this wait.
    const auto wait = sync_wait(time_util::now_ms(), till->fast_sync_until.load(), waits);
    till->sync_wake.wait_timeout(wait, till->stopping);
  }
}

void kitchen_loop(std::shared_ptr<till::Till> till) {
  if (!till->later_ops) return;
  while (!till->stopping.load()) {
    auto pass = till->later_ops->kitchen_worker_pass(*till);
    // More work skips the wait but not the stop check, so a long queue does not hold up shutdown.
    // A failed pass does wait, which keeps a lasting error from spinning the loop.
    if (pass && *pass) continue;
    if (!pass && !quiet_kitchen_failure(*till, pass.error()))
      SPDLOG_INFO("kitchen screen error={}", pass.error().message());
    till->kitchen_wake.wait_timeout(KITCHEN_INTERVAL, till->stopping);
  }
}

void kitchen_send_body(std::shared_ptr<till::Till> till, std::string ticket_uuid, std::chrono::milliseconds limit) {
  if (!till->later_ops) return;
  deliver(*till, ticket_uuid, limit);
}

void kitchen_send_batch_body(std::shared_ptr<till::Till> till, std::vector<std::string> ticket_uuids) {
  if (!till->later_ops) return;
  for (const auto& ticket_uuid : ticket_uuids) {
    // Checked between tickets only: a delivery under way runs to its end or its limit, so stopping
    // waits for one ticket at most.
    if (till->stopping.load()) return;
    deliver(*till, ticket_uuid, KITCHEN_SEND_LIMIT);
  }
}

// True means the thread was started, not that the ticket arrived; a failed delivery shows only in
// the log.
bool start_kitchen_send(till::Till& till, std::string ticket_uuid, std::chrono::milliseconds limit) {
  return start_send(till, [ticket_uuid = std::move(ticket_uuid), limit](std::shared_ptr<till::Till> owner) mutable {
    kitchen_send_body(std::move(owner), std::move(ticket_uuid), limit);
  });
}

bool start_kitchen_send_batch(till::Till& till, std::vector<std::string> ticket_uuids) {
  return start_send(till, [ticket_uuids = std::move(ticket_uuids)](std::shared_ptr<till::Till> owner) mutable {
    kitchen_send_batch_body(std::move(owner), std::move(ticket_uuids));
  });
}

}  // namespace workers
