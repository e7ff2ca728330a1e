/*
 * Records a refund against a stored sale. record_return does the checks on session, shift,
 * permission and disk space, then runs apply_return inside one write transaction. There the
 * request is checked and computed, a return number is taken, store_return writes the outbox
 * mutation, the rows and the stock changes, and the refund slip is queued. The approval is
 * consumed and the print worker woken only once that write has succeeded.
 */
#include "selling/record_return.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <variant>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/sale_returns.hpp"
#include "db/shifts.hpp"
#include "db/stock.hpp"
#include "printing/print_texts.hpp"
#include "records/ids.hpp"
#include "records/money.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "selling/restaurant_pieces.hpp"
#include "till/printing_ops.hpp"

// The field table that ReturnResult::to_json writes from. A member added to ReturnResult stays out
// of the text until it is listed here.
template <>
struct json::Table<returns_ops::ReturnResult> {
  using R = returns_ops::ReturnResult;
  static constexpr std::string_view name = "struct ReturnResult";
  static constexpr auto fields = std::tuple{
      json::field("return_uuid", &R::return_uuid),
      json::field("receipt_number", &R::receipt_number),
      json::field("refund_cents", &R::refund_cents),
      json::field("refund_method", &R::refund_method),
      json::field("print_job_uuid", &R::print_job_uuid),
  };
};

