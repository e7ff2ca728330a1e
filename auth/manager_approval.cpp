/*
 * Checks a typed PIN against the staff who hold a permission and turns a match into an approval
 * kept in the till's shared approvals map. One PIN check serves every path; what varies is the
 * connection it reads from and the attempts object that judges and keeps the tries. An undamaged
 * store is checked inside a write transaction that records attempts, while a damaged one is read
 * only, with attempts counted in memory under a mutex. Approving a restore can fall back to the
 * staff of a backup. Unlocking a member checks the approval first, writes everything in one
 * transaction and consumes the approval last.
 */
#include "auth/manager_approval.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/attempts.hpp"
#include "auth/lockout.hpp"
#include "auth/pin.hpp"
#include "auth/quick_sign_in.hpp"
#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "db/backup.hpp"
#include "db/device_state.hpp"
#include "db/sign_in_lookups.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace auth_ops {

namespace {

using errors::from_db;

// How the PIN check reads and keeps the attempts of a manager-approval key.
class ApprovalAttempts {
 public:
  virtual ~ApprovalAttempts() = default;
  // The check asks for the state of each holder's key before it tries the PIN, and adds attempts
  // only afterwards, so a try is judged by what came before it.
  virtual std::expected<LockoutState, errors::PosError> state(db::Connection& conn, const std::string& key,
                                                              std::int64_t now_ms) = 0;
  virtual std::expected<void, errors::PosError> add(db::Connection& conn, const std::string& key,
                                                    std::string_view staff_uuid, std::string_view action,
                                                    bool matched, std::int64_t now_ms) = 0;
};

// The stored rows; with `record`, each attempt becomes a row with its audit entries.
class StoredApprovalAttempts final : public ApprovalAttempts {
 public:
  explicit StoredApprovalAttempts(bool record) : record_(record) {}
  std::expected<LockoutState, errors::PosError> state(db::Connection& conn, const std::string& key,
                                                      std::int64_t now_ms) override {
    return lockout_state(conn, key, now_ms);
  }
  std::expected<void, errors::PosError> add(db::Connection& conn, const std::string& key,
                                            std::string_view staff_uuid, std::string_view action, bool matched,
                                            std::int64_t now_ms) override {
    // Without recording, the stored locks still apply but the try leaves no row and no audit
    // entry, so the same check can run on a connection that must not write.
    if (!record_) return {};
    VORLEK_TRY_VOID(record_attempt(conn, key, staff_uuid, action, matched, now_ms));
    return {};
  }

 private:
  bool record_;
};

// The attempts a damaged database cannot take, kept in memory per opened device and judged after its
// stored rows by the same rule, so that guessing stays limited while nothing can be written.
struct UnrecordedApprovalAttempts {
  std::mutex mutex;  // guards by_key; held for a whole PIN check so parallel guesses are counted in turn
  std::unordered_map<std::string, std::vector<PinAttempt>> by_key;
};

// The same number of rows as lockout_state reads, so a key is judged on equally many attempts
// whether or not the database can be written.
constexpr std::size_t kApprovalAttemptsJudged = 200;

// Finds or creates the one attempt store shared by all checks on the same opened device. The weak
// key does not keep the device alive, and comparing by owner keeps the map's order valid after a
// device has expired. The returned shared pointer lets the caller go on using the store after the
// registry lock is released.
std::shared_ptr<UnrecordedApprovalAttempts> unrecorded_attempts_of(const std::shared_ptr<till::OpenTill>& device) {
  static std::mutex registry_mutex;  // guards registry
  static std::map<std::weak_ptr<till::OpenTill>, std::shared_ptr<UnrecordedApprovalAttempts>,
                  std::owner_less<std::weak_ptr<till::OpenTill>>>
      registry;
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.first.expired(); });
  auto& slot = registry[device];
  if (!slot) slot = std::make_shared<UnrecordedApprovalAttempts>();
  return slot;
}

