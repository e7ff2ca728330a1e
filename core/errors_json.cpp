// The JSON form of the till error, from one field table per kind. Kinds without fields need no table:
// their form is the code text alone. The form is never read back.
#include <tuple>

#include "core/errors.hpp"
#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

namespace error_kinds = errors::kinds;

// Each table pairs a JSON key with a pointer to the kind's member. Renaming the member stops the
// build until the table follows; changing the quoted key compiles and changes what the frontend
// receives. A specialization must come before the first use that would instantiate it, so the
// tables stand above serialize().
template <>
struct json::Table<error_kinds::MustSetUpAgain> {
  // The kind's name is spelled out by hand here and in each table below, so a renamed kind needs
  // this text changed too; the compiler does not compare them.
  static constexpr std::string_view name = "struct variant PosError::MustSetUpAgain";
  // The order inside the tuple does not reach the output, because the JSON object sorts its
  // members by name: here "detail" is written before "error".
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::MustSetUpAgain::detail),
  };
};

template <>
struct json::Table<error_kinds::AppTooOld> {
  static constexpr std::string_view name = "struct variant PosError::AppTooOld";
  static constexpr auto fields = std::tuple{
      json::field("found", &error_kinds::AppTooOld::found),
      json::field("supported", &error_kinds::AppTooOld::supported),
  };
};

// Of the byte counts, free_bytes goes out. message() works from floor_bytes, which is not in this
// table, so the MB figure in the English text cannot be worked out from the JSON.
template <>
struct json::Table<error_kinds::DiskFull> {
  static constexpr std::string_view name = "struct variant PosError::DiskFull";
  static constexpr auto fields = std::tuple{
      json::field("free_bytes", &error_kinds::DiskFull::free_bytes),
  };
};

// path, user and owner are the same three values that message() puts into its sentence; os_error
// is not part of that sentence. Written out, the members are error, os_error, owner, path, user.
template <>
struct json::Table<error_kinds::AccessDenied> {
  static constexpr std::string_view name = "struct variant PosError::AccessDenied";
  static constexpr auto fields = std::tuple{
      json::field("path", &error_kinds::AccessDenied::path),
      json::field("user", &error_kinds::AccessDenied::user),
      json::field("owner", &error_kinds::AccessDenied::owner),
      json::field("os_error", &error_kinds::AccessDenied::os_error),
  };
};

// Written out as cause, error, receipt_number. Both fields are present each time; a text without a
// value becomes null, so a reader tests for null and not for a missing key.
template <>
struct json::Table<error_kinds::MayHaveBeenKept> {
  static constexpr std::string_view name = "struct variant PosError::MayHaveBeenKept";
  static constexpr auto fields = std::tuple{
      json::field("cause", &error_kinds::MayHaveBeenKept::cause),
      json::field("receipt_number", &error_kinds::MayHaveBeenKept::receipt_number),
  };
};

template <>
struct json::Table<error_kinds::RestartRequired> {
  static constexpr std::string_view name = "struct variant PosError::RestartRequired";
  static constexpr auto fields = std::tuple{
      json::field("receipt_number", &error_kinds::RestartRequired::receipt_number),
  };
};

// With two attempts left the object holds "attempts_left": 2 beside the kind's code text under
// "error".
template <>
struct json::Table<error_kinds::WrongPin> {
  static constexpr std::string_view name = "struct variant PosError::WrongPin";
  static constexpr auto fields = std::tuple{
      json::field("attempts_left", &error_kinds::WrongPin::attempts_left),
  };
};

// PinLockedUntilManager has no table: it comes out as its code text alone, and a reader must not
// expect until_ms there.
template <>
struct json::Table<error_kinds::PinLocked> {
  static constexpr std::string_view name = "struct variant PosError::PinLocked";
  static constexpr auto fields = std::tuple{
      json::field("until_ms", &error_kinds::PinLocked::until_ms),
  };
};

// Has the same single key as PermissionRequired, so a reader that shows the permission must look
// at "error" to tell the two kinds apart.
template <>
struct json::Table<error_kinds::ApprovalRefused> {
  static constexpr std::string_view name = "struct variant PosError::ApprovalRefused";
  static constexpr auto fields = std::tuple{
      json::field("permission", &error_kinds::ApprovalRefused::permission),
  };
};

template <>
struct json::Table<error_kinds::PermissionRequired> {
  static constexpr std::string_view name = "struct variant PosError::PermissionRequired";
  static constexpr auto fields = std::tuple{
      json::field("permission", &error_kinds::PermissionRequired::permission),
  };
};

