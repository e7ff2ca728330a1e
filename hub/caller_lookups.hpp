#pragma once
// What the signed-request layer reads from the store for each request, kept between requests: the newer
// branch secret of the settings, this hub's branch and the callers' branch records. A hook on the device's
// writer counts every change to the settings, the device record and the branch devices; any change makes
// the next request read them again, so a new secret, a revoked till or a till moved to another branch
// counts from the next request on. The secrets record is still read for every request.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/branch_devices.hpp"
#include "records/secure.hpp"

namespace server {

struct CallerFacts {
  std::optional<secure::Bytes> secret;  // none: no branch secret yet
  std::string branch_uuid;              // this hub's
  std::optional<BranchDevice> caller;   // none: the branch does not know the device
};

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

class CallerLookups {
 public:
  // Blocking (a store step). Read in one read transaction on a miss, with the writer held so that no
  // change is under way; if the writer cannot be had, read through a reader and kept for no one.
  std::expected<CallerFacts, errors::PosError> look_up(till::Till& till, const std::string& device_uuid);

 private:
  struct Read {
    std::optional<secure::Bytes> candidate;
    std::string branch_uuid;
    std::optional<BranchDevice> caller;
  };
  struct Kept {
    std::weak_ptr<till::OpenTill> device;
    std::shared_ptr<TableWatch> watch;
    std::uint64_t generation = 0;
    std::optional<secure::Bytes> candidate;
    std::string branch_uuid;
    std::unordered_map<std::string, BranchDevice> callers;
    std::unordered_set<std::string> strangers;  // devices the branch does not know, a bounded few
  };

  std::optional<Read> remembered(const std::shared_ptr<till::OpenTill>& device, const std::string& device_uuid);
  std::expected<Read, errors::PosError> read_and_keep(const std::shared_ptr<till::OpenTill>& device,
                                                      const std::string& device_uuid);
  void keep(const std::shared_ptr<till::OpenTill>& device, const std::shared_ptr<TableWatch>& watch,
            std::uint64_t generation, const Read& read, const std::string& device_uuid);

  std::mutex mutex_;  // guards kept_
  std::optional<Kept> kept_;
};

}  // namespace server
