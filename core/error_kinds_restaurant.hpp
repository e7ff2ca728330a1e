/*
 * Plain value types, one for each way a table-service, kitchen, hub, shared-bill, booking or
 * waitlist action is refused. The kinds hold no state in common and do not call one another. Code
 * that raises one picks the type and fills its fields; code that reports it reads the static
 * `tag`, then the static `text` or the `message()` built from those fields. The fields must be
 * filled first, because `message()` joins whatever they hold at the moment of the call and checks
 * nothing.
 */
#pragma once
// The kinds of the till core's error on the restaurant, kitchen, store hub, shared-bill, reservation and
// waitlist side. They follow those of core/error_kinds.hpp in the one declared order.
#include <cstdint>
#include <string>
#include <string_view>

namespace errors::kinds {

// ---- Restaurant bills and dishes ----

struct RestaurantOff {
  // A static view of a string literal, so it takes no room in the object and stays valid for the
  // whole run. It is the kind's code text, so changing it changes the code that is reported, while
  // the wording below can change without that effect.
  static constexpr std::string_view tag = "restaurant_off";
  static constexpr std::string_view text = "this business does not take table orders on the till";
};

struct TabNotOpen {
  static constexpr std::string_view tag = "tab_not_open";
  static constexpr std::string_view text = "that bill is not open on this till";
};

// The sentence does not say which bill is in the way. A caller that wants to lead staff to it has
// to read `sale_uuid`.
struct TableTaken {
  static constexpr std::string_view tag = "table_taken";
  static constexpr std::string_view text = "that table already has an open bill";
  std::string sale_uuid;  // the bill already open on the table
};

struct TableNotFound {
  static constexpr std::string_view tag = "table_not_found";
  static constexpr std::string_view text = "that table is not on the floor plan";
};

struct OptionsMissing {
  static constexpr std::string_view tag = "options_missing";
  static constexpr std::string_view text = "choose the options this dish needs";
  // The fixed text names neither the group nor the dish, so both travel as fields. They are two
  // strings in a row: a brace initialiser that swaps them still compiles, so keep the order group,
  // then dish.
  std::string group;
  std::string dish;
};

struct TooManyOptions {
  static constexpr std::string_view tag = "too_many_options";
  static constexpr std::string_view text = "too many options for this dish";
  std::string group;
  std::string dish;
  // Not part of the text either. The 0 is just the starting value, so whoever raises this kind
  // must set the real limit.
  std::int64_t max = 0;  // the most options the group takes
};

struct OptionNotOffered {
  static constexpr std::string_view tag = "option_not_offered";
  static constexpr std::string_view text = "that option is not offered with this dish";
  std::string dish;
};

struct SoldOut {
  static constexpr std::string_view tag = "sold_out";
  static constexpr std::string_view text = "that dish is sold out";
  std::string name;
};

struct LineNotOnTab {
  static constexpr std::string_view tag = "line_not_on_tab";
  static constexpr std::string_view text = "that line is not on this bill";
};

struct VoidReasonNeeded {
  static constexpr std::string_view tag = "void_reason_needed";
  static constexpr std::string_view text = "say why a dish already sent to the kitchen is taken off";
};

// The companion of VoidReasonNeeded. This one turns staff towards taking the dish off with a
// reason; that one asks for the reason when a sent dish is taken off without it.
struct LineAlreadySent {
  static constexpr std::string_view tag = "line_already_sent";
  static constexpr std::string_view text = "that dish was already sent to the kitchen; take it off with a reason";
};

struct LineQuantityFixed {
  static constexpr std::string_view tag = "line_quantity_fixed";
  static constexpr std::string_view text = "the quantity of that line cannot be changed";
};

struct GuestLinesWaiting {
  static constexpr std::string_view tag = "guest_lines_waiting";
  static constexpr std::string_view text = "a guest's order waits for a waiter to confirm it";
};

struct NothingToSend {
  static constexpr std::string_view tag = "nothing_to_send";
  static constexpr std::string_view text = "there is nothing to send";
};

struct MergeIntoItself {
  static constexpr std::string_view tag = "merge_into_itself";
  static constexpr std::string_view text = "a bill cannot be merged into itself";
};

// The rule runs both ways. With dishes 1, 2 and 3 and two guests, {1,2} and {3} is a valid split;
// {1,2,3} and {} leaves a guest without a dish, {1} and {2} leaves dish 3 without a guest, and
// {1,2} and {2,3} gives dish 2 to both.
struct SplitInvalid {
  static constexpr std::string_view tag = "split_invalid";
  static constexpr std::string_view text = "each guest needs at least one dish and every dish one guest";
};

// ---- Kitchen tickets, PIN-only sign-in and the shift owner ----

struct TicketNotFound {
  static constexpr std::string_view tag = "ticket_not_found";
  static constexpr std::string_view text = "that kitchen ticket is not on this till";
};

struct QuickSignInOff {
  static constexpr std::string_view tag = "quick_sign_in_off";
  static constexpr std::string_view text = "PIN-only sign-in is not on at this branch";
};

struct VoidNotReprinted {
  static constexpr std::string_view tag = "void_not_reprinted";
  static constexpr std::string_view text = "a VOID ticket is not printed again";
};

struct ShiftOwnerOnly {
  static constexpr std::string_view tag = "shift_owner_only";
  static constexpr std::string_view text = "only the shift's cashier or a manager can do this";
};

// ---- Store hub and kitchen screens ----

struct HubNotSet {
  static constexpr std::string_view tag = "hub_not_set";
  static constexpr std::string_view text = "no store hub address is set on this till";
};

// One kind covers two missing things, the certificate and the branch secret, and it has no field
// to tell which of them is absent.
struct HubNotTrusted {
  static constexpr std::string_view tag = "hub_not_trusted";
  static constexpr std::string_view text =
      "the server has not told this till the hub's certificate or the branch secret yet";
};

// Has a detail but does not wrap a lower layer, so its code stays its own `tag` and the cause
// shows in the message alone.
struct HubUnreachable {
  static constexpr std::string_view tag = "hub_unreachable";
  std::string detail;
  std::string message() const { return "the store hub cannot be reached: " + detail; }
};

struct HubRefused {
  static constexpr std::string_view tag = "hub_refused";
  // The one kind in this header that reports the lower layer's code: `code` stands in for `tag`.
  // The code is not in the message, so a detail of "bill is closed" reads "the store hub refused:
  // bill is closed" whatever the code is.
  static constexpr bool wraps_lower_layer = true;
  std::string code;
  std::string detail;
  std::string message() const { return "the store hub refused: " + detail; }
};

struct NotKitchenScreen {
  static constexpr std::string_view tag = "not_kitchen_screen";
  static constexpr std::string_view text = "this till is not a kitchen screen";
};

// The mirror of NotKitchenScreen: that kind answers kitchen-screen work asked of another till,
// this one answers selling or opening a shift on a kitchen screen.
struct KitchenScreenTill {
  static constexpr std::string_view tag = "kitchen_screen_till";
  static constexpr std::string_view text = "this till is a kitchen screen; it does not sell or open shifts";
};

// Differs from TicketNotFound in where the ticket was looked for: here on the hub, there on this
// till.
struct KitchenTicketUnknown {
  static constexpr std::string_view tag = "kitchen_ticket_unknown";
  static constexpr std::string_view text = "that kitchen ticket is not on the hub";
};

struct KitchenTicketInvalid {
  static constexpr std::string_view tag = "kitchen_ticket_invalid";
  static constexpr std::string_view text = "a kitchen ticket needs a station and at least one dish";
  // Kept beside the fixed text and not joined into it, unlike the detail of HubUnreachable.
  // Showing `text` alone leaves it out.
  std::string detail;
};

struct KitchenTicketDone {
  static constexpr std::string_view tag = "kitchen_ticket_done";
  static constexpr std::string_view text = "that kitchen ticket is already done";
};

// ---- Shared bills ----

struct TabPaymentInProgress {
  static constexpr std::string_view tag = "tab_payment_in_progress";
  std::string holder;  // the device holding the bill for payment
  std::string message() const { return "this bill is being paid on " + holder; }
};

struct SharedBillsOff {
  static constexpr std::string_view tag = "shared_bills_off";
  static constexpr std::string_view text = "this branch keeps its bills on its till";
};

// ---- Reservations and birthday treats ----

struct ReservationNotFound {
  static constexpr std::string_view tag = "reservation_not_found";
  static constexpr std::string_view text = "that reservation is not on this POS";
};

struct ReservationCannotChange {
  static constexpr std::string_view tag = "reservation_cannot_change";
  // Lands in the middle of a sentence, so it has to be a readable word: "cancelled" gives "that
  // reservation is cancelled and cannot be changed here".
  std::string status;
  std::string message() const { return "that reservation is " + status + " and cannot be changed here"; }
};

struct ReservationAlreadySeated {
  static constexpr std::string_view tag = "reservation_already_seated";
  static constexpr std::string_view text = "that reservation is already seated on a bill";
  std::string sale_uuid;  // the bill it is seated on
};

struct PartySizeInvalid {
  static constexpr std::string_view tag = "party_size_invalid";
  static constexpr std::string_view text = "type how many guests came";
};

struct BirthdayTreatNotFound {
  static constexpr std::string_view tag = "birthday_treat_not_found";
  static constexpr std::string_view text = "that birthday treat is not on this POS";
};

struct BirthdayTreatNotUsable {
  static constexpr std::string_view tag = "birthday_treat_not_usable";
  std::string reason;
  std::string message() const { return "that birthday treat cannot be used: " + reason; }
};

struct BirthdayTreatOtherCustomer {
  static constexpr std::string_view tag = "birthday_treat_other_customer";
  static constexpr std::string_view text = "add the customer whose birthday treat it is";
};

struct BirthdayTreatItemMissing {
  static constexpr std::string_view tag = "birthday_treat_item_missing";
  static constexpr std::string_view text = "add the treat's item to the sale first";
  // The text speaks only of "the treat's item", so this id is what tells a caller which item to
  // add.
  std::string item_uuid;
};

// ---- Waitlist and reservation packages ----

struct WaitlistEntryNotFound {
  static constexpr std::string_view tag = "waitlist_entry_not_found";
  static constexpr std::string_view text = "that party is not on this POS's waitlist";
};

struct WaitlistCannotChange {
  static constexpr std::string_view tag = "waitlist_cannot_change";
  std::string status;
  std::string message() const { return "that party is " + status + " and cannot be changed here"; }
};

struct WaitlistNoticeTooSoon {
  static constexpr std::string_view tag = "waitlist_notice_too_soon";
  std::string told_at;
  std::string ready_at;  // told_at and ready_at are display texts
  // The times go in exactly as given, with no parsing or formatting: "18:05" and "18:15" read "the
  // guest was told at 18:05; tell them again from 18:15". The joining works because a std::string
  // is one of the first two operands; two literals side by side could not be added.
  std::string message() const { return "the guest was told at " + told_at + "; tell them again from " + ready_at; }
};

// The limit of five is written into the sentence and not carried as a field, so a different limit
// needs this text changed with it.
struct WaitlistNoticeLimit {
  static constexpr std::string_view tag = "waitlist_notice_limit";
  static constexpr std::string_view text = "the guest was already told five times";
};

struct WaitlistGuestMissing {
  static constexpr std::string_view tag = "waitlist_guest_missing";
  static constexpr std::string_view text = "type the guest's name or phone";
};

// The bound of 600 minutes, ten hours, exists here as words only and must agree with the check
// that raises this kind. By the wording, 600 itself is still accepted.
struct WaitlistQuoteInvalid {
  static constexpr std::string_view tag = "waitlist_quote_invalid";
  static constexpr std::string_view text = "type a wait of up to 600 minutes";
};

struct WaitlistNoticeAlreadySent {
  static constexpr std::string_view tag = "waitlist_notice_already_sent";
  static constexpr std::string_view text = "Table ready was already sent and has not reached Vorlek yet";
};

struct PackageItemMissing {
  static constexpr std::string_view tag = "package_item_missing";
  // Opens the sentence, so it should be the item's display name and not an id: "Fruit platter"
  // gives "Fruit platter in the package is not on this POS yet".
  std::string name;  // the package line's item
  std::string message() const { return name + " in the package is not on this POS yet"; }
};

}  // namespace errors::kinds
