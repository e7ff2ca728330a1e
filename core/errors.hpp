#pragma once
// The till core's one error. Every core operation that can fail answers std::expected<T, PosError>. Each
// kind has a code for programs, a JSON form for the frontend and an English message for people.
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/error_kinds.hpp"
#include "core/error_kinds_restaurant.hpp"
#include "records/one_of.hpp"

namespace db {
struct DbError;
}
namespace file_store {
struct SecretsError;
}
namespace printing {
struct PrintError;
}
namespace scale {
struct ScaleError;
}
namespace api {
struct ApiError;
}
namespace engine {
struct SyncError;
}

namespace errors {

using PosErrorKinds = std::variant<
    kinds::NotEnrolled, kinds::AlreadyEnrolled, kinds::NotBootstrapped, kinds::EnrolmentUnknown,
    kinds::DatabaseDamaged, kinds::MigrationPending, kinds::MustSetUpAgain, kinds::AppTooOld,
    kinds::RemovableMedia, kinds::DiskFull, kinds::AccessDenied, kinds::MayHaveBeenKept, kinds::RestartRequired,
    kinds::DeviceRevoked, kinds::SignInRequired, kinds::WipeInProgress, kinds::DatabaseBusy, kinds::UnknownStaff,
    kinds::StaffInactive, kinds::StaffNotAtThisBranch,
    kinds::PinNotSet, kinds::WrongPin, kinds::PinLocked, kinds::PinLockedUntilManager, kinds::PinFormat,
    kinds::ApprovalRefused, kinds::ApprovalInvalid, kinds::SessionExpired, kinds::PermissionRequired,
    kinds::NoOpenShift, kinds::ShiftAlreadyOpen, kinds::ShiftBelongsToAnother, kinds::Pricing,
    kinds::DiscountNeedsApproval, kinds::InsufficientStock, kinds::OfflineRedemptionCap, kinds::NotEnoughPoints,
    kinds::OfflineCreditCap, kinds::NotEnoughCredit, kinds::CreditNotEnabled, kinds::CustomerRequired,
    kinds::PaymentMethodNotAccepted, kinds::MpesaPromptNeedsConnection, kinds::BillingAccountRequired,
    kinds::CustomerNotFound, kinds::CustomerExists, kinds::PhoneInvalid, kinds::SaleNotFound,
    kinds::SaleAlreadyVoided, kinds::SaleHasReturns, kinds::ReturnQuantityTooHigh, kinds::ReturnQuantityInvalid,
    kinds::VoucherMustBeTheOnlyTender, kinds::ReturnsSwitchedOff, kinds::ReturnRestockMixed,
    kinds::ReturnLineUnknown, kinds::ParkedSaleNotFound, kinds::ReasonRequired, kinds::AmountInvalid,
    kinds::PrinterNotFound, kinds::NoPrinter, kinds::PrinterInvalid, kinds::Print, kinds::LabelItemNotFound,
    kinds::Server, kinds::Offline, kinds::SyncBackingOff, kinds::NoGoodBackup, kinds::Database, kinds::Secrets,
    kinds::Io, kinds::Archive, kinds::Picture, kinds::NotFound, kinds::NoScale, kinds::Scale,
    kinds::ScaleSettingsInvalid,
    kinds::NotSoldByWeight, kinds::WeightBelowMinimum, kinds::TypedWeightNotAllowed, kinds::ScaleReadingInvalid,
    kinds::SaleFromClosedShift, kinds::FloatNoteRequired, kinds::RevokedCashOnly, kinds::VoucherNeedsConnection,
    kinds::CountNeedsNote, kinds::ExchangeAlreadyOpen, kinds::NoOpenExchange, kinds::OpenSaleTooLarge,
    kinds::PaymentNotFound, kinds::PaymentTaken, kinds::CashEventNeedsApproval, kinds::UnsyncedRecords,
    kinds::ConfirmationMismatch, kinds::UpdateRequired, kinds::ShiftIsOpen, kinds::ManagerRequired,
    kinds::AgeCheckNeeded, kinds::NotADepositItem, kinds::DepositQuantityInvalid,
    kinds::DepositRefundMethodInvalid, kinds::PreferenceInvalid, kinds::RestaurantOff, kinds::TabNotOpen,
    kinds::TableTaken, kinds::TableNotFound, kinds::OptionsMissing, kinds::TooManyOptions,
    kinds::OptionNotOffered, kinds::SoldOut, kinds::LineNotOnTab, kinds::VoidReasonNeeded,
    kinds::LineAlreadySent, kinds::LineQuantityFixed, kinds::GuestLinesWaiting, kinds::NothingToSend,
    kinds::MergeIntoItself, kinds::SplitInvalid, kinds::TicketNotFound, kinds::QuickSignInOff,
    kinds::VoidNotReprinted, kinds::ShiftOwnerOnly, kinds::HubNotSet, kinds::HubNotTrusted,
    kinds::HubUnreachable, kinds::HubRefused, kinds::NotKitchenScreen, kinds::KitchenScreenTill,
    kinds::KitchenTicketUnknown, kinds::KitchenTicketInvalid, kinds::KitchenTicketDone,
    kinds::TabPaymentInProgress, kinds::SharedBillsOff, kinds::ReservationNotFound,
    kinds::ReservationCannotChange, kinds::ReservationAlreadySeated, kinds::PartySizeInvalid,
    kinds::BirthdayTreatNotFound, kinds::BirthdayTreatNotUsable, kinds::BirthdayTreatOtherCustomer,
    kinds::BirthdayTreatItemMissing, kinds::WaitlistEntryNotFound, kinds::WaitlistCannotChange,
    kinds::WaitlistNoticeTooSoon, kinds::WaitlistNoticeLimit, kinds::WaitlistGuestMissing,
    kinds::WaitlistQuoteInvalid, kinds::WaitlistNoticeAlreadySent, kinds::PackageItemMissing>;

// The kind behind a shared pointer (see records/one_of.hpp): a file that makes, passes on or inspects
// an error does not instantiate the list of every kind.
struct PosError : one_of::Value<PosErrorKinds> {
  using Kind = PosErrorKinds;
  template <class K>
  static constexpr bool is_kind = holds<K>;

  // Any kind makes an error: PosError(kinds::WrongPin{2}).
  using one_of::Value<PosErrorKinds>::Value;

  // The code programs go by: the wrapped code for the six wrapping kinds, the pricing error's code for
  // the pricing kind, the kind's own code text otherwise.
  std::string code() const;
  // The English message, one sentence for people.
  std::string message() const;
  // {"error": <code text of the kind>, ...fields}, every field present (absent text as null). A JSON
  // value, so written out its members come in ascending order of their names.
  nlohmann::json serialize() const;

  // Conversions from the lower layers' errors. Wrapping kinds keep the lower layer's message as detail. A file
  // failure names its file: errors::file_failure (core/disk_failure.hpp).
  static PosError from_db_error(db::DbError error);
  static PosError from_secrets_error(file_store::SecretsError error);
  static PosError from_print_error(printing::PrintError error);
  static PosError from_scale_error(scale::ScaleError error);
  // These two are defined with the errors they convert, in sync/pos_errors.cpp.
  static PosError from_api_error(api::ApiError error);
  static PosError from_sync_error(engine::SyncError error);
};

}  // namespace errors
