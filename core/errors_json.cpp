// The JSON form of the till error, from one field table per kind. Kinds without fields need no table:
// their form is the code text alone. The form is never read back.
#include <tuple>

#include "core/errors.hpp"
#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

namespace kinds = errors::kinds;

template <>
struct json::Table<kinds::MustSetUpAgain> {
  static constexpr std::string_view name = "struct variant PosError::MustSetUpAgain";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::MustSetUpAgain::detail),
  };
};

template <>
struct json::Table<kinds::AppTooOld> {
  static constexpr std::string_view name = "struct variant PosError::AppTooOld";
  static constexpr auto fields = std::tuple{
      json::field("found", &kinds::AppTooOld::found),
      json::field("supported", &kinds::AppTooOld::supported),
  };
};

template <>
struct json::Table<kinds::DiskFull> {
  static constexpr std::string_view name = "struct variant PosError::DiskFull";
  static constexpr auto fields = std::tuple{
      json::field("free_bytes", &kinds::DiskFull::free_bytes),
  };
};

template <>
struct json::Table<kinds::WrongPin> {
  static constexpr std::string_view name = "struct variant PosError::WrongPin";
  static constexpr auto fields = std::tuple{
      json::field("attempts_left", &kinds::WrongPin::attempts_left),
  };
};

template <>
struct json::Table<kinds::PinLocked> {
  static constexpr std::string_view name = "struct variant PosError::PinLocked";
  static constexpr auto fields = std::tuple{
      json::field("until_ms", &kinds::PinLocked::until_ms),
  };
};

template <>
struct json::Table<kinds::ApprovalRefused> {
  static constexpr std::string_view name = "struct variant PosError::ApprovalRefused";
  static constexpr auto fields = std::tuple{
      json::field("permission", &kinds::ApprovalRefused::permission),
  };
};

template <>
struct json::Table<kinds::PermissionRequired> {
  static constexpr std::string_view name = "struct variant PosError::PermissionRequired";
  static constexpr auto fields = std::tuple{
      json::field("permission", &kinds::PermissionRequired::permission),
  };
};

template <>
struct json::Table<kinds::DiscountNeedsApproval> {
  static constexpr std::string_view name = "struct variant PosError::DiscountNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("cap_cents", &kinds::DiscountNeedsApproval::cap_cents),
      json::field("cap_percent", &kinds::DiscountNeedsApproval::cap_percent),
  };
};

template <>
struct json::Table<kinds::InsufficientStock> {
  static constexpr std::string_view name = "struct variant PosError::InsufficientStock";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &kinds::InsufficientStock::item_uuid),
      json::field("variant_uuid", &kinds::InsufficientStock::variant_uuid),
      json::field("available", &kinds::InsufficientStock::available),
  };
};

template <>
struct json::Table<kinds::OfflineRedemptionCap> {
  static constexpr std::string_view name = "struct variant PosError::OfflineRedemptionCap";
  static constexpr auto fields = std::tuple{
      json::field("allowed_points", &kinds::OfflineRedemptionCap::allowed_points),
  };
};

template <>
struct json::Table<kinds::NotEnoughPoints> {
  static constexpr std::string_view name = "struct variant PosError::NotEnoughPoints";
  static constexpr auto fields = std::tuple{
      json::field("available_points", &kinds::NotEnoughPoints::available_points),
  };
};

template <>
struct json::Table<kinds::OfflineCreditCap> {
  static constexpr std::string_view name = "struct variant PosError::OfflineCreditCap";
  static constexpr auto fields = std::tuple{
      json::field("allowed_cents", &kinds::OfflineCreditCap::allowed_cents),
  };
};

template <>
struct json::Table<kinds::NotEnoughCredit> {
  static constexpr std::string_view name = "struct variant PosError::NotEnoughCredit";
  static constexpr auto fields = std::tuple{
      json::field("available_cents", &kinds::NotEnoughCredit::available_cents),
  };
};