// Holds only a reference and does no locking itself: the caller must keep the store alive and hold
// its mutex from the first state call to the last add.
class MemoryApprovalAttempts final : public ApprovalAttempts {
 public:
  explicit MemoryApprovalAttempts(UnrecordedApprovalAttempts& memory) : memory_(memory) {}
  std::expected<LockoutState, errors::PosError> state(db::Connection& conn, const std::string& key,
                                                      std::int64_t now_ms) override {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    VORLEK_TRY_AS(auto attempts, repo::people::recent_pin_attempts(conn, key, kApprovalAttemptsJudged), from_db);
    // The kept attempts go after the stored rows because evaluate needs the oldest first. Looking
    // up with find avoids creating an empty entry for each key that is merely read.
    if (const auto kept = memory_.by_key.find(key); kept != memory_.by_key.end())
      attempts.insert(attempts.end(), kept->second.begin(), kept->second.end());
    // Drops the oldest when both sources together exceed the limit: 200 stored rows and 3 kept
    // attempts make 203, so the first 3 are skipped.
    const std::size_t skip = attempts.size() > kApprovalAttemptsJudged ? attempts.size() - kApprovalAttemptsJudged : 0;
    return lockout::evaluate(settings.lockout, std::span<const PinAttempt>(attempts).subspan(skip), now_ms);
  }
  std::expected<void, errors::PosError> add(db::Connection&, const std::string& key, std::string_view,
                                            std::string_view, bool matched, std::int64_t now_ms) override {
    auto& attempts = memory_.by_key[key];
    // A success is kept as well, since it is what ends the run of failures for this key. Neither a
    // row nor an audit entry is written here.
    attempts.push_back(PinAttempt{.attempted_at = now_ms, .succeeded = matched});
    // Each call adds one attempt, so removing one from the front is enough to hold the list at
    // 200.
    if (attempts.size() > kApprovalAttemptsJudged) attempts.erase(attempts.begin());
    return {};
  }

 private:
  UnrecordedApprovalAttempts& memory_;
};

bool holds_permission_text(const StaffMember& member, Permission permission) {
  return member.permissions.contains(std::string(permission_text(permission)));
}

// Puts the candidates whose stored lookup value matches the PIN first, keeping name order in both groups.
std::expected<void, errors::PosError> put_lookup_hits_first(db::Connection& conn, std::string_view pin,
                                                            std::vector<StaffMember>& candidates) {
  auto settings = quick_sign_in_settings(conn);
  if (!settings) {
    // With quick sign-in off there is no lookup key to use, so the name order stands and the check
    // goes on. Other failures to read the settings end it.
    if (settings.error().is<errors::kinds::QuickSignInOff>()) return {};
    return std::unexpected(std::move(settings.error()));
  }
  const auto digest = auth::pin_lookup_digest(settings->pin_lookup_key, pin);
  // Without a digest the order is simply left as it was; the hash check still decides.
  if (!digest) return {};
  VORLEK_TRY_AS(const auto hits, repo::restaurant::staff_by_pin_lookup(conn, *digest), from_db);
  std::stable_partition(candidates.begin(), candidates.end(), [&](const StaffMember& member) {
    return std::find(hits.begin(), hits.end(), member.uuid) != hits.end();
  });
  return {};
}

// Sorts the permission's holders by lock state, tries the PIN on the open ones only, and records
// the result through the attempts object. Locked holders are left out before any hash is checked,
// so even their right PIN does not match while the lock lasts.
std::expected<ManagerPinOutcome, errors::PosError> check_pin_of_holders(const ManagerPinRequest& request,
                                                                        db::Connection& conn,
                                                                        ApprovalAttempts& attempts) {
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(conn), from_db);
  VORLEK_TRY_AS(auto staff, repo::people::active_staff(conn, device.branch_uuid), from_db);

  std::vector<StaffMember> candidates;
  std::optional<std::int64_t> earliest_until;
  bool until_manager = false;
  for (auto& member : staff) {
    if (!holds_permission_text(member, request.permission)) continue;
    VORLEK_TRY(const LockoutState state,
               attempts.state(conn, auth::manager_approval_key(member.uuid), request.now_ms));
    if (std::holds_alternative<lockout::Open>(state.state)) {
      // Moving the member out is fine because the staff list is not read again after this loop.
      candidates.push_back(std::move(member));
    } else if (const auto* timed = std::get_if<lockout::LockedUntil>(&state.state)) {
      // Keeps the soonest end among the timed locks: with locks until 5000 and 3000 the answer is
      // 3000, the first moment at which a holder may try again.
      earliest_until = std::min(earliest_until.value_or(timed->until_ms), timed->until_ms);
    } else {
      until_manager = true;
    }
  }
  // Locks are reported only when no holder is open. A timed lock is named before one that waits
  // for a manager, because it ends by itself. With no locks either, nobody holds the permission
  // and the answer is a refusal.
  if (candidates.empty()) {
    if (earliest_until) return std::unexpected(errors::PosError(errors::kinds::PinLocked{*earliest_until}));
    if (until_manager) return std::unexpected(errors::PosError(errors::kinds::PinLockedUntilManager{}));
    return ApprovalRefusal{request.permission};
  }

  VORLEK_TRY_VOID(put_lookup_hits_first(conn, request.pin, candidates));
  // Unreadable hashes, other algorithms and a PIN of the wrong form all match nobody.
  const auto matches = [&](const StaffMember& member) {
    if (!member.pin_hash) return false;
    const auto verified = auth::verify_pin(request.pin, *member.pin_hash);
    return verified.has_value() && *verified;
  };
  const auto manager = std::find_if(candidates.begin(), candidates.end(), matches);
  if (manager != candidates.end()) {
    // Only the matching manager gets a success, which clears that key's earlier failures; the
    // other candidates' counts stay as they were.
    VORLEK_TRY_VOID(attempts.add(conn, auth::manager_approval_key(manager->uuid), manager->uuid,
                                 "manager_pin_succeeded", true, request.now_ms));
    return std::move(*manager);
  }
  // Nobody can tell whose PIN was meant, so a wrong one counts against every open holder: with
  // three open holders, one wrong PIN adds three failures, one under each key. Holders who are
  // already locked get none.
  for (const auto& member : candidates) {
    VORLEK_TRY_VOID(attempts.add(conn, auth::manager_approval_key(member.uuid), member.uuid, "manager_pin_failed",
                                 false, request.now_ms));
  }
  // The refusal is returned as a value, not an error, so that the surrounding write transaction
  // keeps the failures just added.
  return ApprovalRefusal{request.permission};
}

