#pragma once
// A restaurant bill as the waiter's screens show it: the bill view with its summary, lines, kitchen tickets
// and totals, the open-bill summary, a bill's kitchen ticket, sold-out marks and the lines of a bill closed
// on another device. Written only, compact, every key in field order and an absent value as null.
// Quantities are the texts the core made, written unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/birthday_treat_offer.hpp"
#include "records/kitchen_screen_station.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/order_type.hpp"

struct TabSummary {
  std::string sale_uuid;
  std::string receipt_number;
  OrderType order_type = OrderType::DineIn;
  std::string place;  // table name, or the takeaway or delivery label
  std::optional<std::string> dining_table_uuid;
  std::optional<std::string> table_name;
  std::optional<std::int64_t> covers;
  std::optional<std::string> tab_name;
  std::string waiter_staff_uuid;
  std::string waiter_name;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> bill_printed_at;
  std::int64_t total_cents = 0;
  std::int64_t unsent_lines = 0;
  std::int64_t ready_dishes = 0;
  std::optional<std::string> payment_hold;      // shown while the bill is paid on another device
  std::optional<std::string> edited_elsewhere;  // shown when another device changed the bill
  std::optional<std::string> conflict_kind;
  std::vector<std::string> alerts;

  std::string serialize() const;

  bool operator==(const TabSummary&) const = default;
};

// A ticket's delivery to a kitchen screen.
struct TicketScreenMark {
  std::string output;  // the station's ticket output: "screen" or "both"
  std::string state;   // "waiting", "shown", "printed_instead" or "not_shown"
  std::optional<std::string> error;

  bool operator==(const TicketScreenMark&) const = default;
};

struct TabTicket {
  std::string uuid;
  std::string sale_uuid;
  std::string kind;  // "order", "course", "void" or "reprint"
  std::optional<std::string> station_name;
  std::optional<std::int64_t> ticket_number;
  std::optional<std::int64_t> course;
  std::int64_t sent_at = 0;
  std::optional<std::int64_t> printed_at;
  std::int64_t print_attempts = 0;
  std::optional<std::string> print_error;
  bool printing = false;
  bool prints_elsewhere = false;
  std::string place;
  std::vector<TicketLine> lines;
  std::string preview;  // the ticket as printed
  std::optional<TicketScreenMark> screen;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> bumped_at;
  std::vector<std::string> ready_line_uuids;

  std::string serialize() const;

  bool operator==(const TabTicket&) const = default;
};

struct TabViewCustomer {
  std::string customer_uuid;
  std::optional<std::string> name;
  std::string phone;

  bool operator==(const TabViewCustomer&) const = default;
};

// A dish option chosen on a bill line.
struct TabLineOption {
  std::string uuid;
  std::optional<std::string> modifier_uuid;
  std::string name;
  std::string quantity;
  std::int64_t charged_cents = 0;
  std::optional<std::string> station_name;

  bool operator==(const TabLineOption&) const = default;
};

struct TabViewLine {
  std::string uuid;
  std::optional<std::string> item_uuid;
  std::string name;
  std::string quantity;
  std::int64_t unit_price_cents = 0;
  std::int64_t charged_cents = 0;
  std::int64_t total_cents = 0;
  std::optional<std::string> note;
  std::optional<std::int64_t> seat;
  std::optional<std::int64_t> course;
  std::optional<std::int64_t> sent_at;
  std::optional<std::int64_t> ready_at;
  std::optional<std::string> station_name;
  bool sold_out = false;
  bool is_deposit = false;
  std::vector<TabLineOption> options;
  std::optional<std::int64_t> added_elsewhere_at;
  bool quantity_fixed = false;  // taken off and added again to change it

  bool operator==(const TabViewLine&) const = default;
};

struct TabBillTotals {
  std::int64_t subtotal_cents = 0;
  std::int64_t service_charge_cents = 0;
  std::string service_charge_label;
  std::optional<std::int64_t> tax_cents;
  std::int64_t total_cents = 0;
  std::int64_t treat_discount_cents = 0;
  std::int64_t deposit_cents = 0;
  std::int64_t deposit_applied_cents = 0;
  std::int64_t due_cents = 0;
  std::int64_t deposit_extra_cents = 0;

  bool operator==(const TabBillTotals&) const = default;
};

// A change of the bill that the back office refused and nobody has settled yet.
struct TabConflict {
  std::string kind;
  std::optional<std::string> reason;
  std::string attempted_by_name;
  std::int64_t attempted_at = 0;