template <>
struct json::Table<kinds::PaymentMethodNotAccepted> {
  static constexpr std::string_view name = "struct variant PosError::PaymentMethodNotAccepted";
  static constexpr auto fields = std::tuple{
      json::field("method", &kinds::PaymentMethodNotAccepted::method),
  };
};

template <>
struct json::Table<kinds::CustomerExists> {
  static constexpr std::string_view name = "struct variant PosError::CustomerExists";
  static constexpr auto fields = std::tuple{
      json::field("customer_uuid", &kinds::CustomerExists::customer_uuid),
  };
};

template <>
struct json::Table<kinds::ReturnQuantityTooHigh> {
  static constexpr std::string_view name = "struct variant PosError::ReturnQuantityTooHigh";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &kinds::ReturnQuantityTooHigh::line_uuid),
      json::field("returnable", &kinds::ReturnQuantityTooHigh::returnable),
  };
};

template <>
struct json::Table<kinds::ReturnQuantityInvalid> {
  static constexpr std::string_view name = "struct variant PosError::ReturnQuantityInvalid";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &kinds::ReturnQuantityInvalid::line_uuid),
      json::field("whole_units", &kinds::ReturnQuantityInvalid::whole_units),
  };
};

template <>
struct json::Table<kinds::ReturnLineUnknown> {
  static constexpr std::string_view name = "struct variant PosError::ReturnLineUnknown";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &kinds::ReturnLineUnknown::line_uuid),
  };
};

template <>
struct json::Table<kinds::NoPrinter> {
  static constexpr std::string_view name = "struct variant PosError::NoPrinter";
  static constexpr auto fields = std::tuple{
      json::field("role", &kinds::NoPrinter::role),
  };
};

template <>
struct json::Table<kinds::PrinterInvalid> {
  static constexpr std::string_view name = "struct variant PosError::PrinterInvalid";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::PrinterInvalid::detail),
  };
};

template <>
struct json::Table<kinds::Print> {
  static constexpr std::string_view name = "struct variant PosError::Print";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::Print::code),
      json::field("detail", &kinds::Print::detail),
  };
};

template <>
struct json::Table<kinds::LabelItemNotFound> {
  static constexpr std::string_view name = "struct variant PosError::LabelItemNotFound";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &kinds::LabelItemNotFound::item_uuid),
  };
};

template <>
struct json::Table<kinds::Server> {
  static constexpr std::string_view name = "struct variant PosError::Server";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::Server::code),
      json::field("detail", &kinds::Server::detail),
  };
};

template <>
struct json::Table<kinds::SyncBackingOff> {
  static constexpr std::string_view name = "struct variant PosError::SyncBackingOff";
  static constexpr auto fields = std::tuple{
      json::field("until_ms", &kinds::SyncBackingOff::until_ms),
  };
};

template <>
struct json::Table<kinds::Database> {
  static constexpr std::string_view name = "struct variant PosError::Database";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::Database::code),
      json::field("detail", &kinds::Database::detail),
  };
};

template <>
struct json::Table<kinds::Secrets> {
  static constexpr std::string_view name = "struct variant PosError::Secrets";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::Secrets::code),
      json::field("detail", &kinds::Secrets::detail),
  };
};

template <>
struct json::Table<kinds::Io> {
  static constexpr std::string_view name = "struct variant PosError::Io";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::Io::detail),
  };
};

template <>
struct json::Table<kinds::NotFound> {
  static constexpr std::string_view name = "struct variant PosError::NotFound";
  static constexpr auto fields = std::tuple{
      json::field("what", &kinds::NotFound::what),
  };
};

template <>
struct json::Table<kinds::Scale> {
  static constexpr std::string_view name = "struct variant PosError::Scale";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::Scale::code),
      json::field("detail", &kinds::Scale::detail),
  };
};

template <>
struct json::Table<kinds::ScaleSettingsInvalid> {
  static constexpr std::string_view name = "struct variant PosError::ScaleSettingsInvalid";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::ScaleSettingsInvalid::detail),
  };
};

