/*
 * Checks a manager's approval and sees that it is used once. The open approvals in the till,
 * guarded by their mutex, are the first barrier; the used mark in the database is the second.
 * Callers check first, record the use inside their write transaction, and consume the approval
 * after the commit.
 */
#include "core/approvals.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "db/audit.hpp"
#include "db/staff.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace auth_ops {

namespace {

using errors::from_db;

enum class ApprovalUse { any, restore };

// The uuid finds the stored approval, then the fields sent are compared with it, so a changed
// name, time or permission is refused. Age counts from the stored `issued_at`, not from what the
// caller sent: issued at 1,000,000, it passes up to 1,300,000 and fails at 1,300,001. An unknown,
// altered, expired or restore-only approval gives the same error.
std::expected<void, errors::PosError> check_approval_of_use(till::Till& till, const auth::Approval& approval,
                                                            Permission permission, std::int64_t now_ms,
                                                            ApprovalUse use) {
  bool valid = false;
  {
    auto guard = till.approvals.mutex.lock();
    if (!guard) return std::unexpected(till::lock_poisoned_error());
    const auto& open = till.approvals.value;
    if (const auto found = open.find(approval.approval_uuid); found != open.end()) {
      const auth::Approval& stored = found->second.approval;
      valid = stored.approval_uuid == approval.approval_uuid &&
              stored.manager_staff_uuid == approval.manager_staff_uuid &&
              stored.manager_name == approval.manager_name && stored.approved_at == approval.approved_at &&
              stored.permission == permission && approval.permission == permission &&
              now_ms - found->second.issued_at <= kApprovalValidMs &&
              (!found->second.restore_only || use == ApprovalUse::restore);
    }
  }
  if (!valid) return std::unexpected(errors::PosError(errors::kinds::ApprovalInvalid{}));
  return {};
}

}  // namespace

std::expected<void, errors::PosError> check_approval(till::Till& till, const auth::Approval& approval,
                                                     Permission permission) {
  return check_approval_at(till, approval, permission, time_util::now_ms());
}

std::expected<void, errors::PosError> check_approval_at(till::Till& till, const auth::Approval& approval,
                                                        Permission permission, std::int64_t now_ms) {
  return check_approval_of_use(till, approval, permission, now_ms, ApprovalUse::any);
}

std::expected<void, errors::PosError> check_restore_approval(till::Till& till, const auth::Approval& approval) {
  return check_approval_of_use(till, approval, Permission::PosDevicesManage, time_util::now_ms(),
                               ApprovalUse::restore);
}

// The mark also stops an approval that passed the check twice before being consumed: the second
// attempt adds nothing and fails. Mark and audit entry share the caller's transaction, so a
// rollback removes both and the approval can be tried again.
std::expected<void, errors::PosError> record_approval_use(db::Connection& conn, const auth::Approval& approval,
                                                          std::string_view used_for) {
  const std::string permission(permission_text(approval.permission));
  VORLEK_TRY_AS(const bool added,
                repo::people::mark_approval_used(conn, approval.approval_uuid, approval.manager_staff_uuid,
                                                 permission, used_for, time_util::now_ms()),
                from_db);
  if (!added) return std::unexpected(errors::PosError(errors::kinds::ApprovalInvalid{}));
  nlohmann::json detail = {{"approval_uuid", approval.approval_uuid}, {"permission", permission}};
  const auto entry = db::AuditEntry::make("manager_override", std::nullopt, approval.manager_staff_uuid,
                                          std::string(used_for), std::move(detail));
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), from_db);
  return {};
}

// Calling this before the commit would lose the approval if the transaction then failed. Uuids no
// longer in the map are passed over.
void consume_approval(till::Till& till, std::span<const auth::Approval> approvals) {
  auto guard = till.approvals.mutex.lock();
  if (!guard) return;
  for (const auto& approval : approvals) till.approvals.value.erase(approval.approval_uuid);
}

}  // namespace auth_ops
