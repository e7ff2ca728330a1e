/*
 * Fixes the outward form of PosError: the code, message and JSON of its kinds. One table compares
 * kinds filled with sample values against exact text, and a compile-time walk then makes every
 * alternative of PosError::Kind with default values and checks that no two share a tag. The
 * remaining tests tie Permission values to their names and check copied, moved-from and reassigned
 * errors. A new kind changes the count in the walk, and its wording is checked only if it gets a
 * row in the table.
 */
#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace {

using errors::PosError;
namespace k = errors::kinds;

// One error with the three forms it must give. Rows start with a bare kind such as k::WrongPin{2},
// which relies on PosError converting implicitly from its kinds.
struct KindCase {
  PosError error;
  std::string_view code;
  // Owns its text, unlike the views beside it, because one Pricing row joins its message at run
  // time. A view would point at a temporary that is gone once the table is built.
  std::string message;
  std::string_view json;
};

TEST(PosErrorKinds, GiveTheirCodeMessageAndJson) {
  // DiskFull's second value is the floor in bytes: 50u << 20 is 52428800 and reads as 50 MB, a
  // floor of 1000 bytes still reads as 1 MB, and leaving it out gives 200 MB. With std::nullopt
  // the text names no floor, even though 257u << 20 = 269484032 bytes are free. Quantity counts
  // thousandths and is written as a string, so 2500 becomes "2.500". Absent values such as
  // variant_uuid are written as null, not left out.
  const KindCase cases[] = {
      {k::NotEnrolled{}, "not_enrolled", "this till is not set up yet", R"({"error":"not_enrolled"})"},
      {k::MustSetUpAgain{"the saved secrets cannot be read on this computer"}, "must_set_up_again",
       "this till must be set up again: the saved secrets cannot be read on this computer",
       R"({"detail":"the saved secrets cannot be read on this computer","error":"must_set_up_again"})"},
      // The numbers travel only in the JSON form.
      {k::AppTooOld{17, 16}, "app_too_old", "the database was made by a newer app version",
       R"({"error":"app_too_old","found":17,"supported":16})"},
      {k::DiskFull{18446744073709551615u}, "disk_full", "less than 200 MB of disk space is free",
       R"({"error":"disk_full","free_bytes":18446744073709551615})"},
      // The text names the floor the free bytes fell below, or says the disk itself took no more.
      {k::DiskFull{4096, 50u << 20}, "disk_full", "less than 50 MB of disk space is free",
       R"({"error":"disk_full","free_bytes":4096})"},
      {k::DiskFull{10, 1000}, "disk_full", "less than 1 MB of disk space is free",
       R"({"error":"disk_full","free_bytes":10})"},
      {k::DiskFull{257u << 20, std::nullopt}, "disk_full",
       "the disk takes no more: no space, inode or quota is left",
       R"({"error":"disk_full","free_bytes":269484032})"},
      {k::AccessDenied{"/home/till/data/dev-1/till.db", "till", "root", "Permission denied"}, "access_denied",
       "the till's user till may not use /home/till/data/dev-1/till.db (it belongs to root)",
       R"({"error":"access_denied","os_error":"Permission denied","owner":"root","path":"/home/till/data/dev-1/till.db","user":"till"})"},
      // The disk's failure travels whole in the form.
      {k::MayHaveBeenKept{{{"error", "io"}, {"detail", "/d/till.db-wal: fsync"}}, "T01-000042"}, "may_have_been_kept",
       "the disk failed while this was being saved; it may have been kept",
       R"({"cause":{"detail":"/d/till.db-wal: fsync","error":"io"},"error":"may_have_been_kept","receipt_number":"T01-000042"})"},
      {k::RestartRequired{}, "restart_required",
       "an earlier save may have been kept; start the till again before saving anything more",
       R"({"error":"restart_required","receipt_number":null})"},
      {k::WrongPin{2}, "wrong_pin", "wrong PIN", R"({"attempts_left":2,"error":"wrong_pin"})"},
      {k::PinLocked{-5}, "pin_locked", "too many wrong PINs", R"({"error":"pin_locked","until_ms":-5})"},
      {k::ApprovalRefused{Permission::PosCashPayOut}, "approval_refused", "no manager with that PIN may approve this",
       R"({"error":"approval_refused","permission":"tenant.pos.cash.pay_out"})"},
      {k::PermissionRequired{Permission::PosShiftsManage}, "permission_required", "this needs PosShiftsManage",
       R"({"error":"permission_required","permission":"tenant.pos.shifts.manage"})"},
      {k::ShiftBelongsToAnother{}, "shift_belongs_to_another", "only the cashier or a manager can close this shift",
       R"({"error":"shift_belongs_to_another"})"},
      {k::Pricing{pricing::PricingError{pricing::perr::EmptyCart{}}}, "empty_cart", "pricing: the cart has no lines",
       R"({"code":"empty_cart","error":"pricing"})"},
      {k::Pricing{pricing::PricingError{pricing::perr::TendersDoNotMatchTotal{900, 1000}}},
       "tenders_do_not_match_total",
       "pricing: " + pricing::PricingError{pricing::perr::TendersDoNotMatchTotal{900, 1000}}.message(),
       R"({"code":"tenders_do_not_match_total","error":"pricing","paid_cents":900,"total_cents":1000})"},
      {k::DiscountNeedsApproval{50000, 10}, "discount_needs_approval", "discount above the cap needs a manager",
       R"({"cap_cents":50000,"cap_percent":10,"error":"discount_needs_approval"})"},
      {k::InsufficientStock{"item-1", std::nullopt, pricing::Quantity{2500}}, "insufficient_stock", "not enough stock",
       R"({"available":"2.500","error":"insufficient_stock","item_uuid":"item-1","variant_uuid":null})"},
      {k::InsufficientStock{"item-1", "var-2", pricing::Quantity{-1000}}, "insufficient_stock", "not enough stock",
       R"({"available":"-1.000","error":"insufficient_stock","item_uuid":"item-1","variant_uuid":"var-2"})"},
      {k::PaymentMethodNotAccepted{"card"}, "payment_method_not_accepted", "this business does not take card",
       R"({"error":"payment_method_not_accepted","method":"card"})"},
      {k::ReturnQuantityInvalid{"line-1", true}, "return_quantity_invalid",
       "enter a whole number of 1 or more, or a quantity above 0",
       R"({"error":"return_quantity_invalid","line_uuid":"line-1","whole_units":true})"},
      {k::NoPrinter{"kitchen"}, "no_printer", "no printer is set up for kitchen",
       R"({"error":"no_printer","role":"kitchen"})"},
      {k::Print{"printer_timeout", "the printer did not answer in time"}, "printer_timeout",
       "printing: the printer did not answer in time",
       R"({"code":"printer_timeout","detail":"the printer did not answer in time","error":"print"})"},
      {k::Server{"rate_limited", "too many requests"}, "rate_limited", "the server: too many requests",
       R"({"code":"rate_limited","detail":"too many requests","error":"server"})"},
      {k::Database{"disk_full", "sqlite: database or disk is full"}, "disk_full",
       "database: sqlite: database or disk is full",
       R"({"code":"disk_full","detail":"sqlite: database or disk is full","error":"database"})"},
      {k::Secrets{"secrets_io", "file system: denied"}, "secrets_io", "secret store: file system: denied",
       R"({"code":"secrets_io","detail":"file system: denied","error":"secrets"})"},
      {k::Io{"No space left on device"}, "io", "file system: No space left on device",
       R"({"detail":"No space left on device","error":"io"})"},
      {k::Archive{"Malloc failure"}, "archive", "zip archive: Malloc failure",
       R"({"detail":"Malloc failure","error":"archive"})"},
      {k::Picture{"the picture server answered 404"}, "picture", "pictures: the picture server answered 404",
       R"({"detail":"the picture server answered 404","error":"picture"})"},
      {k::NotFound{"sale s-1"}, "not_found", "not found: sale s-1", R"({"error":"not_found","what":"sale s-1"})"},
      {k::Scale{"scale_unstable", "the weight is not stable"}, "scale_unstable", "scale: the weight is not stable",
       R"({"code":"scale_unstable","detail":"the weight is not stable","error":"scale"})"},
      {k::TypedWeightNotAllowed{3}, "typed_weight_not_allowed",
       "weights must come from the scale on this till; a manager can allow a typed weight",
       R"({"error":"typed_weight_not_allowed","line_index":3})"},
      {k::ScaleReadingInvalid{1, "already_used"}, "scale_reading_invalid",
       "the scale reading on this line cannot be used: already_used",
       R"({"error":"scale_reading_invalid","line_index":1,"reason":"already_used"})"},
      {k::UnsyncedRecords{4, 1}, "unsynced_records", "this till has unsynced records or suspended sales",
       R"({"count":4,"error":"unsynced_records","parked":1})"},
      {k::PreferenceInvalid{"theme"}, "preference_invalid", "that setting is not valid",
       R"({"error":"preference_invalid","key":"theme"})"},
      {k::TooManyOptions{"Sides", "Burger", 2}, "too_many_options", "too many options for this dish",
       R"({"dish":"Burger","error":"too_many_options","group":"Sides","max":2})"},
      {k::HubUnreachable{"connection refused"}, "hub_unreachable",
       "the store hub cannot be reached: connection refused",
       R"({"detail":"connection refused","error":"hub_unreachable"})"},
      {k::HubRefused{"ticket_closed", "the ticket is closed"}, "ticket_closed",
       "the store hub refused: the ticket is closed",
       R"({"code":"ticket_closed","detail":"the ticket is closed","error":"hub_refused"})"},
      {k::KitchenTicketInvalid{"no station"}, "kitchen_ticket_invalid",
       "a kitchen ticket needs a station and at least one dish",
       R"({"detail":"no station","error":"kitchen_ticket_invalid"})"},
      {k::TabPaymentInProgress{"Till 2"}, "tab_payment_in_progress", "this bill is being paid on Till 2",
       R"({"error":"tab_payment_in_progress","holder":"Till 2"})"},
      {k::ReservationCannotChange{"no_show"}, "reservation_cannot_change",
       "that reservation is no_show and cannot be changed here",
       R"({"error":"reservation_cannot_change","status":"no_show"})"},
      {k::WaitlistCannotChange{"seated"}, "waitlist_cannot_change", "that party is seated and cannot be changed here",
       R"({"error":"waitlist_cannot_change","status":"seated"})"},
      {k::WaitlistNoticeTooSoon{"14:02", "14:07"}, "waitlist_notice_too_soon",
       "the guest was told at 14:02; tell them again from 14:07",
       R"({"error":"waitlist_notice_too_soon","ready_at":"14:07","told_at":"14:02"})"},
      {k::PackageItemMissing{"\"Chips\""}, "package_item_missing", "\"Chips\" in the package is not on this POS yet",
       R"({"error":"package_item_missing","name":"\"Chips\""})"},
      {k::WaitlistNoticeAlreadySent{}, "waitlist_notice_already_sent",
       "Table ready was already sent and has not reached Vorlek yet", R"({"error":"waitlist_notice_already_sent"})"},
  };
  for (const auto& c : cases) {
    // The JSON is the label because codes repeat: disk_full occurs in several rows.
    SCOPED_TRACE(c.json);
    // For a kind that wraps another failure this is the carried code, not the tag:
    // HubRefused{"ticket_closed", ...} answers ticket_closed while its JSON has hub_refused under
    // "error".
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.serialize().dump(), c.json);
  }
}

