/*
 * Stores one deposit refund as a new row, its values taken from the caller's struct without any
 * check or calculation here.
 */
#include "db/deposit_refunds.hpp"

namespace repo::deposits {

std::expected<void, db::DbError> insert_refund(db::Connection& conn, const DepositRefundRow& r) {
  // Values bind by position, so a new column needs its name, placeholder and argument at the same
  // place in all three lists.
  auto changed = conn.execute(
      "INSERT INTO deposit_refunds (uuid, shift_uuid, item_uuid, item_name, quantity, unit_refund_cents,\n"
      "  amount_cents, refund_method, refund_reference, staff_uuid, approved_by_staff_uuid, device_seq, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      r.uuid, r.shift_uuid, r.item_uuid, r.item_name, r.quantity, r.unit_refund_cents, r.amount_cents,
      r.refund_method.text(), r.refund_reference, r.staff_uuid, r.approved_by_staff_uuid, r.device_seq, r.created_at);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace repo::deposits