// The check on a reader of a damaged store, its failure judged once the reader is let go.
std::expected<ManagerPinOutcome, errors::PosError> pin_of_holders_on_reader(till::OpenTill& device,
                                                                            const ManagerPinRequest& request,
                                                                            ApprovalAttempts& attempts) {
  // The lambda gives the reader a scope of its own, so it is released before the failure is passed
  // to judged below.
  auto outcome = [&]() -> std::expected<ManagerPinOutcome, errors::PosError> {
    VORLEK_TRY(auto reader, device.db.reader());
    return check_pin_of_holders(request, reader.connection(), attempts);
  }();
  if (!outcome) return std::unexpected(device.db.judged(std::move(outcome.error())));
  return outcome;
}

// A check that could not read the staff from the store, as opposed to one that judged the PIN or the locks.
bool store_unreadable(const errors::PosError& failure) {
  // The PIN lock errors are deliberately absent: a lock found on the live store must stand and
  // must not lead to a second try against the backup.
  return failure.is<errors::kinds::Database>() || failure.is<errors::kinds::DatabaseDamaged>() ||
         failure.is<errors::kinds::Io>();
}

// The check against the staff of the backup a restore would put in place now: the newest that opens with the
// device's key and passes its integrity check. no_good_backup when there is none, as the restore would answer.
std::expected<ManagerPinOutcome, errors::PosError> pin_of_holders_in_backup(till::OpenTill& device,
                                                                            const ManagerPinRequest& request,
                                                                            ApprovalAttempts& attempts) {
  // The lock policy, the staff and the stored attempts all come from the backup here. The attempts
  // kept in memory are still added to them, so guesses made against the live store or an earlier
  // backup check go on counting.
  const db::DatabaseKey key = device.db.key();
  VORLEK_TRY_AS(const backup::BackupFile chosen, backup::verify_backup(device.device_dir / "backups", key), from_db);
  VORLEK_TRY_AS(auto conn, db::open_connection(chosen.path, key, db::Access::copy), from_db);
  return check_pin_of_holders(request, conn, attempts);
}

}  // namespace

std::expected<ManagerPinOutcome, errors::PosError> check_manager_pin(const ManagerPinRequest& request,
                                                                     db::Connection& conn, bool record) {
  StoredApprovalAttempts attempts(record);
  return check_pin_of_holders(request, conn, attempts);
}

std::expected<auth::Approval, errors::PosError> verify_manager(till::Till& till, std::string_view pin,
                                                               Permission permission) {
  // The clock is read once, so the lock check, the recorded attempts and the approval all carry
  // the same time.
  return verify_manager_at(till, pin, permission, time_util::now_ms());
}