namespace returns_ops {

namespace record_return_detail {

// Holds the number the next return will take, not the last one used.
constexpr std::string_view kCounterKey = "returns.next_counter";

// The back office knows fewer refund methods than the till.
std::string_view back_office_method(pricing::PaymentMethod method) {
  using M = pricing::PaymentMethod;
  // Detail is lost here on purpose of the payload only: a Voucher refund goes out as "other",
  // while the local return row keeps the exact method.
  switch (method.value()) {
    case M::Cash: return "cash";
    case M::Mpesa:
    case M::MpesaStk: return "mpesa";
    case M::Card: return "card";
    case M::BankTransfer: return "bank_transfer";
    case M::Credit: return "credit_account";
    case M::Account: return "account";
    case M::Other:
    case M::Voucher:
    case M::Mixed:
    case M::Deposit: return "other";
  }
  return "other";
}

// The pointer leads into `sale.lines`, so it is good only while that sale lives and its lines stay
// unchanged. Null when no line has the uuid.
const SaleLineRow* sale_line(const SaleRecord& sale, std::string_view uuid) {
  auto it = std::find_if(sale.lines.begin(), sale.lines.end(), [&](const SaleLineRow& l) { return l.uuid == uuid; });
  return it == sale.lines.end() ? nullptr : &*it;
}

}  // namespace record_return_detail

std::string ReturnResult::to_json() const { return json::to_text(*this); }

// Builds the slip from the computed rows, not from the request, so its amounts are the ones
// stored. Names come from the original sale's lines, since a computed row carries only the line's
// uuid.
std::vector<Block> refund_slip(const SaleRecord& sale, const ComputedReturn& computed, const std::string& return_number,
                               std::string_view reason) {
  std::vector<Block> blocks;
  blocks.push_back(Block{Block::Text{.content = "REFUND",
                                     .align = Align::Centre,
                                     .bold = true,
                                     .double_height = true,
                                     .double_width = true}});
  blocks.push_back(amount_row("Return", return_number));
  blocks.push_back(amount_row("Original receipt", sale.header.receipt_number));
  blocks.push_back(Block{Block::Divider{}});
  for (const ReturnLineRow& row : computed.rows) {
    const SaleLineRow* line = record_return_detail::sale_line(sale, row.original_line_uuid);
    std::string left;
    // A deposit line is indented by two spaces. A row whose line is not found prints with no name,
    // only its quantity and amount.
    if (line != nullptr) left = line->deposit_for_line_uuid ? "  " + line->name : line->name;
    left += " x " + pricing::decimal::quantity_short_text(row.quantity);
    blocks.push_back(amount_row(std::move(left), printing::format_amount(row.refund_cents)));
  }
  blocks.push_back(refund_total_row(printing::format_amount(computed.refund_cents)));
  blocks.push_back(Block{Block::Text{.content = "Reason: " + std::string(utf8::trim(reason))}});
  blocks.push_back(Block{Block::Feed{.lines = 3}});
  blocks.push_back(Block{Block::Cut{.partial = true}});
  return blocks;
}

// Takes the current counter and stores the one after it in the caller's transaction, so the number
// and the return that uses it belong to the same write. With a stored counter of 7 and the prefix
// "T1-", it stores 8 and answers 7 with "T1-R000007".
std::expected<std::pair<std::int64_t, std::string>, errors::PosError> next_return_number(
    db::Connection& transaction, const std::string& receipt_prefix, std::int64_t now_ms) {
  VORLEK_TRY(std::int64_t counter, settings::local_integer(transaction, record_return_detail::kCounterKey, 1));
  // A stored zero or negative counter starts again at 1.
  counter = std::max<std::int64_t>(counter, 1);
  // Added in the wider type so that a counter at the 64-bit maximum stays there instead of
  // overflowing.
  const std::int64_t next = money::saturate(money::Wide{counter} + 1);
  VORLEK_TRY_VOID_AS(
      repo::local_settings::set(transaction, record_return_detail::kCounterKey, std::to_string(next), now_ms),
      errors::from_db);

  // Trailing dashes go because the "-R" below brings its own.
  std::string_view prefix = receipt_prefix;
  while (!prefix.empty() && prefix.back() == '-') prefix.remove_suffix(1);
  std::string digits = std::to_string(counter);
  // Six digits are a minimum: 42 becomes "000042", while 1234567 is kept whole.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return std::pair{counter, std::string(prefix) + "-R" + digits};
}

// Queues the mutation before inserting the return, because the return row stores the device
// sequence number that queueing hands out. Must run inside the caller's write transaction, as the
// outbox, the return rows and the stock have to agree.
std::expected<void, errors::PosError> store_return(db::Connection& transaction, const std::string& staff_uuid,
                                                   const SaleRecord& sale, const ComputedReturn& computed,
                                                   const std::string& shift_uuid, const ReturnHeader& header) {
  const std::string reason(utf8::trim(header.reason));

  // Each line is sent with its quantity as text and without its own amount; the payload carries
  // the refund only as a total.
  nlohmann::json lines = nlohmann::json::array();
  for (const ReturnLineRow& row : computed.rows)
    lines.push_back({{"line_uuid", row.original_line_uuid},
                     {"quantity", pricing::decimal::quantity_text(row.quantity)}});
  nlohmann::json payload = {
      {"uuid", header.return_uuid},
      {"sale_uuid", sale.header.uuid},
      {"lines", std::move(lines)},
      {"restock", header.restock},
      {"reason", reason},
      {"refund_method", record_return_detail::back_office_method(header.refund_method)},
      {"refund_reference", header.refund_reference ? nlohmann::json(*header.refund_reference) : nlohmann::json()},
      {"refund_cents", computed.refund_cents},
      {"pos_shift_uuid", shift_uuid},
      {"returned_at", selling::rfc3339_from_ms(header.now_ms)},
  };
  // The key is left out when there is no exchange, unlike the refund reference, which is sent as
  // null when missing.
  if (header.exchange) payload["exchange"] = header.exchange->payload;

  VORLEK_TRY(const repo::outbox::EnqueueOutcome queued,
             selling::queue_mutation(transaction, "return.recorded", header.return_uuid, sale.header.uuid, staff_uuid,
                                     std::move(payload)));
  // Stays 0 when the outcome is anything but Queued.
  std::int64_t device_seq = 0;
  if (const auto* taken = std::get_if<repo::outbox::EnqueueOutcome::Queued>(&queued.value))
    device_seq = taken->device_seq;

  SaleReturnRow row;
  row.uuid = header.return_uuid;
  row.original_sale_uuid = sale.header.uuid;
  row.receipt_number = header.return_number;
  row.receipt_counter = header.return_counter;
  row.device_seq = device_seq;
  row.shift_uuid = shift_uuid;
  row.staff_uuid = staff_uuid;
  row.approved_by_staff_uuid = header.approved_by;
  row.reason = reason;
  row.refund_cents = computed.refund_cents;
  row.tax_cents = computed.tax_cents;
  row.refund_method = header.refund_method;
  row.refund_reference = header.refund_reference;
  if (header.exchange) row.exchange_sale_uuid = header.exchange->sale_uuid;
  row.created_at = header.now_ms;

  std::vector<SaleReturnLineRow> line_rows;
  line_rows.reserve(computed.rows.size());
  for (const ReturnLineRow& r : computed.rows)
    line_rows.push_back(SaleReturnLineRow{r.uuid, header.return_uuid, r.original_line_uuid, r.quantity, r.refund_cents,
                                          r.discount_cents, r.tax_cents, r.stock_quantity, r.restock});
  VORLEK_TRY_VOID_AS(repo::sales::insert_return(transaction, row, line_rows), errors::from_db);

  // Only lines marked for restocking change the local stock, by their stock quantity in
  // thousandths: 1.5 adds 1500.
  for (const ReturnLineRow& r : computed.rows) {
    if (!r.restock) continue;
    const SaleLineRow* line = record_return_detail::sale_line(sale, r.original_line_uuid);
    // A sale line without an item has no stock to put back.
    if (line == nullptr || !line->item_uuid) continue;
    VORLEK_TRY_VOID_AS(
        repo::stock::add_local_delta(transaction, *line->item_uuid, line->variant_uuid, r.stock_quantity.thousandths),
        errors::from_db);
  }
  return {};
}

// Refusals come before the first write: the request, a revoked device and a missing shift are all
// checked before a number is taken. The caller supplies the uuid and the time, so every record of
// this return carries the same ones.
std::expected<ReturnResult, errors::PosError> apply_return(db::Connection& transaction, const std::string& staff_uuid,
                                                           const ReturnInput& input, const std::string& return_uuid,
                                                           const std::optional<std::string>& approved_by,
                                                           std::int64_t now_ms) {
  VORLEK_TRY(const SaleRecord sale, check_return(transaction, input));
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(transaction), errors::from_db);
  // A revoked till may still hand back cash, but no other refund method is accepted.
  if (device.revoked_at && input.refund_method != pricing::PaymentMethod::Cash)
    return std::unexpected(errors::PosError{errors::kinds::RevokedCashOnly{}});
  VORLEK_TRY_AS(const std::optional<repo::shifts::Shift> shift, repo::shifts::current(transaction), errors::from_db);
  if (!shift) return std::unexpected(errors::PosError{errors::kinds::NoOpenShift{}});

