/*
 * Writes restaurant bills, kitchen tickets, sold-out marks and the kitchen board as JSON text. The
 * tables give the keys in output order, and a record held by another is written through its own
 * table, so one call on a TabView reaches its summary, lines, options, tickets and totals. Three
 * small adapters cover members that are written by their records' own writers. serialize() returns
 * new text, while TabView::write and the restaurant_lists functions append to the caller's string.
 * The tables must stay above these functions, which instantiate them.
 */
#include "records/tab_views.hpp"

#include "records/record_json.hpp"

namespace {

// Members whose records keep their tables in other files, written by those records' own writers.
struct TicketLinesText {
  // An adapter appends one complete JSON value and no key or comma. No brackets are added here, so
  // to_json_text must return the whole array with its own.
  static void write_text(std::string& out, const std::vector<TicketLine>& lines) {
    out += TicketLine::to_json_text(lines);
  }
};

// Passes the optional on without testing it, so BirthdayTreatOffer::write has to put out a value
// for a missing offer as well; otherwise the key would stand without one.
struct TreatOfferText {
  static void write_text(std::string& out, const std::optional<BirthdayTreatOffer>& offer) {
    BirthdayTreatOffer::write(out, offer);
  }
};

// Builds the array by hand from the text of single tickets, unlike TicketLinesText, which gets the
// list in one piece.
struct HubTicketsText {
  static void write_text(std::string& out, const std::vector<HubTicket>& tickets) {
    out += '[';
    for (std::size_t i = 0; i < tickets.size(); ++i) {
      // The comma goes before a ticket except the first, so two tickets give [a,b], one gives [a]
      // and an empty list gives [] with no stray comma.
      if (i) out += ',';
      out += tickets[i].to_json_text();
    }
    out += ']';
  }
};

}  // namespace

// Row order is the order of the keys in the text, so moving a row changes the output. The key is a
// plain string that the compiler does not tie to the member: a misspelt key, or two swapped
// members of the same type, still compiles.
template <>
struct json::Table<TabSummary> {
  using S = TabSummary;
  static constexpr std::string_view name = "struct TabSummary";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &S::sale_uuid),
      json::field("receipt_number", &S::receipt_number),
      json::field("order_type", &S::order_type),
      json::field("place", &S::place),
      json::field("dining_table_uuid", &S::dining_table_uuid),
      json::field("table_name", &S::table_name),
      json::field("covers", &S::covers),
      json::field("tab_name", &S::tab_name),
      json::field("waiter_staff_uuid", &S::waiter_staff_uuid),
      json::field("waiter_name", &S::waiter_name),
      json::field("opened_at", &S::opened_at),
      json::field("bill_printed_at", &S::bill_printed_at),
      json::field("total_cents", &S::total_cents),
      json::field("unsent_lines", &S::unsent_lines),
      json::field("ready_dishes", &S::ready_dishes),
      json::field("payment_hold", &S::payment_hold),
      json::field("edited_elsewhere", &S::edited_elsewhere),
      json::field("conflict_kind", &S::conflict_kind),
      json::field("alerts", &S::alerts),
  };
};

// Used for the optional `screen` of a ticket: a ticket without a mark has "screen":null, while a
// mark without an error is an object with "error":null.
template <>
struct json::Table<TicketScreenMark> {
  using M = TicketScreenMark;
  static constexpr std::string_view name = "struct TicketScreenMark";
  static constexpr auto fields = std::tuple{
      json::field("output", &M::output),
      json::field("state", &M::state),
      json::field("error", &M::error),
  };
};