// Two limits in different units, one in cents and one in percent. They are written side by side
// and neither is converted into the other here.
template <>
struct json::Table<error_kinds::DiscountNeedsApproval> {
  static constexpr std::string_view name = "struct variant PosError::DiscountNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("cap_cents", &error_kinds::DiscountNeedsApproval::cap_cents),
      json::field("cap_percent", &error_kinds::DiscountNeedsApproval::cap_percent),
  };
};

// Written out as available, error, item_uuid, variant_uuid: "error" is not the first member, so a
// reader has to look it up by name and not by position.
template <>
struct json::Table<error_kinds::InsufficientStock> {
  static constexpr std::string_view name = "struct variant PosError::InsufficientStock";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &error_kinds::InsufficientStock::item_uuid),
      json::field("variant_uuid", &error_kinds::InsufficientStock::variant_uuid),
      json::field("available", &error_kinds::InsufficientStock::available),
  };
};

// The key is allowed_points here and available_points in NotEnoughPoints; reading one key for both
// kinds would miss one of them. The two credit kinds differ in the same way, with allowed_cents
// and available_cents.
template <>
struct json::Table<error_kinds::OfflineRedemptionCap> {
  static constexpr std::string_view name = "struct variant PosError::OfflineRedemptionCap";
  static constexpr auto fields = std::tuple{
      json::field("allowed_points", &error_kinds::OfflineRedemptionCap::allowed_points),
  };
};

template <>
struct json::Table<error_kinds::NotEnoughPoints> {
  static constexpr std::string_view name = "struct variant PosError::NotEnoughPoints";
  static constexpr auto fields = std::tuple{
      json::field("available_points", &error_kinds::NotEnoughPoints::available_points),
  };
};

template <>
struct json::Table<error_kinds::OfflineCreditCap> {
  static constexpr std::string_view name = "struct variant PosError::OfflineCreditCap";
  static constexpr auto fields = std::tuple{
      json::field("allowed_cents", &error_kinds::OfflineCreditCap::allowed_cents),
  };
};

template <>
struct json::Table<error_kinds::NotEnoughCredit> {
  static constexpr std::string_view name = "struct variant PosError::NotEnoughCredit";
  static constexpr auto fields = std::tuple{
      json::field("available_cents", &error_kinds::NotEnoughCredit::available_cents),
  };
};

template <>
struct json::Table<error_kinds::PaymentMethodNotAccepted> {
  static constexpr std::string_view name = "struct variant PosError::PaymentMethodNotAccepted";
  static constexpr auto fields = std::tuple{
      json::field("method", &error_kinds::PaymentMethodNotAccepted::method),
  };
};

template <>
struct json::Table<error_kinds::CustomerExists> {
  static constexpr std::string_view name = "struct variant PosError::CustomerExists";
  static constexpr auto fields = std::tuple{
      json::field("customer_uuid", &error_kinds::CustomerExists::customer_uuid),
  };
};

// line_uuid is shared by three return kinds: this one, ReturnQuantityInvalid and
// ReturnLineUnknown. Keep the key the same in all three if one lookup is to serve them.
template <>
struct json::Table<error_kinds::ReturnQuantityTooHigh> {
  static constexpr std::string_view name = "struct variant PosError::ReturnQuantityTooHigh";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &error_kinds::ReturnQuantityTooHigh::line_uuid),
      json::field("returnable", &error_kinds::ReturnQuantityTooHigh::returnable),
  };
};

template <>
struct json::Table<error_kinds::ReturnQuantityInvalid> {
  static constexpr std::string_view name = "struct variant PosError::ReturnQuantityInvalid";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &error_kinds::ReturnQuantityInvalid::line_uuid),
      json::field("whole_units", &error_kinds::ReturnQuantityInvalid::whole_units),
  };
};

template <>
struct json::Table<error_kinds::ReturnLineUnknown> {
  static constexpr std::string_view name = "struct variant PosError::ReturnLineUnknown";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &error_kinds::ReturnLineUnknown::line_uuid),
  };
};

template <>
struct json::Table<error_kinds::NoPrinter> {
  static constexpr std::string_view name = "struct variant PosError::NoPrinter";
  static constexpr auto fields = std::tuple{
      json::field("role", &error_kinds::NoPrinter::role),
  };
};

template <>
struct json::Table<error_kinds::PrinterInvalid> {
  static constexpr std::string_view name = "struct variant PosError::PrinterInvalid";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::PrinterInvalid::detail),
  };
};

