#pragma once
// The kinds of the till core's error on the selling and device side, in declared order. Each kind has
// its code text (`tag`), its fields, and its message: a fixed `text`, or `message()` where a field's text
// goes into it. The kinds of the restaurant, hub and booking side follow in core/error_kinds_restaurant.hpp.
// The six kinds marked `wraps_lower_layer` carry a lower layer's own code and message; their code is that
// code.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/decimal.hpp"
#include "records/permission.hpp"
#include "records/pricing_error.hpp"

namespace errors {

// A permission as staff screens name it: "PosShiftsManage" for tenant.pos.shifts.manage.
std::string permission_name(Permission permission);

namespace kinds {

// ---- Setup, device, storage and database ----

struct NotEnrolled {
  static constexpr std::string_view tag = "not_enrolled";
  static constexpr std::string_view text = "this till is not set up yet";
};

struct AlreadyEnrolled {
  static constexpr std::string_view tag = "already_enrolled";
  static constexpr std::string_view text = "this till is already set up";
};

struct NotBootstrapped {
  static constexpr std::string_view tag = "not_bootstrapped";
  static constexpr std::string_view text = "the first download has not finished";
};

struct EnrolmentUnknown {
  static constexpr std::string_view tag = "enrolment_unknown";
  static constexpr std::string_view text = "the enrolment code is unknown or finished";
};

struct DatabaseDamaged {
  static constexpr std::string_view tag = "database_damaged";
  static constexpr std::string_view text = "the database is damaged; restore a backup";
  // What was found, when the store was just proven unsound: kept as the opened device's damage. It is no part
  // of the error's form or message.
  std::string detail;
};

struct MigrationPending {
  static constexpr std::string_view tag = "migration_pending";
  static constexpr std::string_view text =
      "an app update is waiting for the open shift to close; only closing the shift is allowed";
};

struct MustSetUpAgain {
  static constexpr std::string_view tag = "must_set_up_again";
  std::string detail;
  std::string message() const { return "this till must be set up again: " + detail; }
};

struct AppTooOld {
  static constexpr std::string_view tag = "app_too_old";
  static constexpr std::string_view text = "the database was made by a newer app version";
  std::int64_t found = 0;  // the database's schema version
  std::int64_t supported = 0;  // the newest schema version this app knows
};

struct RemovableMedia {
  static constexpr std::string_view tag = "removable_media";
  static constexpr std::string_view text = "the database folder is on removable media";
};

// The host's floor of free bytes below which checked writes are refused.
inline constexpr std::uint64_t kDefaultDiskFloor = 209'715'200;

struct DiskFull {
  static constexpr std::string_view tag = "disk_full";
  std::uint64_t free_bytes = 0;  // measured on the data folder's disk
  // The floor the free bytes fell below; none when the disk itself took no more (no space, inode or quota).
  std::optional<std::uint64_t> floor_bytes = kDefaultDiskFloor;
  // "less than 200 MB of disk space is free" for the host's floor, the floor's own size for another.
  std::string message() const;
};

// A file or folder of the till that the system refuses to the user the till runs as (EACCES, EPERM): not the
// disk's failure, and mended by giving the till's user its files back.
struct AccessDenied {
  static constexpr std::string_view tag = "access_denied";
  std::string path;      // the file or folder refused, or the nearest folder above it that is there
  std::string user;      // the user the till runs as
  std::string owner;     // who owns `path`
  std::string os_error;  // the system's text
  std::string message() const;
};

// A write whose commit failed once its frames may have reached the log whole: only the next start, replaying the
// log or not, decides whether it was kept. `cause` is the disk's failure in its own JSON form.
struct MayHaveBeenKept {
  static constexpr std::string_view tag = "may_have_been_kept";
  static constexpr std::string_view text = "the disk failed while this was being saved; it may have been kept";
  nlohmann::json cause;
  std::optional<std::string> receipt_number;  // of the sale the write recorded, when it recorded one
};

// Every write after one that may have been kept, until the till starts again.
struct RestartRequired {
  static constexpr std::string_view tag = "restart_required";
  static constexpr std::string_view text =
      "an earlier save may have been kept; start the till again before saving anything more";
  std::optional<std::string> receipt_number;  // the one that may have been kept, when it named one
};

struct DeviceRevoked {
  static constexpr std::string_view tag = "device_revoked";
  static constexpr std::string_view text = "this till was revoked";
};

struct SignInRequired {
  static constexpr std::string_view tag = "sign_in_required";
  static constexpr std::string_view text = "the server no longer accepts this till's token; set the till up again";
};

struct WipeInProgress {
  static constexpr std::string_view tag = "wipe_in_progress";
  static constexpr std::string_view text = "this till is being wiped";
};

struct DatabaseBusy {
  static constexpr std::string_view tag = "database_busy";
  static constexpr std::string_view text = "the database is still in use";
};

// ---- Staff, sign-in and approvals ----

struct UnknownStaff {
  static constexpr std::string_view tag = "unknown_staff";
  static constexpr std::string_view text = "staff member not found";
};

struct StaffInactive {
  static constexpr std::string_view tag = "staff_inactive";
  static constexpr std::string_view text = "staff member is not active";
};

struct StaffNotAtThisBranch {
  static constexpr std::string_view tag = "staff_not_at_this_branch";
  static constexpr std::string_view text = "staff member does not work at this branch";
};

struct PinNotSet {
  static constexpr std::string_view tag = "pin_not_set";
  static constexpr std::string_view text = "this staff member has no till PIN yet";
};

struct WrongPin {
  static constexpr std::string_view tag = "wrong_pin";
  static constexpr std::string_view text = "wrong PIN";
  std::uint64_t attempts_left = 0;  // wrong PINs left before the lockout
};

struct PinLocked {
  static constexpr std::string_view tag = "pin_locked";
  static constexpr std::string_view text = "too many wrong PINs";
  std::int64_t until_ms = 0;  // when the lock ends
};

struct PinLockedUntilManager {
  static constexpr std::string_view tag = "pin_locked_until_manager";
  static constexpr std::string_view text = "too many wrong PINs; a manager must unlock";
};

struct PinFormat {
  static constexpr std::string_view tag = "pin_format";
  static constexpr std::string_view text = "the PIN must be four or more digits";
};

struct ApprovalRefused {
  static constexpr std::string_view tag = "approval_refused";
  static constexpr std::string_view text = "no manager with that PIN may approve this";
  Permission permission{};
};

struct ApprovalInvalid {
  static constexpr std::string_view tag = "approval_invalid";
  static constexpr std::string_view text = "the approval was already used or has expired";
};

struct SessionExpired {
  static constexpr std::string_view tag = "session_expired";
  static constexpr std::string_view text = "the session has ended";
};

struct PermissionRequired {
  static constexpr std::string_view tag = "permission_required";
  Permission permission{};
  std::string message() const { return "this needs " + permission_name(permission); }
};

// ---- Shifts ----

struct NoOpenShift {
  static constexpr std::string_view tag = "no_open_shift";
  static constexpr std::string_view text = "no shift is open";
};

struct ShiftAlreadyOpen {
  static constexpr std::string_view tag = "shift_already_open";
  static constexpr std::string_view text = "a shift is already open";
};

struct ShiftBelongsToAnother {
  static constexpr std::string_view tag = "shift_belongs_to_another";
  static constexpr std::string_view text = "only the cashier or a manager can close this shift";
};

// ---- Pricing, stock, points, credit and payment methods ----

struct Pricing {
  static constexpr std::string_view tag = "pricing";
  pricing::PricingError error;
  std::string message() const { return "pricing: " + error.message(); }
};

struct DiscountNeedsApproval {
  static constexpr std::string_view tag = "discount_needs_approval";
  static constexpr std::string_view text = "discount above the cap needs a manager";
  std::int64_t cap_cents = 0;
  std::int64_t cap_percent = 0;  // with cap_cents, the staff member's cap
};

struct InsufficientStock {
  static constexpr std::string_view tag = "insufficient_stock";
  static constexpr std::string_view text = "not enough stock";
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  pricing::Quantity available;  // stock on hand of the item or variant
};

struct OfflineRedemptionCap {
  static constexpr std::string_view tag = "offline_redemption_cap";
  static constexpr std::string_view text = "too many points redeemed on this till since the last sync";
  std::int64_t allowed_points = 0;
};

struct NotEnoughPoints {
  static constexpr std::string_view tag = "not_enough_points";
  static constexpr std::string_view text = "the customer does not have enough points";
  std::int64_t available_points = 0;
};

struct OfflineCreditCap {
  static constexpr std::string_view tag = "offline_credit_cap";
  static constexpr std::string_view text = "credit above what this till may give offline";
  std::int64_t allowed_cents = 0;  // credit this till may still give offline
};

struct NotEnoughCredit {
  static constexpr std::string_view tag = "not_enough_credit";
  static constexpr std::string_view text = "the customer does not have enough credit";
  std::int64_t available_cents = 0;
};

struct CreditNotEnabled {
  static constexpr std::string_view tag = "credit_not_enabled";
  static constexpr std::string_view text = "this customer cannot buy on credit";
};

struct CustomerRequired {
  static constexpr std::string_view tag = "customer_required";
  static constexpr std::string_view text = "a customer is needed";
};

struct PaymentMethodNotAccepted {
  static constexpr std::string_view tag = "payment_method_not_accepted";
  std::string method;  // the payment method text
  std::string message() const { return "this business does not take " + method; }
};

struct MpesaPromptNeedsConnection {
  static constexpr std::string_view tag = "mpesa_prompt_needs_connection";
  static constexpr std::string_view text = "an M-Pesa prompt needs the till to be online";
};

struct BillingAccountRequired {
  static constexpr std::string_view tag = "billing_account_required";
  static constexpr std::string_view text = "a sale on a company account needs the account";
};

// ---- Customers ----

struct CustomerNotFound {
  static constexpr std::string_view tag = "customer_not_found";
  static constexpr std::string_view text = "customer not found";
};

struct CustomerExists {
  static constexpr std::string_view tag = "customer_exists";
  static constexpr std::string_view text = "a customer with this phone already exists";
  std::string customer_uuid;  // who already has that phone
};

struct PhoneInvalid {
  static constexpr std::string_view tag = "phone_invalid";
  static constexpr std::string_view text = "the phone number is not valid";
};

// ---- Sales, voids, returns and suspended sales ----

struct SaleNotFound {
  static constexpr std::string_view tag = "sale_not_found";
  static constexpr std::string_view text = "sale not found";
};

struct SaleAlreadyVoided {
  static constexpr std::string_view tag = "sale_already_voided";
  static constexpr std::string_view text = "the sale was already voided";
};

struct SaleHasReturns {
  static constexpr std::string_view tag = "sale_has_returns";
  static constexpr std::string_view text = "the sale has returns, so it cannot be voided";
};

struct ReturnQuantityTooHigh {
  static constexpr std::string_view tag = "return_quantity_too_high";
  static constexpr std::string_view text = "nothing on this line can be returned";
  std::string line_uuid;
  pricing::Quantity returnable;  // what the line may still return
};

struct ReturnQuantityInvalid {
  static constexpr std::string_view tag = "return_quantity_invalid";
  static constexpr std::string_view text = "enter a whole number of 1 or more, or a quantity above 0";
  std::string line_uuid;
  bool whole_units = false;  // the line's item is sold in whole units only
};

struct VoucherMustBeTheOnlyTender {
  static constexpr std::string_view tag = "voucher_must_be_the_only_tender";
  static constexpr std::string_view text = "a voucher pays the whole sale on its own";
};

struct ReturnsSwitchedOff {
  static constexpr std::string_view tag = "returns_switched_off";
  static constexpr std::string_view text = "returns are switched off for this business";
};

struct ReturnRestockMixed {
  static constexpr std::string_view tag = "return_restock_mixed";
  static constexpr std::string_view text =
      "put every returned item back in stock, or none; record the others as a separate return";
};

struct ReturnLineUnknown {
  static constexpr std::string_view tag = "return_line_unknown";
  static constexpr std::string_view text = "return line not on the sale";
  std::string line_uuid;
};

struct ParkedSaleNotFound {
  static constexpr std::string_view tag = "parked_sale_not_found";
  static constexpr std::string_view text = "suspended sale not found";
};

struct ReasonRequired {
  static constexpr std::string_view tag = "reason_required";
  static constexpr std::string_view text = "a reason is needed";
};

struct AmountInvalid {
  static constexpr std::string_view tag = "amount_invalid";
  static constexpr std::string_view text = "the amount must be more than zero";
};

// ---- Printers and labels ----

struct PrinterNotFound {
  static constexpr std::string_view tag = "printer_not_found";
  static constexpr std::string_view text = "printer not found";
};

struct NoPrinter {
  static constexpr std::string_view tag = "no_printer";
  std::string role;
  std::string message() const { return "no printer is set up for " + role; }
};

struct PrinterInvalid {
  static constexpr std::string_view tag = "printer_invalid";
  std::string detail;
  std::string message() const { return "printer settings are not valid: " + detail; }
};

struct Print {
  static constexpr std::string_view tag = "print";
  static constexpr bool wraps_lower_layer = true;
  std::string code;
  std::string detail;
  std::string message() const { return "printing: " + detail; }
};

struct LabelItemNotFound {
  static constexpr std::string_view tag = "label_item_not_found";
  static constexpr std::string_view text = "label not found in the catalogue";
  std::string item_uuid;
};

// ---- Server, sync, backups, secrets and files ----

struct Server {
  static constexpr std::string_view tag = "server";
  static constexpr bool wraps_lower_layer = true;
  std::string code;
  std::string detail;
  std::string message() const { return "the server: " + detail; }
};

struct Offline {
  static constexpr std::string_view tag = "offline";
  static constexpr std::string_view text = "the server cannot be reached";
};

struct SyncBackingOff {
  static constexpr std::string_view tag = "sync_backing_off";
  static constexpr std::string_view text = "sync is waiting after failures";
  std::int64_t until_ms = 0;  // when the next attempt is due
};

struct NoGoodBackup {
  static constexpr std::string_view tag = "no_good_backup";
  static constexpr std::string_view text = "no backup passed its check";
};

struct Database {
  static constexpr std::string_view tag = "database";
  static constexpr bool wraps_lower_layer = true;
  std::string code;
  std::string detail;
  // The file whose pages the engine took for unsound, while that claim waits for a second reading by the code
  // that holds the file and its key (core::Database); empty otherwise. No part of the error's form or message.
  std::string unproven_file{};
  std::string message() const { return "database: " + detail; }
};

struct Secrets {
  static constexpr std::string_view tag = "secrets";
  static constexpr bool wraps_lower_layer = true;
  std::string code;
  std::string detail;
  std::string message() const { return "secret store: " + detail; }
};

// A file or folder of the till that could not be read or written: the detail names it and the system's text.
struct Io {
  static constexpr std::string_view tag = "io";
  std::string detail;
  std::string message() const { return "file system: " + detail; }
};

// The zip writer's own failure; the archive is built in memory, so it is never the disk's.
struct Archive {
  static constexpr std::string_view tag = "archive";
  std::string detail;  // the zip writer's text
  std::string message() const { return "zip archive: " + detail; }
};

// A catalogue picture that could not be fetched, read or kept, for a reason other than its folder's files.
struct Picture {
  static constexpr std::string_view tag = "picture";
  std::string detail;  // the picture error's text
  std::string message() const { return "pictures: " + detail; }
};

struct NotFound {
  static constexpr std::string_view tag = "not_found";
  std::string what;
  std::string message() const { return "not found: " + what; }
};

// ---- Scales ----

struct NoScale {
  static constexpr std::string_view tag = "no_scale";
  static constexpr std::string_view text = "no scale is set up on this till";
};

struct Scale {
  static constexpr std::string_view tag = "scale";
  static constexpr bool wraps_lower_layer = true;
  std::string code;
  std::string detail;
  std::string message() const { return "scale: " + detail; }
};

struct ScaleSettingsInvalid {
  static constexpr std::string_view tag = "scale_settings_invalid";
  std::string detail;
  std::string message() const { return "scale settings are not valid: " + detail; }
};

struct NotSoldByWeight {
  static constexpr std::string_view tag = "not_sold_by_weight";
  static constexpr std::string_view text = "this item is not sold by weight";
  std::string item_uuid;
};

struct WeightBelowMinimum {
  static constexpr std::string_view tag = "weight_below_minimum";
  static constexpr std::string_view text =
      "the weight is below the smallest weight this scale may sell; weigh more or sell by the piece";
  std::int64_t grams = 0;
  std::int64_t minimum_grams = 0;
};

struct TypedWeightNotAllowed {
  static constexpr std::string_view tag = "typed_weight_not_allowed";
  static constexpr std::string_view text =
      "weights must come from the scale on this till; a manager can allow a typed weight";
  std::uint64_t line_index = 0;
};

struct ScaleReadingInvalid {
  static constexpr std::string_view tag = "scale_reading_invalid";
  std::uint64_t line_index = 0;
  std::string reason;  // a snake_case reason code
  std::string message() const { return "the scale reading on this line cannot be used: " + reason; }
};

// ---- Voids from other shifts, floats, revoked tills, vouchers, counts, exchanges, M-Pesa, cash events ----

struct SaleFromClosedShift {
  static constexpr std::string_view tag = "sale_from_closed_shift";
  static constexpr std::string_view text = "only sales from the open shift on this till can be voided here";
};

struct FloatNoteRequired {
  static constexpr std::string_view tag = "float_note_required";
  static constexpr std::string_view text = "the float differs from the expected float; give a reason";
  std::int64_t expected_cents = 0;  // the float the shift expected
};

struct RevokedCashOnly {
  static constexpr std::string_view tag = "revoked_cash_only";
  static constexpr std::string_view text = "this till was switched off; only cash is taken until it is set up again";
};

struct VoucherNeedsConnection {
  static constexpr std::string_view tag = "voucher_needs_connection";
  static constexpr std::string_view text = "vouchers are checked by Vorlek, so they need the till online";
};

struct CountNeedsNote {
  static constexpr std::string_view tag = "count_needs_note";
  static constexpr std::string_view text = "the count is saved; add a note about it before the shift closes";
};

struct ExchangeAlreadyOpen {
  static constexpr std::string_view tag = "exchange_already_open";
  static constexpr std::string_view text = "an exchange is already open on this till; finish it or refund it first";
};

struct NoOpenExchange {
  static constexpr std::string_view tag = "no_open_exchange";
  static constexpr std::string_view text = "there is no exchange open on this till";
};

struct OpenSaleTooLarge {
  static constexpr std::string_view tag = "open_sale_too_large";
  static constexpr std::string_view text = "the sale in progress is too large to keep";
};

struct PaymentNotFound {
  static constexpr std::string_view tag = "payment_not_found";
  static constexpr std::string_view text = "that M-Pesa payment is no longer on Vorlek";
};

struct PaymentTaken {
  static constexpr std::string_view tag = "payment_taken";
  static constexpr std::string_view text = "another till has taken that M-Pesa payment";
};

struct CashEventNeedsApproval {
  static constexpr std::string_view tag = "cash_event_needs_approval";
  static constexpr std::string_view text = "amounts above the shop's limit need a manager";
  std::int64_t threshold_cents = 0;
};

struct UnsyncedRecords {
  static constexpr std::string_view tag = "unsynced_records";
  static constexpr std::string_view text = "this till has unsynced records or suspended sales";
  std::int64_t count = 0;
  std::int64_t parked = 0;  // suspended sales
};

struct ConfirmationMismatch {
  static constexpr std::string_view tag = "confirmation_mismatch";
  static constexpr std::string_view text = "the confirmation text does not match";
  std::string expected;  // the text the user must type
};

struct UpdateRequired {
  static constexpr std::string_view tag = "update_required";
  static constexpr std::string_view text = "this app version is too old to open a new shift";
  std::string min_app_version;  // the lowest version the back office accepts
};

struct ShiftIsOpen {
  static constexpr std::string_view tag = "shift_is_open";
  static constexpr std::string_view text = "close the shift first, or open the drawer from the cash menu";
};

// ---- Approvals, age checks, bottle deposits and settings ----

struct ManagerRequired {
  static constexpr std::string_view tag = "manager_required";
  static constexpr std::string_view text = "a manager must approve this change";
};

struct AgeCheckNeeded {
  static constexpr std::string_view tag = "age_check_needed";
  static constexpr std::string_view text = "confirm the customer's age before selling this";
};

struct NotADepositItem {
  static constexpr std::string_view tag = "not_a_deposit_item";
  static constexpr std::string_view text = "that item is not a deposit item";
};

struct DepositQuantityInvalid {
  static constexpr std::string_view tag = "deposit_quantity_invalid";
  static constexpr std::string_view text = "enter a whole number of 1 to 1000";
};

struct DepositRefundMethodInvalid {
  static constexpr std::string_view tag = "deposit_refund_method_invalid";
  static constexpr std::string_view text = "deposits are paid back in cash or M-Pesa";
};

struct PreferenceInvalid {
  static constexpr std::string_view tag = "preference_invalid";
  static constexpr std::string_view text = "that setting is not valid";
  std::string key;
};

}  // namespace kinds
}  // namespace errors