  VORLEK_TRY(const ComputedReturn computed, compute_return(transaction, sale, input.lines, return_uuid));
  // Follows the computation, so a return that cannot be computed does not reach the counter.
  VORLEK_TRY(const auto numbered, next_return_number(transaction, device.receipt_prefix, now_ms));

  ReturnHeader header;
  header.return_uuid = return_uuid;
  header.approved_by = approved_by;
  header.refund_reference = input.refund_reference;
  header.return_counter = numbered.first;
  header.return_number = numbered.second;
  header.reason = std::string(utf8::trim(input.reason));
  header.now_ms = now_ms;
  header.refund_method = input.refund_method;
  header.restock = input.lines.front().restock;  // check_return refused an empty request
  VORLEK_TRY_VOID(store_return(transaction, staff_uuid, sale, computed, shift->uuid, header));

  const auto entry = db::AuditEntry::make("return_recorded", staff_uuid, approved_by, return_uuid,
                                          nlohmann::json{{"refund_cents", computed.refund_cents}});
  VORLEK_TRY_VOID_AS(repo::audit::record(transaction, entry), errors::from_db);

  const bool cash = input.refund_method == pricing::PaymentMethod::Cash;
  // Queued in the same transaction, so an error here fails the whole return and not just its slip.
  // The job is tied to the return's uuid, not the sale's.
  VORLEK_TRY(const printing_ops::QueuedPrint printed,
             printing_ops::queue_print(transaction, "receipt", return_uuid,
                                       refund_slip(sale, computed, header.return_number, header.reason), cash));

  return ReturnResult{.return_uuid = return_uuid,
                      .receipt_number = header.return_number,
                      .refund_cents = computed.refund_cents,
                      .refund_method = input.refund_method,
                      .print_job_uuid = printed.job_uuid};
}

std::expected<ReturnResult, errors::PosError> record_return(till::Till& till, const auth::Session& session,
                                                            const ReturnInput& input,
                                                            const std::optional<auth::Approval>& approval) {
  // Held until this function returns, so it covers the checks, the write and the consuming of the
  // approval. It is a shared hold: other shared holders may run at the same time, an exclusive one
  // may not.
  auto money_lock = till.sale_lock.lock_shared();
  if (!money_lock) return std::unexpected(till::lock_poisoned_error());

  VORLEK_TRY(auto device, till.opened_ready());
  // The row itself is not used; the call is there to stop early when it cannot be had.
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_session(till, device->db, session));
  // Comes before the approval is looked at, so a session refused here leaves the manager's
  // approval unspent.
  VORLEK_TRY_VOID(device->db.read(
      [&](db::Connection& conn) { return restaurant_ops::require_shift_owner_or_manager(conn, signed_in); }));
  VORLEK_TRY(const std::optional<auth::Approval> approved,
             auth_ops::require_permission(till, signed_in.permissions, Permission::PointsVoid, approval));
  // An approval handed in although the session needed none is still taken up by this return, once it is
  // checked to be a good one.
  std::optional<auth::Approval> taken = approved;
  // A spare approval that fails its check is passed over without an error, since the return does
  // not depend on it.
  if (!taken && approval && auth_ops::check_approval(till, *approval, Permission::PointsVoid)) taken = approval;
  VORLEK_TRY_VOID(device->db.check_disk_space());

  // Made ahead of the write because the approval's use is recorded under it as well as the return.
  const std::string return_uuid = ids::new_uuid();
  // Names the manager only when the approval was needed. A spare one is recorded as used below but
  // does not appear as the approver on the return.
  const std::optional<std::string> approved_by =
      approved ? std::optional(approved->manager_staff_uuid) : std::nullopt;
  VORLEK_TRY(ReturnResult result,
             device->db.write([&](db::Connection& conn) -> std::expected<ReturnResult, errors::PosError> {
               VORLEK_TRY(ReturnResult done,
                          apply_return(conn, signed_in.staff_uuid, input, return_uuid, approved_by,
                                       time_util::now_ms()));
               // Part of the same write, so the approval's use is stored together with the return
               // it allowed.
               if (taken) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *taken, return_uuid));
               return done;
             }));

  // Waits for the write to succeed: when it fails, the function has already returned and the
  // approval can serve another try.
  if (taken) auth_ops::consume_approval(till, std::span(&*taken, 1));
  // After the write, so that the worker's next pass can see the slip's job.
  till.print_wake.notify();
  return result;
}

}  // namespace returns_ops