// "error" holds the kind's code text, so the finer code needs a key of its own. Server, Database,
// Secrets, Scale and HubRefused have the same shape; written out it is code, detail, error.
template <>
struct json::Table<error_kinds::Print> {
  static constexpr std::string_view name = "struct variant PosError::Print";
  static constexpr auto fields = std::tuple{
      json::field("code", &error_kinds::Print::code),
      json::field("detail", &error_kinds::Print::detail),
  };
};

template <>
struct json::Table<error_kinds::LabelItemNotFound> {
  static constexpr std::string_view name = "struct variant PosError::LabelItemNotFound";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &error_kinds::LabelItemNotFound::item_uuid),
  };
};

// For a kind that wraps a lower layer, code() answers the wrapped code and not the text under
// "error". The two can differ, so the value to compare with code() is then the one under "code".
template <>
struct json::Table<error_kinds::Server> {
  static constexpr std::string_view name = "struct variant PosError::Server";
  static constexpr auto fields = std::tuple{
      json::field("code", &error_kinds::Server::code),
      json::field("detail", &error_kinds::Server::detail),
  };
};

template <>
struct json::Table<error_kinds::SyncBackingOff> {
  static constexpr std::string_view name = "struct variant PosError::SyncBackingOff";
  static constexpr auto fields = std::tuple{
      json::field("until_ms", &error_kinds::SyncBackingOff::until_ms),
  };
};

// The conversions keep the lower layer's message as detail, so this text comes from below and is
// not one of the till's own sentences. Programs should branch on the code.
template <>
struct json::Table<error_kinds::Database> {
  static constexpr std::string_view name = "struct variant PosError::Database";
  static constexpr auto fields = std::tuple{
      json::field("code", &error_kinds::Database::code),
      json::field("detail", &error_kinds::Database::detail),
  };
};

template <>
struct json::Table<error_kinds::Secrets> {
  static constexpr std::string_view name = "struct variant PosError::Secrets";
  static constexpr auto fields = std::tuple{
      json::field("code", &error_kinds::Secrets::code),
      json::field("detail", &error_kinds::Secrets::detail),
  };
};

// No code key, unlike Database and Secrets. Io, Archive and Picture each have detail as their one
// field and are told apart by "error".
template <>
struct json::Table<error_kinds::Io> {
  static constexpr std::string_view name = "struct variant PosError::Io";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::Io::detail),
  };
};

template <>
struct json::Table<error_kinds::Archive> {
  static constexpr std::string_view name = "struct variant PosError::Archive";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::Archive::detail),
  };
};

template <>
struct json::Table<error_kinds::Picture> {
  static constexpr std::string_view name = "struct variant PosError::Picture";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::Picture::detail),
  };
};

template <>
struct json::Table<error_kinds::NotFound> {
  static constexpr std::string_view name = "struct variant PosError::NotFound";
  static constexpr auto fields = std::tuple{
      json::field("what", &error_kinds::NotFound::what),
  };
};

// Of the kinds about scales, this one has both code and detail, ScaleSettingsInvalid has detail
// alone, and NoScale has no table.
template <>
struct json::Table<error_kinds::Scale> {
  static constexpr std::string_view name = "struct variant PosError::Scale";
  static constexpr auto fields = std::tuple{
      json::field("code", &error_kinds::Scale::code),
      json::field("detail", &error_kinds::Scale::detail),
  };
};

template <>
struct json::Table<error_kinds::ScaleSettingsInvalid> {
  static constexpr std::string_view name = "struct variant PosError::ScaleSettingsInvalid";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::ScaleSettingsInvalid::detail),
  };
};

// item_uuid is the same key as in InsufficientStock, LabelItemNotFound and
// BirthdayTreatItemMissing, so one lookup finds the item for all four.
template <>
struct json::Table<error_kinds::NotSoldByWeight> {
  static constexpr std::string_view name = "struct variant PosError::NotSoldByWeight";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &error_kinds::NotSoldByWeight::item_uuid),
  };
};

// Both weights use grams, so a reader can compare them directly. A weight of 15 against a minimum
// of 20 gives "grams": 15 and "minimum_grams": 20.
template <>
struct json::Table<error_kinds::WeightBelowMinimum> {
  static constexpr std::string_view name = "struct variant PosError::WeightBelowMinimum";
  static constexpr auto fields = std::tuple{
      json::field("grams", &error_kinds::WeightBelowMinimum::grams),
      json::field("minimum_grams", &error_kinds::WeightBelowMinimum::minimum_grams),
  };
};