// `lines` goes through TicketLinesText because the table for TicketLine is not in this file. The
// other rows use the general writer, which finds the TicketScreenMark table above for `screen`.
template <>
struct json::Table<TabTicket> {
  using T = TabTicket;
  static constexpr std::string_view name = "struct TabTicket";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &T::uuid),
      json::field("sale_uuid", &T::sale_uuid),
      json::field("kind", &T::kind),
      json::field("station_name", &T::station_name),
      json::field("ticket_number", &T::ticket_number),
      json::field("course", &T::course),
      json::field("sent_at", &T::sent_at),
      json::field("printed_at", &T::printed_at),
      json::field("print_attempts", &T::print_attempts),
      json::field("print_error", &T::print_error),
      json::field("printing", &T::printing),
      json::field("prints_elsewhere", &T::prints_elsewhere),
      json::field("place", &T::place),
      json::field_as<TicketLinesText>("lines", &T::lines),
      json::field("preview", &T::preview),
      json::field("screen", &T::screen),
      json::field("ready_at", &T::ready_at),
      json::field("bumped_at", &T::bumped_at),
      json::field("ready_line_uuids", &T::ready_line_uuids),
  };
};

// A bill without a customer has "customer":null; a customer without a name is still an object,
// with "name":null beside the uuid and phone.
template <>
struct json::Table<TabViewCustomer> {
  using C = TabViewCustomer;
  static constexpr std::string_view name = "struct TabViewCustomer";
  static constexpr auto fields = std::tuple{
      json::field("customer_uuid", &C::customer_uuid),
      json::field("name", &C::name),
      json::field("phone", &C::phone),
  };
};

// Quantity is a string and the charge an integer, so they differ in the text: "quantity":"2" is
// quoted, "charged_cents":150 is not.
template <>
struct json::Table<TabLineOption> {
  using O = TabLineOption;
  static constexpr std::string_view name = "struct TabLineOption";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &O::uuid),
      json::field("modifier_uuid", &O::modifier_uuid),
      json::field("name", &O::name),
      json::field("quantity", &O::quantity),
      json::field("charged_cents", &O::charged_cents),
      json::field("station_name", &O::station_name),
  };
};

// Options nest inside their line: a dish with two options is one element of the bill's `lines`
// with two elements in `options`. The three amounts are written as held; no sum is made or checked
// here.
template <>
struct json::Table<TabViewLine> {
  using L = TabViewLine;
  static constexpr std::string_view name = "struct TabViewLine";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &L::uuid),
      json::field("item_uuid", &L::item_uuid),
      json::field("name", &L::name),
      json::field("quantity", &L::quantity),
      json::field("unit_price_cents", &L::unit_price_cents),
      json::field("charged_cents", &L::charged_cents),
      json::field("total_cents", &L::total_cents),
      json::field("note", &L::note),
      json::field("seat", &L::seat),
      json::field("course", &L::course),
      json::field("sent_at", &L::sent_at),
      json::field("ready_at", &L::ready_at),
      json::field("station_name", &L::station_name),
      json::field("sold_out", &L::sold_out),
      json::field("is_deposit", &L::is_deposit),
      json::field("options", &L::options),
      json::field("added_elsewhere_at", &L::added_elsewhere_at),
      json::field("quantity_fixed", &L::quantity_fixed),
  };
};

// Nothing is worked out here, so whoever fills the record must make the amounts agree. A missing
// tax_cents goes out as null, which a reader can tell from a tax of 0.
template <>
struct json::Table<TabBillTotals> {
  using B = TabBillTotals;
  static constexpr std::string_view name = "struct TabBillTotals";
  static constexpr auto fields = std::tuple{
      json::field("subtotal_cents", &B::subtotal_cents),
      json::field("service_charge_cents", &B::service_charge_cents),
      json::field("service_charge_label", &B::service_charge_label),
      json::field("tax_cents", &B::tax_cents),
      json::field("total_cents", &B::total_cents),
      json::field("treat_discount_cents", &B::treat_discount_cents),
      json::field("deposit_cents", &B::deposit_cents),
      json::field("deposit_applied_cents", &B::deposit_applied_cents),
      json::field("due_cents", &B::due_cents),
      json::field("deposit_extra_cents", &B::deposit_extra_cents),
  };
};