// Goes through the variant by index, so a new kind is covered without being listed. Each
// alternative must be default constructible for this to compile.
TEST(PosErrorKinds, EveryKindNamesItselfUnderErrorWithADistinctCode) {
  std::set<std::string> seen;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const PosError error{std::variant_alternative_t<I, PosError::Kind>{}};
          const auto form = error.serialize();
          // A failed ASSERT returns from the inner lambda only, so the walk goes on with the next
          // kind.
          ASSERT_TRUE(form.is_object());
          const std::string tag = form.at("error").get<std::string>();
          // insert gives false in second when the tag is already in the set, which exposes two
          // kinds with the same tag.
          EXPECT_TRUE(seen.insert(tag).second) << tag;
          EXPECT_FALSE(error.message().empty()) << tag;
          // Only the wrapping kinds and the pricing kind take their code from what they carry.
          if (!form.contains("code")) {
            // A form without a "code" field must use its tag as the code. The others are let off,
            // as Scale has codes such as scale_unstable under the tag scale.
            EXPECT_EQ(error.code(), tag);
          }
        }(),
        ...);
  }(std::make_index_sequence<std::variant_size_v<PosError::Kind>>{});
  // Each kind adds one tag, so without duplicates the size is the number of alternatives. Adding
  // or removing a kind means changing this number, and a repeated tag makes the size too small.
  EXPECT_EQ(seen.size(), 149u);
}