// This kind and ScaleReadingInvalid point at a line by index, the return kinds by line_uuid. An
// index depends on the order of the lines, so it stops fitting once that list is changed.
template <>
struct json::Table<error_kinds::TypedWeightNotAllowed> {
  static constexpr std::string_view name = "struct variant PosError::TypedWeightNotAllowed";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &error_kinds::TypedWeightNotAllowed::line_index),
  };
};

template <>
struct json::Table<error_kinds::ScaleReadingInvalid> {
  static constexpr std::string_view name = "struct variant PosError::ScaleReadingInvalid";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &error_kinds::ScaleReadingInvalid::line_index),
      json::field("reason", &error_kinds::ScaleReadingInvalid::reason),
  };
};

template <>
struct json::Table<error_kinds::FloatNoteRequired> {
  static constexpr std::string_view name = "struct variant PosError::FloatNoteRequired";
  static constexpr auto fields = std::tuple{
      json::field("expected_cents", &error_kinds::FloatNoteRequired::expected_cents),
  };
};

// The limit is called threshold_cents here but cap_cents in DiscountNeedsApproval, though both
// kinds ask for approval; code that handles both has to read both names.
template <>
struct json::Table<error_kinds::CashEventNeedsApproval> {
  static constexpr std::string_view name = "struct variant PosError::CashEventNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("threshold_cents", &error_kinds::CashEventNeedsApproval::threshold_cents),
  };
};

template <>
struct json::Table<error_kinds::UnsyncedRecords> {
  static constexpr std::string_view name = "struct variant PosError::UnsyncedRecords";
  static constexpr auto fields = std::tuple{
      json::field("count", &error_kinds::UnsyncedRecords::count),
      json::field("parked", &error_kinds::UnsyncedRecords::parked),
  };
};

template <>
struct json::Table<error_kinds::ConfirmationMismatch> {
  static constexpr std::string_view name = "struct variant PosError::ConfirmationMismatch";
  static constexpr auto fields = std::tuple{
      json::field("expected", &error_kinds::ConfirmationMismatch::expected),
  };
};

// AppTooOld sends found and supported instead; these two kinds about versions share no key beside
// "error".
template <>
struct json::Table<error_kinds::UpdateRequired> {
  static constexpr std::string_view name = "struct variant PosError::UpdateRequired";
  static constexpr auto fields = std::tuple{
      json::field("min_app_version", &error_kinds::UpdateRequired::min_app_version),
  };
};

template <>
struct json::Table<error_kinds::PreferenceInvalid> {
  static constexpr std::string_view name = "struct variant PosError::PreferenceInvalid";
  static constexpr auto fields = std::tuple{
      json::field("key", &error_kinds::PreferenceInvalid::key),
  };
};

template <>
struct json::Table<error_kinds::TableTaken> {
  static constexpr std::string_view name = "struct variant PosError::TableTaken";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &error_kinds::TableTaken::sale_uuid),
  };
};

template <>
struct json::Table<error_kinds::OptionsMissing> {
  static constexpr std::string_view name = "struct variant PosError::OptionsMissing";
  static constexpr auto fields = std::tuple{
      json::field("group", &error_kinds::OptionsMissing::group),
      json::field("dish", &error_kinds::OptionsMissing::dish),
  };
};

// Adds max to the fields of OptionsMissing. With a limit of 3 the object is written as dish,
// error, group, then "max": 3.
template <>
struct json::Table<error_kinds::TooManyOptions> {
  static constexpr std::string_view name = "struct variant PosError::TooManyOptions";
  static constexpr auto fields = std::tuple{
      json::field("group", &error_kinds::TooManyOptions::group),
      json::field("dish", &error_kinds::TooManyOptions::dish),
      json::field("max", &error_kinds::TooManyOptions::max),
  };
};

// dish is given without a group, unlike in the two kinds above. Shared code for the option kinds
// has to allow for that.
template <>
struct json::Table<error_kinds::OptionNotOffered> {
  static constexpr std::string_view name = "struct variant PosError::OptionNotOffered";
  static constexpr auto fields = std::tuple{
      json::field("dish", &error_kinds::OptionNotOffered::dish),
  };
};

template <>
struct json::Table<error_kinds::SoldOut> {
  static constexpr std::string_view name = "struct variant PosError::SoldOut";
  // Two different names meet here: the static name above belongs to the table, while the field
  // "name" reads the kind's own member. PackageItemMissing has the same pair.
  static constexpr auto fields = std::tuple{
      json::field("name", &error_kinds::SoldOut::name),
  };
};

// Has detail without a code; HubRefused has both. HubNotSet and HubNotTrusted have no table.
template <>
struct json::Table<error_kinds::HubUnreachable> {
  static constexpr std::string_view name = "struct variant PosError::HubUnreachable";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::HubUnreachable::detail),
  };
};