  bool operator==(const TabConflict&) const = default;
};

// The reservation seated on the bill.
struct TabReservationHeader {
  std::optional<std::string> reservation_uuid;
  std::optional<std::string> reference;
  std::optional<std::string> guest_name;
  std::optional<std::int64_t> party_size;
  std::optional<std::string> occasion_label;
  bool birthday = false;
  std::optional<std::string> allergies;
  std::optional<std::string> special_requests;

  bool operator==(const TabReservationHeader&) const = default;
};

// The birthday treat the bill holds.
struct TabBirthdayTreat {
  std::string grant_uuid;
  std::string description;
  bool applied = false;
  bool refused = false;
  std::int64_t discount_cents = 0;

  bool operator==(const TabBirthdayTreat&) const = default;
};

struct TabView {
  TabSummary summary;
  std::int64_t tab_version = 0;
  std::optional<TabViewCustomer> customer;
  std::optional<std::string> delivery_address;
  std::optional<std::string> delivery_phone;
  std::optional<std::string> delivery_by_staff_uuid;
  std::optional<std::string> split_from_sale_uuid;
  bool age_confirmed = false;
  std::vector<TabViewLine> lines;
  std::vector<TabTicket> tickets;
  TabBillTotals bill;
  std::vector<std::int64_t> held_courses;
  std::int64_t unsent_now = 0;  // lines that can go to the kitchen now
  std::optional<TabConflict> conflict;
  std::int64_t prompts_paid_cents = 0;
  std::optional<TabReservationHeader> reservation;
  std::optional<TabBirthdayTreat> birthday_treat;
  std::optional<BirthdayTreatOffer> birthday_treat_offer;

  std::string serialize() const;
  // "split_tab": one view per bill.
  static std::string serialize(const std::vector<TabView>& views);
  // Appends one view to an answer being written.
  void write(std::string& out) const;

  bool operator==(const TabView&) const = default;
};

// The answer of sending a bill's dishes to the kitchen: the bill after the send, the tickets made (each as
// its immediate print left it), dishes no kitchen station took and sent dishes that are sold out.
struct SendTabResult {
  TabView tab;
  std::vector<TabTicket> tickets;
  std::vector<std::string> no_station;  // each name once, in order of first occurrence
  std::vector<std::string> sold_out;    // one entry per dish line, in bill order

  std::string serialize() const;

  bool operator==(const SendTabResult&) const = default;
};

struct SoldOutMark {
  std::string uuid;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> modifier_uuid;
  std::string name;   // what is sold out, as shown
  std::string until;  // "end_of_day" or "manual"
  std::int64_t marked_at = 0;

  std::string serialize() const;

  bool operator==(const SoldOutMark&) const = default;
};

// Lines of a bill closed on another device while this till still had changes for it.
struct OrphanedLines {
  std::string sale_uuid;
  std::string place;
  std::string receipt_number;
  std::optional<std::string> closed_reason;
  std::vector<std::string> line_uuids;
  std::vector<std::string> dishes;  // as shown

  bool operator==(const OrphanedLines&) const = default;
};

// The lists inside composite answers: each appends `"<key>":[...]`; the caller writes the separators.
namespace restaurant_lists {

void write_other_tabs(std::string& out, const std::vector<TabSummary>& tabs);
void write_tickets_not_printed(std::string& out, const std::vector<TabTicket>& tickets);
void write_tickets_not_on_screen(std::string& out, const std::vector<TabTicket>& tickets);
void write_sold_out(std::string& out, const std::vector<SoldOutMark>& marks);
void write_orphaned(std::string& out, const std::vector<OrphanedLines>& orphaned);
void write_kitchen_screen_stations(std::string& out, const std::vector<kitchen_screen::KitchenScreenStation>& stations);
// Appends the list itself: the bill's tickets of "send_tab", the answer of "kitchen_screen_stations".
void write_tickets(std::string& out, const std::vector<TabTicket>& tickets);
void write_stations(std::string& out, const std::vector<kitchen_screen::KitchenScreenStation>& stations);

}  // namespace restaurant_lists

// What a kitchen screen shows: the hub's tickets for it, this till's stations and the hub's clock.
struct KitchenBoard {
  std::int64_t seq = 0;  // the hub's change sequence
  std::vector<HubTicket> tickets;
  std::vector<kitchen_screen::KitchenScreenStation> stations;
  std::int64_t hub_time = 0;  // ms since 1970

  std::string serialize() const;

  bool operator==(const KitchenBoard&) const = default;
};
