#pragma once
// The sync panel of the settings: what the till has not yet delivered, and a manager's push of a stuck
// mutation through again.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"
#include "till/sync_problems.hpp"

namespace maintenance {

// Field order is the order the reply writes them in; the maps are ordered by key.
struct SyncStatusView {
  bool enrolled = true;
  bool bootstrapped = false;
  bool online = false;
  std::optional<std::int64_t> last_successful_sync_at;
  std::optional<std::int64_t> last_push_at;
  std::optional<std::int64_t> last_pull_at;
  std::map<std::string, std::int64_t> outbox;           // status text to count, statuses with rows only
  std::map<std::string, std::int64_t> waiting_by_kind;  // pending, sending or held, by kind
  std::int64_t waiting_for_server_support = 0;          // deferred mutations
  std::map<std::string, std::int64_t> waiting_for_server_support_by_kind;
  std::optional<std::string> oldest_unsynced_kind;
  std::optional<std::int64_t> oldest_unsynced_age_ms;  // may be negative when created_at lies ahead
  std::vector<screen_ops::SyncProblem> recent_rejections;
  std::int64_t sales_at_stale_prices = 0;
  std::optional<std::int64_t> backing_off_until;
  std::optional<std::int64_t> change_cursor;
  std::optional<std::int64_t> server_latest_seq;
};

struct MutationResend {
  std::string replaced_mutation_uuid;
  std::string mutation_uuid;
  std::int64_t device_seq = 0;
  bool operator==(const MutationResend&) const = default;
};

// {"released": "same_mutation"} or {"released": "new_mutation", "mutation_uuid", "device_seq"}.
struct MutationRelease {
  struct SameMutation {
    static constexpr std::string_view tag = "same_mutation";
    bool operator==(const SameMutation&) const = default;
  };
  struct NewMutation {
    static constexpr std::string_view tag = "new_mutation";
    std::string mutation_uuid;
    std::int64_t device_seq = 0;
    bool operator==(const NewMutation&) const = default;
  };
  std::variant<SameMutation, NewMutation> released;
  bool operator==(const MutationRelease&) const = default;
};

// Read only. A till without a device_state row fails with the database error "not_found".
std::expected<SyncStatusView, errors::PosError> sync_status(till::Till& till);

// Both need a valid approval for "tenant.pos.devices.manage", which is used up only when the change commits.
std::expected<MutationResend, errors::PosError> resend_after_dependency(till::Till& till,
                                                                        std::string_view mutation_uuid,
                                                                        const auth::Approval& approval);
std::expected<MutationRelease, errors::PosError> release_mutation(till::Till& till, std::string_view mutation_uuid,
                                                                  const auth::Approval& approval);

}  // namespace maintenance