template <>
struct json::Table<error_kinds::HubRefused> {
  static constexpr std::string_view name = "struct variant PosError::HubRefused";
  static constexpr auto fields = std::tuple{
      json::field("code", &error_kinds::HubRefused::code),
      json::field("detail", &error_kinds::HubRefused::detail),
  };
};

template <>
struct json::Table<error_kinds::KitchenTicketInvalid> {
  static constexpr std::string_view name = "struct variant PosError::KitchenTicketInvalid";
  static constexpr auto fields = std::tuple{
      json::field("detail", &error_kinds::KitchenTicketInvalid::detail),
  };
};

template <>
struct json::Table<error_kinds::TabPaymentInProgress> {
  static constexpr std::string_view name = "struct variant PosError::TabPaymentInProgress";
  static constexpr auto fields = std::tuple{
      json::field("holder", &error_kinds::TabPaymentInProgress::holder),
  };
};

// WaitlistCannotChange uses the same status key, but a reservation and a waitlist entry are
// separate things, so look at "error" before translating the value.
template <>
struct json::Table<error_kinds::ReservationCannotChange> {
  static constexpr std::string_view name = "struct variant PosError::ReservationCannotChange";
  static constexpr auto fields = std::tuple{
      json::field("status", &error_kinds::ReservationCannotChange::status),
  };
};

template <>
struct json::Table<error_kinds::ReservationAlreadySeated> {
  static constexpr std::string_view name = "struct variant PosError::ReservationAlreadySeated";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &error_kinds::ReservationAlreadySeated::sale_uuid),
  };
};

// BirthdayTreatNotFound and BirthdayTreatOtherCustomer are kinds of their own without a table, so
// a reader that shows the reason must handle those two by their code text.
template <>
struct json::Table<error_kinds::BirthdayTreatNotUsable> {
  static constexpr std::string_view name = "struct variant PosError::BirthdayTreatNotUsable";
  static constexpr auto fields = std::tuple{
      json::field("reason", &error_kinds::BirthdayTreatNotUsable::reason),
  };
};

template <>
struct json::Table<error_kinds::BirthdayTreatItemMissing> {
  static constexpr std::string_view name = "struct variant PosError::BirthdayTreatItemMissing";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &error_kinds::BirthdayTreatItemMissing::item_uuid),
  };
};

template <>
struct json::Table<error_kinds::WaitlistCannotChange> {
  static constexpr std::string_view name = "struct variant PosError::WaitlistCannotChange";
  static constexpr auto fields = std::tuple{
      json::field("status", &error_kinds::WaitlistCannotChange::status),
  };
};

// told_at is listed first, yet ready_at is written first. WaitlistNoticeLimit and
// WaitlistNoticeAlreadySent have no table, so a reader finds ready_at in this kind alone.
template <>
struct json::Table<error_kinds::WaitlistNoticeTooSoon> {
  static constexpr std::string_view name = "struct variant PosError::WaitlistNoticeTooSoon";
  static constexpr auto fields = std::tuple{
      json::field("told_at", &error_kinds::WaitlistNoticeTooSoon::told_at),
      json::field("ready_at", &error_kinds::WaitlistNoticeTooSoon::ready_at),
  };
};

template <>
struct json::Table<error_kinds::PackageItemMissing> {
  static constexpr std::string_view name = "struct variant PosError::PackageItemMissing";
  static constexpr auto fields = std::tuple{
      json::field("name", &error_kinds::PackageItemMissing::name),
  };
};

namespace errors {

// Takes one of two paths: Pricing is written by the pricing error itself, every other kind by its
// table or, without one, as its code text under "error". A new kind with fields needs its table
// above this method.
nlohmann::json PosError::serialize() const {
  // The pricing error's code and fields stand beside "error", in the same flat object.
  if (const auto* pricing = get<error_kinds::Pricing>()) {
    // An explicit empty object rather than the default null value, so write_fields receives
    // something it can add members to.
    nlohmann::json object = nlohmann::json::object();
    // Goes in before the pricing fields. The pricing error's own code, which code() returns, is a
    // separate value and must use another key than "error".
    object["error"] = std::string(error_kinds::Pricing::tag);
    pricing->error.write_fields(object);
    return object;
  }
  // Reached for every kind but Pricing, which has no table above. The first argument is the key
  // that holds the kind's code text; the frontend's reading depends on this spelling.
  return json::tagged_value("error", *this);
}

}  // namespace errors
