#pragma once
// What the signed-request layer checks callers against, kept in memory between requests: the branch secret,
// this hub's branch and the branch's tills. A hook on the device's writer counts every change to the
// settings, the device record and the branch devices; after one, the facts are read again in one store step
// that every request finding them out of date waits for, so that a new secret, or a till enrolled, revoked or
// moved, counts from the next request on. Between changes a request costs no store step, however many come.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "hub/awaitable.hpp"
#include "hub/blocking.hpp"
#include "hub/shared_outcome.hpp"
#include "records/secure.hpp"

namespace server {

struct BranchFacts {
  std::uint64_t generation = 0;         // of the writer's changes, when read
  std::optional<secure::Bytes> secret;  // none: no branch secret yet
  std::string branch_uuid;              // this hub's
  std::unordered_set<std::string> tills;  // the branch's devices, not revoked

  bool knows(std::string_view device) const { return tills.contains(std::string(device)); }
};

using Facts = std::shared_ptr<const BranchFacts>;
using FactsRead = TaskResult<std::expected<Facts, errors::PosError>>;

// The writer's changes to the three tables, counted.
class TableWatch {
 public:
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  void bump() { generation_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

// The watch of an opened device, put on its writer at the first call and kept while the device lives. The
// writer's deletes from the three tables go row by row, so that the hook sees each; dropping or altering a
// table counts as a change of all three.
std::expected<std::shared_ptr<TableWatch>, errors::PosError> watch_tables(const std::shared_ptr<till::OpenTill>& device);

class CallerLookups : public std::enable_shared_from_this<CallerLookups> {
 public:
  // The facts kept for the opened device while no change has come since they were read; none when they must
  // be read again. No store step: the opened till's refusal comes as it is.
  std::expected<Facts, errors::PosError> kept(till::Till& till);

  // The kept facts, else those of the read under way, or of a new one, which all that find them out of date
  // at once wait for. A read joined that began before the change this request came after is not taken.
  boost::asio::awaitable<FactsRead> facts(BlockingPool& pool, std::shared_ptr<till::Till> till);

  // Blocking (a store step): the facts read in one read transaction with the writer held, so that no change is
  // half made, and kept; if the writer cannot be had, read through a reader and kept for no one.
  std::expected<Facts, errors::PosError> read(till::Till& till);

  // The facts kept last, out of date or not; none before the first read. No store step and no wait but the lock.
  Facts last();

 private:
  struct Kept {
    std::weak_ptr<till::OpenTill> device;
    std::shared_ptr<TableWatch> watch;
    Facts facts;
  };
  // The change count that made the kept facts out of date (0 when there are none); none while they are not.
  std::optional<std::uint64_t> out_of_date(const std::shared_ptr<till::OpenTill>& device);
  void keep(const std::shared_ptr<till::OpenTill>& device, const std::shared_ptr<TableWatch>& watch, Facts facts);

  std::mutex mutex_;  // guards kept_ and reading_
  std::optional<Kept> kept_;
  std::shared_ptr<SharedOutcome<FactsRead>> reading_;  // the read under way
};

}  // namespace server
