/*
 * Pins the JSON text of bills, kitchen tickets, sold-out marks and the kitchen board, where keys
 * follow the record's field order instead of the alphabet. Builders give one summary, one ticket
 * and one bare view, which the tests change or nest. Short forms are compared as whole texts;
 * larger ones are parsed into ordered_json, which keeps keys as read, so their order can still be
 * checked. Absent values are written as null and empty lists as [], so the set of keys stays the
 * same.
 */
#include "records/tab_views.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/json_keys.hpp"

namespace tab_views_test {

namespace {

using Ordered = nlohmann::ordered_json;

using testing_support::keys_of;

// A bill with no table, covers or alerts. The fields left unset here are the ones expected as
// null, 0 or [], and bare_view builds on it, so setting one more changes several expectations.
TabSummary summary_without_table() {
  TabSummary s;
  s.sale_uuid = "s1";
  s.receipt_number = "NRB1-000007";
  s.order_type = OrderType::Takeaway;
  s.place = "Takeaway";
  s.waiter_staff_uuid = "w1";
  s.waiter_name = "Achieng";
  s.opened_at = 1700000000000;
  s.total_cents = 120000;
  s.unsent_lines = 2;
  return s;
}

TabTicket ticket_on_screen() {
  TabTicket t;
  t.uuid = "t1";
  t.sale_uuid = "s1";
  t.kind = "order";
  t.station_name = "Grill";
  t.ticket_number = 12;
  t.sent_at = 1700000001000;
  t.print_attempts = 1;
  t.place = "Table 4";
  // Filled by position: line uuid, name, quantity, modifiers text, note, seat. The nullopt is
  // therefore the note and 2 is the seat. The quantity is a text, so 1.5 is written with its
  // quotes and never rounded.
  t.lines = {TicketLine{"l1", "Nyama choma", "1.5", "no salt", std::nullopt, 2}};
  t.preview = "GRILL #12\n";
  // The values are output, state and error; a mark that is present with no error still writes
  // error as null.
  t.screen = TicketScreenMark{"both", "shown", std::nullopt};
  t.ready_line_uuids = {"l1"};
  return t;
}

// Everything outside the summary and the version keeps its default, which is what the test of
// missing parts relies on.
TabView bare_view(std::int64_t version) {
  TabView v;
  v.summary = summary_without_table();
  v.tab_version = version;
  return v;
}

// All 19 summary keys in written order. The list is compared as a sequence, so a new field must be
// added here at the place where it is written.
const std::vector<std::string> kSummaryKeys = {
    "sale_uuid",      "receipt_number", "order_type",    "place",         "dining_table_uuid", "table_name",
    "covers",         "tab_name",       "waiter_staff_uuid", "waiter_name", "opened_at",        "bill_printed_at",
    "total_cents",    "unsent_lines",   "ready_dishes",  "payment_hold",  "edited_elsewhere",  "conflict_kind",
    "alerts"};

TEST(TabSummaryForm, ABillWithoutTableOrAlertsWritesNullsAndAnEmptyList) {
  // The whole text is compared, so key order, nulls and the lack of spaces all count. ready_dishes
  // is a plain count and gives 0 when unset, not null.
  EXPECT_EQ(summary_without_table().serialize(),
            R"({"sale_uuid":"s1","receipt_number":"NRB1-000007","order_type":"takeaway","place":"Takeaway",)"
            R"("dining_table_uuid":null,"table_name":null,"covers":null,"tab_name":null,"waiter_staff_uuid":"w1",)"
            R"("waiter_name":"Achieng","opened_at":1700000000000,"bill_printed_at":null,"total_cents":120000,)"
            R"("unsent_lines":2,"ready_dishes":0,"payment_hold":null,"edited_elsewhere":null,"conflict_kind":null,)"
            R"("alerts":[]})");
}

TEST(TabSummaryForm, OrderTypesAreWrittenAsTheirTexts) {
  const struct {
    OrderType type;
    std::string_view text;
  } cases[] = {{OrderType::DineIn, "dine_in"}, {OrderType::Takeaway, "takeaway"}, {OrderType::Delivery, "delivery"}};
  for (const auto& c : cases) {
    // A new summary for each case, so only the order type varies; parsing spares repeating the
    // full text three times.
    TabSummary summary = summary_without_table();
    summary.order_type = c.type;
    EXPECT_EQ(Ordered::parse(summary.serialize())["order_type"], c.text);
  }
}

TEST(TabTicketForm, TheScreenMarkIsNullWithoutDeliveryAndKeepsANullErrorWithOne) {
  TabTicket ticket = ticket_on_screen();
  // In the raw string the \n is a backslash and an n, the escaped form of the real line break in
  // preview.
  EXPECT_EQ(ticket.serialize(),
            R"({"uuid":"t1","sale_uuid":"s1","kind":"order","station_name":"Grill","ticket_number":12,"course":null,)"
            R"("sent_at":1700000001000,"printed_at":null,"print_attempts":1,"print_error":null,"printing":false,)"
            R"("prints_elsewhere":false,"place":"Table 4",)"
            R"("lines":[{"line_uuid":"l1","name":"Nyama choma","quantity":"1.5","modifiers_text":"no salt",)"
            R"("note":null,"seat":2}],"preview":"GRILL #12\n",)"
            R"("screen":{"output":"both","state":"shown","error":null},"ready_at":null,"bumped_at":null,)"
            R"("ready_line_uuids":["l1"]})");

  // Removing these parts shows both ways of writing nothing: null for the absent screen, [] for
  // the two lists. The 19 keys counted at the end show that none was dropped along the way.
  ticket.screen.reset();
  ticket.lines.clear();
  ticket.ready_line_uuids.clear();
  const auto parsed = Ordered::parse(ticket.serialize());
  EXPECT_TRUE(parsed["screen"].is_null());
  EXPECT_EQ(parsed["lines"], Ordered::array());
  EXPECT_EQ(parsed["ready_line_uuids"], Ordered::array());
  EXPECT_EQ(keys_of(parsed).size(), 19u);
}

TEST(TabViewForm, ABillWithEveryOptionalPartMissingWritesNullsAndEmptyLists) {
  const TabView view = bare_view(3);
  const std::string text = view.serialize();
  const auto parsed = Ordered::parse(text);
  // ordered_json keeps keys in the order of the text, so one comparison checks all 18 names and
  // their order.
  EXPECT_EQ(keys_of(parsed),
            (std::vector<std::string>{"summary", "tab_version", "customer", "delivery_address", "delivery_phone",
                                      "delivery_by_staff_uuid", "split_from_sale_uuid", "age_confirmed", "lines",
                                      "tickets", "bill", "held_courses", "unsent_now", "conflict",
                                      "prompts_paid_cents", "reservation", "birthday_treat",
                                      "birthday_treat_offer"}));
  // Position 0 means the view opens with its summary as a nested object. The search after it
  // covers the run from tab_version to the last field, and the summary's own keys are checked at
  // the end.
  EXPECT_EQ(text.find(R"({"summary":{"sale_uuid":"s1",)"), 0u) << text;
  // The bill is a full object even when nothing was charged: amounts are 0, the label is an empty
  // text, and only tax_cents is null.
  EXPECT_NE(text.find(R"(,"tab_version":3,"customer":null,"delivery_address":null,"delivery_phone":null,)"
                      R"("delivery_by_staff_uuid":null,"split_from_sale_uuid":null,"age_confirmed":false,)"
                      R"("lines":[],"tickets":[],"bill":{"subtotal_cents":0,"service_charge_cents":0,)"
                      R"("service_charge_label":"","tax_cents":null,"total_cents":0,"treat_discount_cents":0,)"
                      R"("deposit_cents":0,"deposit_applied_cents":0,"due_cents":0,"deposit_extra_cents":0},)"
                      R"("held_courses":[],"unsent_now":0,"conflict":null,"prompts_paid_cents":0,)"
                      R"("reservation":null,"birthday_treat":null,"birthday_treat_offer":null})"),
            std::string::npos)
      << text;
  EXPECT_EQ(keys_of(parsed["summary"]), kSummaryKeys);
}

TEST(TabViewForm, EveryPartPresentIsWrittenInItsFieldOrder) {
  // The amounts fit together: 2 at 90000 gives 180000 charged, and the option's 5000 brings the
  // total to 185000. They are set by hand here and must come out unchanged.
  TabViewLine line;
  line.uuid = "l1";
  line.item_uuid = "i1";
  line.name = "Tilapia";
  line.quantity = "2";
  line.unit_price_cents = 90000;
  line.charged_cents = 180000;
  line.total_cents = 185000;
  line.seat = 1;
  line.course = 2;
  line.sent_at = 1700000002000;
  line.station_name = "Grill";
  // By position: uuid, modifier uuid, name, quantity, charged cents, station name. The nullopt is
  // the station.
  line.options = {TabLineOption{"o1", "m1", "Ugali", "1", 5000, std::nullopt}};
  line.quantity_fixed = true;
  // Has no options, so its list must be written as [] next to the filled one of the first line.
  TabViewLine deposit;
  deposit.uuid = "l2";
  deposit.name = "Soda";
  deposit.quantity = "1";
  deposit.is_deposit = true;

  TabView view = bare_view(9);
  view.customer = TabViewCustomer{"c1", std::nullopt, "254700000001"};
  view.delivery_address = "Ngong Rd";
  view.age_confirmed = true;
  view.lines = {line, deposit};
  view.tickets = {ticket_on_screen()};
  // Filled by position: subtotal 185000 plus service charge 18500 gives 203500, used for both
  // total and due. The 0 after the label is the tax. The order must follow the struct, since
  // swapped integers would still compile.
  view.bill = TabBillTotals{185000, 18500, "Service 10%", 0, 203500, 0, 0, 0, 203500, 0};
  view.held_courses = {3, 4};
  view.unsent_now = 1;
  view.conflict = TabConflict{"tab_closed", std::nullopt, "Otieno", 1700000003000};
  view.prompts_paid_cents = 5000;
  // Eight values by position, five of them absent; those present are the reference, a party of 4
  // and the birthday flag. The exact text further down shows a value that slipped to a
  // neighbouring key.
  view.reservation =
      TabReservationHeader{std::nullopt, "BK-12", std::nullopt, 4, std::nullopt, true, std::nullopt, std::nullopt};
  view.birthday_treat = TabBirthdayTreat{"g1", "Cake", true, false, 50000};
  view.birthday_treat_offer =
      BirthdayTreatOffer{"g2", "c1", "Dessert", "free_item", std::nullopt, "i7", "Cake", "2026-12-31"};
  const auto parsed = Ordered::parse(view.serialize());

  // dump() on an ordered value repeats the keys as they were written, without spaces, so each part
  // can be compared as a text of its own.
  EXPECT_EQ(parsed["customer"].dump(), R"({"customer_uuid":"c1","name":null,"phone":"254700000001"})");
  EXPECT_EQ(parsed["lines"][0].dump(),
            R"({"uuid":"l1","item_uuid":"i1","name":"Tilapia","quantity":"2","unit_price_cents":90000,)"
            R"("charged_cents":180000,"total_cents":185000,"note":null,"seat":1,"course":2,"sent_at":1700000002000,)"
            R"("ready_at":null,"station_name":"Grill","sold_out":false,"is_deposit":false,)"
            R"("options":[{"uuid":"o1","modifier_uuid":"m1","name":"Ugali","quantity":"1","charged_cents":5000,)"
            R"("station_name":null}],"added_elsewhere_at":null,"quantity_fixed":true})");
  EXPECT_EQ(parsed["lines"][1]["options"], Ordered::array());
  // Ordered objects compare as sequences, so the ticket inside a view must have the same keys in
  // the same order as a ticket written alone.
  EXPECT_EQ(parsed["tickets"][0], Ordered::parse(ticket_on_screen().serialize()));
  EXPECT_EQ(parsed["held_courses"].dump(), "[3,4]");
  EXPECT_EQ(parsed["conflict"].dump(),
            R"({"kind":"tab_closed","reason":null,"attempted_by_name":"Otieno","attempted_at":1700000003000})");
  EXPECT_EQ(parsed["reservation"].dump(),
            R"({"reservation_uuid":null,"reference":"BK-12","guest_name":null,"party_size":4,)"
            R"("occasion_label":null,"birthday":true,"allergies":null,"special_requests":null})");
  EXPECT_EQ(parsed["birthday_treat"].dump(),
            R"({"grant_uuid":"g1","description":"Cake","applied":true,"refused":false,"discount_cents":50000})");
  // Compared with the offer's own serializer and not with a literal, so this checks that the view
  // embeds that form unchanged, not what the form looks like.
  EXPECT_EQ(parsed["birthday_treat_offer"].dump(), BirthdayTreatOffer::serialize(view.birthday_treat_offer));
  EXPECT_EQ(keys_of(parsed["bill"]),
            (std::vector<std::string>{"subtotal_cents", "service_charge_cents", "service_charge_label", "tax_cents",
                                      "total_cents", "treat_discount_cents", "deposit_cents",
                                      "deposit_applied_cents", "due_cents", "deposit_extra_cents"}));
  // 0 and null are different answers: a tax given as 0 is written as 0, while the unset one in the
  // bare view is null.
  EXPECT_EQ(parsed["bill"]["tax_cents"], 0);
}

TEST(TabViewForm, SplitBillsAreOneViewEachAndAViewAppendsToAnAnswer) {
  TabView first = bare_view(1);
  TabView second = first;
  second.summary.sale_uuid = "s2";
  // The list overload keeps the given order and joins the single forms with a comma and no space;
  // an empty list gives [] and not null.
  EXPECT_EQ(TabView::serialize({first, second}), "[" + first.serialize() + "," + second.serialize() + "]");
  EXPECT_EQ(TabView::serialize({}), "[]");

  // The object is still open when the view is written into it, so write must append and keep what
  // is there, and the caller adds the closing brace. If write replaced the string, the added brace
  // would be left over and the parse would throw.
  std::string answer = R"({"held":true,"changed":false,"tab":)";
  first.write(answer);
  answer += '}';
  EXPECT_EQ(Ordered::parse(answer)["tab"], Ordered::parse(first.serialize()));
}

TEST(SoldOutMarkForm, WritesAbsentUuidsAsNull) {
  // The outer parentheses are needed because a macro splits its arguments at commas that only
  // braces enclose.
  EXPECT_EQ((SoldOutMark{"m1", "i1", std::nullopt, std::nullopt, "Pilau", "end_of_day", 1700000004000}.serialize()),
            R"({"uuid":"m1","item_uuid":"i1","variant_uuid":null,"modifier_uuid":null,"name":"Pilau",)"
            R"("until":"end_of_day","marked_at":1700000004000})");
}

TEST(RestaurantLists, EachListWritesItsKeyAndAnArrayEmptyOrNot) {
  const std::vector<TabSummary> tabs = {summary_without_table()};
  const std::vector<TabTicket> tickets = {ticket_on_screen()};
  const std::vector<SoldOutMark> marks = {SoldOutMark{"m1", std::nullopt, std::nullopt, "o1", "Chips", "manual", 5}};
  const std::vector<OrphanedLines> orphaned = {
      OrphanedLines{"s9", "Table 2", "NRB1-000009", std::nullopt, {"l1", "l2"}, {"Chapati", "Tea"}}};
  const std::vector<kitchen_screen::KitchenScreenStation> stations = {{"k1", "Bar"}};

  // write is a plain function pointer, and only a lambda without captures converts to one. Each
  // lambda therefore builds its own rows, while most expected texts come from the vectors above,
  // so the two sets of values must be changed together.
  const struct {
    std::string_view name;
    void (*write)(std::string&, bool empty);
    std::string want_full;
    std::string want_empty;
  } cases[] = {
      {"other_tabs",
       [](std::string& out, bool empty) {
         // Both branches spell out the vector type because a bare {} is not an expression and
         // cannot stand in a conditional.
         restaurant_lists::write_other_tabs(out, empty ? std::vector<TabSummary>{}
                                                       : std::vector<TabSummary>{summary_without_table()});
       },
       R"("other_tabs":[)" + tabs[0].serialize() + "]", R"("other_tabs":[])"},
      {"tickets_not_printed",
       [](std::string& out, bool empty) {
         restaurant_lists::write_tickets_not_printed(
             out, empty ? std::vector<TabTicket>{} : std::vector<TabTicket>{ticket_on_screen()});
       },
       R"("tickets_not_printed":[)" + tickets[0].serialize() + "]", R"("tickets_not_printed":[])"},
      {"tickets_not_on_screen",
       [](std::string& out, bool empty) {
         restaurant_lists::write_tickets_not_on_screen(
             out, empty ? std::vector<TabTicket>{} : std::vector<TabTicket>{ticket_on_screen()});
       },
       R"("tickets_not_on_screen":[)" + tickets[0].serialize() + "]", R"("tickets_not_on_screen":[])"},
      {"sold_out",
       [](std::string& out, bool empty) {
         restaurant_lists::write_sold_out(
             out, empty ? std::vector<SoldOutMark>{}
                        : std::vector<SoldOutMark>{{"m1", std::nullopt, std::nullopt, "o1", "Chips", "manual", 5}});
       },
       R"("sold_out":[)" + marks[0].serialize() + "]", R"("sold_out":[])"},
      {"orphaned",
       [](std::string& out, bool empty) {
         // The fourth value, the closing reason, is absent and becomes null. The two lists after
         // it are the line uuids and the dish names.
         restaurant_lists::write_orphaned(
             out, empty ? std::vector<OrphanedLines>{}
                        : std::vector<OrphanedLines>{{"s9", "Table 2", "NRB1-000009", std::nullopt, {"l1", "l2"},
                                                      {"Chapati", "Tea"}}});
       },
       R"("orphaned":[{"sale_uuid":"s9","place":"Table 2","receipt_number":"NRB1-000009","closed_reason":null,)"
       R"("line_uuids":["l1","l2"],"dishes":["Chapati","Tea"]}])",
       R"("orphaned":[])"},
      {"kitchen_screen_stations",
       [](std::string& out, bool empty) {
         restaurant_lists::write_kitchen_screen_stations(
             out, empty ? std::vector<kitchen_screen::KitchenScreenStation>{}
                        : std::vector<kitchen_screen::KitchenScreenStation>{{"k1", "Bar"}});
       },
       R"("kitchen_screen_stations":[{"uuid":"k1","name":"Bar"}])", R"("kitchen_screen_stations":[])"},
  };
  for (const auto& c : cases) {
    // Each call gets a new string, so the comparison shows exactly what one writer produces: the
    // key, a colon and the array. It adds no comma or outer brace, so a caller that joins several
    // lists has to supply them.
    std::string full;
    c.write(full, false);
    EXPECT_EQ(full, c.want_full) << c.name;
    std::string empty;
    c.write(empty, true);
    EXPECT_EQ(empty, c.want_empty) << c.name;
  }

  std::string list;
  // Unlike the writers in the table, write_tickets and write_stations give the bare array without
  // a key.
  restaurant_lists::write_tickets(list, tickets);
  EXPECT_EQ(list, "[" + tickets[0].serialize() + "]");
  // Emptied so that the tickets cannot end up in the comparison of the stations.
  list.clear();
  restaurant_lists::write_stations(list, stations);
  EXPECT_EQ(list, R"([{"uuid":"k1","name":"Bar"}])");
}

TEST(KitchenBoardForm, HubTicketsKeepTheRecordsKeyOrderWhateverOrderTheHubSentThemIn) {
  // Keys in reverse order, as an answer that sorts them differently might bring them.
  const auto from_hub = nlohmann::json::parse(
      R"({"updated_at":9,"updated_by_staff_name":null,"updated_by_device_uuid":"d2","alerts":["Allergy: nuts"],)"
      R"("sale_closed_at":null,"printed_at":null,"print_device_uuid":null,"on_screen":true,"delivered_at":null,)"
      R"("bumped_at":null,"ready_at":null,"lines":[{"ready_by_done":false,"voided_at":null,"ready_at":7,)"
      R"("seat":null,"note":null,"modifiers_text":null,"quantity":"1","name":"Tea","line_uuid":"l1"}],)"
      R"("received_at":3,"sent_at":2,"reprint_of_ticket_uuid":null,"void_reason":null,"waiter_staff_uuid":"w1",)"
      R"("waiter_name":"Achieng","covers":2,"place":"Table 4","course":null,"ticket_number":5,"kind":"order",)"
      R"("station_name":"Bar","station_uuid":"k1","sale_uuid":"s1","from_device_uuid":"d1","seq":4,"uuid":"t1"})");
  // nlohmann::json stores object keys sorted, so from_json sees neither the order sent nor that of
  // the record; the order checked below can only come from the writer. The assertion after it must
  // stop the test before *ticket is read.
  auto ticket = HubTicket::from_json(from_hub);
  ASSERT_TRUE(ticket.has_value()) << ticket.error().message;

  // By position: seq, tickets, stations, hub time.
  const KitchenBoard board{11, {*ticket}, {{"k1", "Bar"}}, 1700000005000};
  const std::string text = board.serialize();
  const auto parsed = Ordered::parse(text);
  EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{"seq", "tickets", "stations", "hub_time"}));
  const auto ticket_keys = keys_of(parsed["tickets"][0]);
  // Fatal on a mismatch, because front() and back() on an empty list are undefined. The count of
  // 29 with the first and last key stands in for the full list.
  ASSERT_EQ(ticket_keys.size(), 29u);
  EXPECT_EQ(ticket_keys.front(), "uuid");
  EXPECT_EQ(ticket_keys.back(), "updated_at");
  // The board must embed a ticket exactly as to_json_text writes it alone.
  EXPECT_EQ(parsed["tickets"][0].dump(), ticket->to_json_text());
  EXPECT_EQ(keys_of(parsed["tickets"][0]["lines"][0]),
            (std::vector<std::string>{"line_uuid", "name", "quantity", "modifiers_text", "note", "seat", "ready_at",
                                      "voided_at", "ready_by_done"}));

  // An empty board keeps its four keys, with [] for both lists and seq 0 written as a number.
  EXPECT_EQ((KitchenBoard{0, {}, {}, 1}.serialize()), R"({"seq":0,"tickets":[],"stations":[],"hub_time":1})");
}

TEST(TabViewForm, TextsAreEscapedAndNonAsciiIsKept) {
  TabSummary summary = summary_without_table();
  summary.place = "Meza \"A\"\tnje";
  summary.waiter_name = "Njoroge Kĩmani";
  summary.alerts = {"line\nbreak"};
  // The searches run on the raw text because parsing would undo the very escapes they look for.
  const std::string text = summary.serialize();
  EXPECT_NE(text.find(R"("place":"Meza \"A\"\tnje")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"waiter_name\":\"Njoroge Kĩmani\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("alerts":["line\nbreak"])"), std::string::npos) << text;
}

}  // namespace

}  // namespace tab_views_test