// The summary's conflict_kind is a separate member from `kind` here. Each is written as found, so
// code that sets or clears one has to see to the other.
template <>
struct json::Table<TabConflict> {
  using C = TabConflict;
  static constexpr std::string_view name = "struct TabConflict";
  static constexpr auto fields = std::tuple{
      json::field("kind", &C::kind),
      json::field("reason", &C::reason),
      json::field("attempted_by_name", &C::attempted_by_name),
      json::field("attempted_at", &C::attempted_at),
  };
};

// Apart from `birthday`, a plain flag, the members are optional: a header with nothing filled in
// is an object of seven nulls and "birthday":false, not null.
template <>
struct json::Table<TabReservationHeader> {
  using R = TabReservationHeader;
  static constexpr std::string_view name = "struct TabReservationHeader";
  static constexpr auto fields = std::tuple{
      json::field("reservation_uuid", &R::reservation_uuid),
      json::field("reference", &R::reference),
      json::field("guest_name", &R::guest_name),
      json::field("party_size", &R::party_size),
      json::field("occasion_label", &R::occasion_label),
      json::field("birthday", &R::birthday),
      json::field("allergies", &R::allergies),
      json::field("special_requests", &R::special_requests),
  };
};

// `applied` and `refused` are independent flags, and no check here stops both from being true or
// both false.
template <>
struct json::Table<TabBirthdayTreat> {
  using T = TabBirthdayTreat;
  static constexpr std::string_view name = "struct TabBirthdayTreat";
  static constexpr auto fields = std::tuple{
      json::field("grant_uuid", &T::grant_uuid),
      json::field("description", &T::description),
      json::field("applied", &T::applied),
      json::field("refused", &T::refused),
      json::field("discount_cents", &T::discount_cents),
  };
};

// The top of the nesting. A member added to a nested record shows up here through that record's
// own table, but a member added to TabView needs a row of its own.
template <>
struct json::Table<TabView> {
  using V = TabView;
  static constexpr std::string_view name = "struct TabView";
  static constexpr auto fields = std::tuple{
      json::field("summary", &V::summary),
      json::field("tab_version", &V::tab_version),
      json::field("customer", &V::customer),
      json::field("delivery_address", &V::delivery_address),
      json::field("delivery_phone", &V::delivery_phone),
      json::field("delivery_by_staff_uuid", &V::delivery_by_staff_uuid),
      json::field("split_from_sale_uuid", &V::split_from_sale_uuid),
      json::field("age_confirmed", &V::age_confirmed),
      json::field("lines", &V::lines),
      json::field("tickets", &V::tickets),
      json::field("bill", &V::bill),
      json::field("held_courses", &V::held_courses),
      json::field("unsent_now", &V::unsent_now),
      json::field("conflict", &V::conflict),
      json::field("prompts_paid_cents", &V::prompts_paid_cents),
      json::field("reservation", &V::reservation),
      json::field("birthday_treat", &V::birthday_treat),
      json::field_as<TreatOfferText>("birthday_treat_offer", &V::birthday_treat_offer),
  };
};

// Tickets can appear twice in this answer: under `tab`, among the bill's tickets, and in the outer
// `tickets`, which holds those made by this send. The name lists are written as filled, so
// removing repeats from no_station is done before this point.
template <>
struct json::Table<SendTabResult> {
  using R = SendTabResult;
  static constexpr std::string_view name = "struct SendTabResult";
  static constexpr auto fields = std::tuple{
      json::field("tab", &R::tab),
      json::field("tickets", &R::tickets),
      json::field("no_station", &R::no_station),
      json::field("sold_out", &R::sold_out),
  };
};

// `until` is a text code while marked_at is an integer, so the two cannot be compared as times.
template <>
struct json::Table<SoldOutMark> {
  using M = SoldOutMark;
  static constexpr std::string_view name = "struct SoldOutMark";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &M::uuid),
      json::field("item_uuid", &M::item_uuid),
      json::field("variant_uuid", &M::variant_uuid),
      json::field("modifier_uuid", &M::modifier_uuid),
      json::field("name", &M::name),
      json::field("until", &M::until),
      json::field("marked_at", &M::marked_at),
  };
};