template <>
struct json::Table<kinds::NotSoldByWeight> {
  static constexpr std::string_view name = "struct variant PosError::NotSoldByWeight";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &kinds::NotSoldByWeight::item_uuid),
  };
};

template <>
struct json::Table<kinds::WeightBelowMinimum> {
  static constexpr std::string_view name = "struct variant PosError::WeightBelowMinimum";
  static constexpr auto fields = std::tuple{
      json::field("grams", &kinds::WeightBelowMinimum::grams),
      json::field("minimum_grams", &kinds::WeightBelowMinimum::minimum_grams),
  };
};

template <>
struct json::Table<kinds::TypedWeightNotAllowed> {
  static constexpr std::string_view name = "struct variant PosError::TypedWeightNotAllowed";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &kinds::TypedWeightNotAllowed::line_index),
  };
};

template <>
struct json::Table<kinds::ScaleReadingInvalid> {
  static constexpr std::string_view name = "struct variant PosError::ScaleReadingInvalid";
  static constexpr auto fields = std::tuple{
      json::field("line_index", &kinds::ScaleReadingInvalid::line_index),
      json::field("reason", &kinds::ScaleReadingInvalid::reason),
  };
};

template <>
struct json::Table<kinds::FloatNoteRequired> {
  static constexpr std::string_view name = "struct variant PosError::FloatNoteRequired";
  static constexpr auto fields = std::tuple{
      json::field("expected_cents", &kinds::FloatNoteRequired::expected_cents),
  };
};

template <>
struct json::Table<kinds::CashEventNeedsApproval> {
  static constexpr std::string_view name = "struct variant PosError::CashEventNeedsApproval";
  static constexpr auto fields = std::tuple{
      json::field("threshold_cents", &kinds::CashEventNeedsApproval::threshold_cents),
  };
};

template <>
struct json::Table<kinds::UnsyncedRecords> {
  static constexpr std::string_view name = "struct variant PosError::UnsyncedRecords";
  static constexpr auto fields = std::tuple{
      json::field("count", &kinds::UnsyncedRecords::count),
      json::field("parked", &kinds::UnsyncedRecords::parked),
  };
};

template <>
struct json::Table<kinds::ConfirmationMismatch> {
  static constexpr std::string_view name = "struct variant PosError::ConfirmationMismatch";
  static constexpr auto fields = std::tuple{
      json::field("expected", &kinds::ConfirmationMismatch::expected),
  };
};

template <>
struct json::Table<kinds::UpdateRequired> {
  static constexpr std::string_view name = "struct variant PosError::UpdateRequired";
  static constexpr auto fields = std::tuple{
      json::field("min_app_version", &kinds::UpdateRequired::min_app_version),
  };
};

template <>
struct json::Table<kinds::PreferenceInvalid> {
  static constexpr std::string_view name = "struct variant PosError::PreferenceInvalid";
  static constexpr auto fields = std::tuple{
      json::field("key", &kinds::PreferenceInvalid::key),
  };
};

template <>
struct json::Table<kinds::TableTaken> {
  static constexpr std::string_view name = "struct variant PosError::TableTaken";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::TableTaken::sale_uuid),
  };
};

template <>
struct json::Table<kinds::OptionsMissing> {
  static constexpr std::string_view name = "struct variant PosError::OptionsMissing";
  static constexpr auto fields = std::tuple{
      json::field("group", &kinds::OptionsMissing::group),
      json::field("dish", &kinds::OptionsMissing::dish),
  };
};

template <>
struct json::Table<kinds::TooManyOptions> {
  static constexpr std::string_view name = "struct variant PosError::TooManyOptions";
  static constexpr auto fields = std::tuple{
      json::field("group", &kinds::TooManyOptions::group),
      json::field("dish", &kinds::TooManyOptions::dish),
      json::field("max", &kinds::TooManyOptions::max),
  };
};