// These names appear in messages, while the JSON carries a dotted text: PosShiftsManage is
// tenant.pos.shifts.manage there.
TEST(PosErrorKinds, PermissionNamesAreTheCamelCaseOfTheirTexts) {
  // Stands in the order of the enum's values, because the index is cast to Permission below: index
  // 11 must be PosCashPayOut. A permission inserted in the middle of the enum needs its name at
  // the same position here, or the names after it no longer match.
  constexpr std::string_view kNames[] = {
      "StaffActivityView", "StaffPinsManage",       "PointsVoid",      "VisitsEdit",        "StockManage",
      "CustomersEnrol",    "PointsRedeemConfirm",   "PosDevicesManage", "PosShiftsView",    "PosShiftsViewExpected",
      "PosShiftsManage",   "PosCashPayOut",         "PosWeightsTypeIn", "PosSentLinesVoid", "PosTablesTransfer",
      "PosTabsLeftUnpaid", "PointsAward",           "ReservationsManage",
  };
  static_assert(std::size(kNames) == 18);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const auto permission = static_cast<Permission>(i);
    EXPECT_EQ(errors::permission_name(permission), kNames[i]);
    EXPECT_EQ(PosError(k::PermissionRequired{permission}).message(), "this needs " + std::string(kNames[i]));
  }
}

}  // namespace