// OrphanedLines has no serialize(); in this file its table serves write_orphaned. `line_uuids` and
// `dishes` are separate lists, and nothing here makes their lengths match.
template <>
struct json::Table<OrphanedLines> {
  using O = OrphanedLines;
  static constexpr std::string_view name = "struct OrphanedLines";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &O::sale_uuid),
      json::field("place", &O::place),
      json::field("receipt_number", &O::receipt_number),
      json::field("closed_reason", &O::closed_reason),
      json::field("line_uuids", &O::line_uuids),
      json::field("dishes", &O::dishes),
  };
};

// `tickets` needs HubTicketsText, while `stations` goes through the general writer, so what that
// writer needs for KitchenScreenStation has to come from the included headers.
template <>
struct json::Table<KitchenBoard> {
  using B = KitchenBoard;
  static constexpr std::string_view name = "struct KitchenBoard";
  static constexpr auto fields = std::tuple{
      json::field("seq", &B::seq),
      json::field_as<HubTicketsText>("tickets", &B::tickets),
      json::field("stations", &B::stations),
      json::field("hub_time", &B::hub_time),
  };
};

std::string TabSummary::serialize() const { return json::to_text(*this); }
std::string TabTicket::serialize() const { return json::to_text(*this); }
std::string TabView::serialize() const { return json::to_text(*this); }
// Gives one array with the bills in list order, and [] for an empty list.
std::string TabView::serialize(const std::vector<TabView>& views) { return json::to_text(views); }
// Appends to `out` without clearing it or adding a separator; the caller places the commas. The
// json:: qualifier keeps the call from finding this member instead.
void TabView::write(std::string& out) const { json::write(out, *this); }
std::string SendTabResult::serialize() const { return json::to_text(*this); }
std::string SoldOutMark::serialize() const { return json::to_text(*this); }
std::string KitchenBoard::serialize() const { return json::to_text(*this); }

namespace restaurant_lists {

namespace {

// Appends one key with its list and no comma on either side. Called on `{` with the key "sold_out"
// and an empty list it leaves {"sold_out":[] so the caller still has to add a comma or the closing
// brace. The key is written even when the list is empty.
template <class T>
void write_list_field(std::string& out, std::string_view key, const std::vector<T>& list) {
  json::write_string(out, key);
  out += ':';
  json::write(out, list);
}

}  // namespace

void write_other_tabs(std::string& out, const std::vector<TabSummary>& tabs) {
  write_list_field(out, "other_tabs", tabs);
}
// Takes the same type as write_tickets_not_on_screen, so the compiler does not notice if the two
// lists are swapped; the key is the one difference in the output.
void write_tickets_not_printed(std::string& out, const std::vector<TabTicket>& tickets) {
  write_list_field(out, "tickets_not_printed", tickets);
}
void write_tickets_not_on_screen(std::string& out, const std::vector<TabTicket>& tickets) {
  write_list_field(out, "tickets_not_on_screen", tickets);
}
void write_sold_out(std::string& out, const std::vector<SoldOutMark>& marks) {
  write_list_field(out, "sold_out", marks);
}
void write_orphaned(std::string& out, const std::vector<OrphanedLines>& orphaned) {
  write_list_field(out, "orphaned", orphaned);
}
void write_kitchen_screen_stations(std::string& out,
                                   const std::vector<kitchen_screen::KitchenScreenStation>& stations) {
  write_list_field(out, "kitchen_screen_stations", stations);
}
// Without a key the text is a complete JSON value by itself. Inside an object the caller must
// write the key and colon first.
void write_tickets(std::string& out, const std::vector<TabTicket>& tickets) { json::write(out, tickets); }
void write_stations(std::string& out, const std::vector<kitchen_screen::KitchenScreenStation>& stations) {
  json::write(out, stations);
}

}  // namespace restaurant_lists