template <>
struct json::Table<kinds::OptionNotOffered> {
  static constexpr std::string_view name = "struct variant PosError::OptionNotOffered";
  static constexpr auto fields = std::tuple{
      json::field("dish", &kinds::OptionNotOffered::dish),
  };
};

template <>
struct json::Table<kinds::SoldOut> {
  static constexpr std::string_view name = "struct variant PosError::SoldOut";
  static constexpr auto fields = std::tuple{
      json::field("name", &kinds::SoldOut::name),
  };
};

template <>
struct json::Table<kinds::HubUnreachable> {
  static constexpr std::string_view name = "struct variant PosError::HubUnreachable";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::HubUnreachable::detail),
  };
};

template <>
struct json::Table<kinds::HubRefused> {
  static constexpr std::string_view name = "struct variant PosError::HubRefused";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::HubRefused::code),
      json::field("detail", &kinds::HubRefused::detail),
  };
};

template <>
struct json::Table<kinds::KitchenTicketInvalid> {
  static constexpr std::string_view name = "struct variant PosError::KitchenTicketInvalid";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::KitchenTicketInvalid::detail),
  };
};

template <>
struct json::Table<kinds::TabPaymentInProgress> {
  static constexpr std::string_view name = "struct variant PosError::TabPaymentInProgress";
  static constexpr auto fields = std::tuple{
      json::field("holder", &kinds::TabPaymentInProgress::holder),
  };
};

template <>
struct json::Table<kinds::ReservationCannotChange> {
  static constexpr std::string_view name = "struct variant PosError::ReservationCannotChange";
  static constexpr auto fields = std::tuple{
      json::field("status", &kinds::ReservationCannotChange::status),
  };
};

template <>
struct json::Table<kinds::ReservationAlreadySeated> {
  static constexpr std::string_view name = "struct variant PosError::ReservationAlreadySeated";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::ReservationAlreadySeated::sale_uuid),
  };
};

template <>
struct json::Table<kinds::BirthdayTreatNotUsable> {
  static constexpr std::string_view name = "struct variant PosError::BirthdayTreatNotUsable";
  static constexpr auto fields = std::tuple{
      json::field("reason", &kinds::BirthdayTreatNotUsable::reason),
  };
};

template <>
struct json::Table<kinds::BirthdayTreatItemMissing> {
  static constexpr std::string_view name = "struct variant PosError::BirthdayTreatItemMissing";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &kinds::BirthdayTreatItemMissing::item_uuid),
  };
};

template <>
struct json::Table<kinds::WaitlistCannotChange> {
  static constexpr std::string_view name = "struct variant PosError::WaitlistCannotChange";
  static constexpr auto fields = std::tuple{
      json::field("status", &kinds::WaitlistCannotChange::status),
  };
};

template <>
struct json::Table<kinds::WaitlistNoticeTooSoon> {
  static constexpr std::string_view name = "struct variant PosError::WaitlistNoticeTooSoon";
  static constexpr auto fields = std::tuple{
      json::field("told_at", &kinds::WaitlistNoticeTooSoon::told_at),
      json::field("ready_at", &kinds::WaitlistNoticeTooSoon::ready_at),
  };
};

template <>
struct json::Table<kinds::PackageItemMissing> {
  static constexpr std::string_view name = "struct variant PosError::PackageItemMissing";
  static constexpr auto fields = std::tuple{
      json::field("name", &kinds::PackageItemMissing::name),
  };
};

namespace errors {

nlohmann::json PosError::serialize() const {
  // The pricing error's code and fields stand beside "error", in the same flat object.
  if (const auto* pricing = get<kinds::Pricing>()) {
    nlohmann::json object = nlohmann::json::object();
    object["error"] = std::string(kinds::Pricing::tag);
    pricing->error.write_fields(object);
    return object;
  }
  return json::tagged_value("error", *this);
}

}  // namespace errors