std::expected<auth::Approval, errors::PosError> verify_manager_at(till::Till& till, std::string_view pin,
                                                                  Permission permission, std::int64_t now_ms) {
  VORLEK_TRY(const auto device, till.opened_even_damaged());
  const ManagerPinRequest request{.permission = permission, .now_ms = now_ms, .pin = pin};
  const bool for_restore = permission == Permission::PosDevicesManage;
  // A device on standby can approve nothing but the permission a restore needs, so other requests
  // end here, before any PIN is tried.
  if (device->on_standby && !for_restore) return std::unexpected(errors::PosError{errors::kinds::DatabaseDamaged{}});

  // A default outcome counts as a success holding an empty StaffMember, so every path below must
  // assign it. The check above sees to that: a damaged device on standby gets this far only for a
  // restore, which takes the backup path.
  std::expected<ManagerPinOutcome, errors::PosError> outcome;
  bool restore_only = false;
  if (!device->damage) {
    // A refusal commits: the failed attempts stay.
    outcome = device->db.write([&](db::Connection& conn) { return check_manager_pin(request, conn, true); });
  } else {
    const auto memory = unrecorded_attempts_of(device);
    // Held across both the reader check and the backup check, so parallel calls cannot all pass
    // the lock test before their failures are counted. The shared pointer is declared first and so
    // outlives this lock.
    std::lock_guard counting(memory->mutex);
    MemoryApprovalAttempts attempts(*memory);
    // Off standby the damaged store is still asked first, and its answer stands unless it could
    // not be read.
    if (!device->on_standby) outcome = pin_of_holders_on_reader(*device, request, attempts);
    // A store that holds no staff it can read can still be restored: its restore is approved by the staff of the
    // backup it would put in place, for that restore alone.
    if (for_restore && (device->on_standby || (!outcome && store_unreadable(outcome.error())))) {
      outcome = pin_of_holders_in_backup(*device, request, attempts);
      // Set before the outcome is known, which does no harm: it is used only if the PIN matched
      // and an approval is stored.
      restore_only = true;
    }
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // The refusal becomes an error only here, after the write has committed its failed attempts.
  if (const auto* refused = std::get_if<ApprovalRefusal>(&*outcome))
    return std::unexpected(errors::PosError(errors::kinds::ApprovalRefused{refused->permission}));
  const StaffMember& manager = std::get<StaffMember>(*outcome);

  VORLEK_TRY(std::string approval_uuid, random_key());
  auth::Approval approval{.approval_uuid = std::move(approval_uuid),
                          .manager_staff_uuid = manager.uuid,
                          .manager_name = manager.name,
                          .approved_at = now_ms,
                          .permission = permission};
  {
    // The inner scope holds the approvals lock just for the insert. If the lock cannot be had, no
    // approval is returned, so a caller does not receive one that the till has no entry for.
    auto approvals = till.approvals.mutex.lock();
    if (!approvals) return std::unexpected(till::lock_poisoned_error());
    // The till keeps its own copy together with the restore-only mark. That mark is not part of
    // the approval handed back, so the caller cannot see or change it.
    till.approvals.value.insert_or_assign(approval.approval_uuid, till::OpenApproval{approval, now_ms, restore_only});
  }
  return approval;
}

std::expected<void, errors::PosError> unlock_staff(till::Till& till, std::string_view staff_uuid,
                                                   const auth::Approval& approval) {
  // Unlike the PIN check, this needs a store that is ready, because the unlock has to be written.
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY_VOID(check_approval(till, approval, Permission::StaffPinsManage));
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // The use of the approval is recorded in the same transaction as the unlock, so neither is
    // stored without the other.
    VORLEK_TRY_VOID(record_approval_use(conn, approval, staff_uuid));
    const std::string& manager = approval.manager_staff_uuid;
    VORLEK_TRY_VOID_AS(repo::people::record_pin_unlock(conn, staff_uuid, time_util::now_ms(), manager), from_db);
    // Success rows end the locks: of sign-in by name, and of the member's own approvals, which no other
    // success could clear once that lock waits for a manager.
    const std::int64_t unlocked_at = time_util::now_ms();
    // evaluate counts only failures after the newest success, so after 40 failures this one row
    // brings the count to 0 and the key is open. The till-wide key of PIN-only sign-in is not
    // touched.
    VORLEK_TRY_VOID_AS(repo::people::record_pin_attempt(conn, staff_uuid, unlocked_at, true), from_db);
    VORLEK_TRY_VOID_AS(
        repo::people::record_pin_attempt(conn, auth::manager_approval_key(staff_uuid), unlocked_at, true), from_db);
    // The same detail goes into both audit records below, so they name the same manager. If either
    // fails, the whole unlock fails with it.
    const nlohmann::json detail = {{"unlocked_by", manager}};
    const auto entry =
        db::AuditEntry::make("pin_unlocked", std::string(staff_uuid), manager, std::nullopt, detail);
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), from_db);
    VORLEK_TRY_VOID(selling::write_audit(conn, manager, "pin_unlocked", staff_uuid, detail));
    return {};
  }));
  // Consumed only after the write has succeeded: a failed unlock returns earlier and does not use
  // up the approval here.
  const auth::Approval used[] = {approval};
  consume_approval(till, used);
  return {};
}

}  // namespace auth_ops