TEST(PosErrorValues, CopiesAndMovedFromErrorsKeepTheirKind) {
  PosError error{k::WrongPin{2}};
  const PosError copy = error;
  // error is read again after this move: a moved-from PosError is required to keep its kind and
  // its value, just like the copy.
  const PosError moved = std::move(error);
  // Holds pointers because a list of PosError values would copy each one, and the loop would then
  // check a copy instead of the moved-from object.
  for (const PosError* e : std::initializer_list<const PosError*>{&copy, &moved, &error}) {
    // An ASSERT because get<k::WrongPin>() is dereferenced below, and get returns nullptr for a
    // kind the error does not hold.
    ASSERT_TRUE(e->is<k::WrongPin>());
    EXPECT_FALSE(e->is<k::PinLocked>());
    EXPECT_EQ(e->get<k::PinLocked>(), nullptr);
    EXPECT_EQ(e->get<k::WrongPin>()->attempts_left, 2);
    EXPECT_EQ(e->serialize().dump(), R"({"attempts_left":2,"error":"wrong_pin"})");
  }
  // A moved-from error can take a different kind. The copy made earlier keeps wrong_pin, which
  // shows that the two share no state.
  error = k::PinLocked{7};
  EXPECT_EQ(error.code(), "pin_locked");
  EXPECT_EQ(copy.code(), "wrong_pin");
}
