/*
 * Follows a kitchen ticket from document to print decision: rendering a document to printer bytes,
 * building the document from a hub's record or from the till's own ticket and bill, and choosing
 * which device prints it. The first tests work on values in memory only. Those on KitchenTill
 * fixtures store a bill, stations and tickets first, because the operations look these up through
 * the connection. Expected payloads are mostly computed with the same render functions, so the
 * tests pin size, repeats, wrapping and routing, not the full byte layout.
 */
#include "kitchen/ticket_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kitchen/kitchen_till.hpp"

namespace {

using namespace std::string_literals;
using testing_support::KitchenTill;
using testing_support::PrinterStation;

// The wrapping test relies on this line's name being longer than 32 characters yet fitting on one
// line of 80 mm paper, so a shorter name would defeat it.
TicketDoc sample_doc() {
  TicketDoc doc;
  doc.station_name = "Grill";
  doc.ticket_number = 4;
  doc.place = "Table T1";
  doc.waiter = "Amina";
  doc.sent_at = testing_support::NOW;
  doc.lines = {{"2", "Grilled tilapia with ugali and sukuma wiki", {"Extra chilli"}, std::nullopt, std::nullopt}};
  return doc;
}

// The search resumes one character after each hit, so overlapping matches count too: "aaa" holds
// "aa" twice. The initialise sequence counted below cannot overlap itself.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TicketPayload, RepeatsTheDocumentForTheStationsCopiesWithinOneToNine) {
  const TicketDoc doc = sample_doc();
  const std::string once = kitchen_ops::render_payload(doc, 80, 1);
  // The s suffix keeps the trailing zero byte in the string. As a plain literal it would end at
  // that zero, and only the first four of the five bytes would be compared.
  ASSERT_TRUE(once.starts_with("\x1b@\x1bt\x00"s)) << "initialise, then code page 437";
  EXPECT_EQ(occurrences(once, "\x1b@"), 1u);
  struct Case {
    std::int64_t copies;
    std::size_t times;
  };
  // Copies outside the range are pulled to its nearest end, not refused: -1 and 0 still print one
  // ticket, and 12 prints nine.
  for (const Case& c : std::vector<Case>{{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {9, 9}, {12, 9}}) {
    const std::string payload = kitchen_ops::render_payload(doc, 80, c.copies);
    // The byte count must be an exact multiple of the single ticket, so a later copy that started
    // correctly but was cut short would fail here even though the count of initialise sequences
    // matched.
    EXPECT_EQ(payload.size(), once.size() * c.times) << c.copies;
    EXPECT_EQ(occurrences(payload, "\x1b@"), c.times) << c.copies;
  }
}

TEST(TicketPayload, NarrowPaperWrapsAtThirtyTwoCharacters) {
  const TicketDoc doc = sample_doc();
  const std::string name = doc.lines.front().name;  // 43 characters
  EXPECT_NE(kitchen_ops::render_payload(doc, 80, 1).find(name), std::string::npos);
  // The name missing as one piece shows that it was split; the next check shows that its beginning
  // is still printed, so it was not simply dropped.
  EXPECT_EQ(kitchen_ops::render_payload(doc, 58, 1).find(name), std::string::npos);
  EXPECT_NE(kitchen_ops::render_payload(doc, 58, 1).find("Grilled tilapia"), std::string::npos);
  // The narrow layout is not tied to 58 exactly: 79 gives the same bytes, while 80 keeps the name
  // whole.
  EXPECT_EQ(kitchen_ops::render_payload(doc, 58, 1), kitchen_ops::render_payload(doc, 79, 1));
}

HubTicketLine hub_line(std::string quantity, std::string name, std::optional<std::string> modifiers = std::nullopt) {
  HubTicketLine line;
  line.quantity = std::move(quantity);
  line.name = std::move(name);
  line.modifiers_text = std::move(modifiers);
  return line;
}

TEST(HubTicketDoc, PrintsTheHubsRecordWithoutItsVoidedLines) {
  HubTicket t;
  t.kind = "void";
  t.ticket_number = 12;
  t.course = 2;
  t.station_name = "Bar";
  t.place = "Terrace 3";
  t.covers = 4;
  t.waiter_name = "Baraka";
  t.sent_at = testing_support::NOW;
  t.alerts = {"Nut allergy", "Birthday"};
  t.void_reason = "guest left";
  // Apart from its voided_at this is an ordinary line, and it has no counterpart in the expected
  // lines.
  HubTicketLine gone = hub_line("1", "Samaki");
  gone.voided_at = testing_support::NOW;
  // Both leading minus signs go, so "--2" prints as "2". The modifier text is split at its line
  // ends and empty pieces are dropped, which leaves "Salt" and "Vinegar".
  HubTicketLine chips = hub_line("--2", "Chips", "Salt\r\n\r\nVinegar\n");
  chips.note = "crispy";
  chips.seat = 2;
  // A line that is already ready still prints; of the two timestamps only voided_at removes a
  // line.
  chips.ready_at = testing_support::NOW;
  t.lines = {gone, chips, hub_line("1", "Tea")};

  TicketDoc expected;
  expected.kind = TicketKind::Void;
  expected.station_name = "Bar";
  expected.ticket_number = 12;
  expected.place = "Terrace 3";
  expected.covers = 4;
  // The record's alerts become the document's notes, in the same order.
  expected.notes = {"Nut allergy", "Birthday"};
  expected.waiter = "Baraka";
  expected.sent_at = testing_support::NOW;
  // The zone comes from the argument of hub_ticket_doc, not from the hub's record.
  expected.time_zone = "Africa/Lagos";
  expected.course = 2;
  expected.lines = {{"2", "Chips", {"Salt", "Vinegar"}, 2, "crispy"}, {"1", "Tea", {}, std::nullopt, std::nullopt}};
  expected.void_reason = "guest left";
  EXPECT_EQ(kitchen_ops::hub_ticket_doc(t, "Africa/Lagos"), expected);

  // Kinds are matched by exact case, and a text that matches none falls back to an order, as
  // "VOID" and the empty text do.
  const std::pair<const char*, TicketKind> kinds[] = {
      {"order", TicketKind::Order}, {"course", TicketKind::Course}, {"reprint", TicketKind::Reprint},
      {"void", TicketKind::Void},   {"VOID", TicketKind::Order},     {"", TicketKind::Order}};
  for (const auto& [kind, shown] : kinds) {
    t.kind = kind;
    EXPECT_EQ(kitchen_ops::hub_ticket_doc(t, "Africa/Nairobi").kind, shown) << kind;
  }
}

class TicketHeader : public KitchenTill {
 protected:
  // Uses EXPECT because ASSERT can only be used in functions returning void. The text after << is
  // evaluated only on failure, so error() is not called on a result that holds a document. After a
  // failure the caller goes on with an empty document.
  TicketDoc header(const repo::restaurant::TabTicketRecord& t) {
    auto conn = connection();
    auto doc = kitchen_ops::ticket_header(conn, t);
    EXPECT_TRUE(doc.has_value()) << doc.error().message();
    return doc.value_or(TicketDoc{});
  }
};

TEST_F(TicketHeader, NamesPlaceWaiterAndCoversOfTheBillWithDefaultsWhenItIsGone) {
  store_bill("sale-1");
  exec("UPDATE tabs SET covers = 3 WHERE sale_uuid = 'sale-1'");
  struct Case {
    const char* what;
    std::string sale_uuid;
    std::string kind;
    std::optional<std::string> station_name;
    std::optional<std::string> sent_by;
    std::string place, waiter;
    std::optional<std::int64_t> covers;
    std::string station;
    TicketKind doc_kind;
  };
  // The sender replaces the bill's waiter on voids only: with the same sender a void prints
  // "Wanjiru" and an order "Achieng Otieno". A void whose sender is unknown prints "Staff" and
  // does not fall back to the bill's waiter. With the bill gone, the place reads "Bill" and the
  // covers stay empty.
  const std::vector<Case> cases = {
      {"order of a stored bill", "sale-1", "order", "Grill", std::nullopt, "Takeaway", "Achieng Otieno", 3, "Grill",
       TicketKind::Order},
      {"bill gone", "sale-gone", "course", "Grill", std::nullopt, "Bill", "Staff", std::nullopt, "Grill",
       TicketKind::Course},
      {"no station name", "sale-1", "reprint", std::nullopt, std::nullopt, "Takeaway", "Achieng Otieno", 3, "Kitchen",
       TicketKind::Reprint},
      {"void names its sender", "sale-1", "void", "Grill", std::string(SaleTill::kCashier), "Takeaway", "Wanjiru", 3,
       "Grill", TicketKind::Void},
      {"void of a gone bill names its sender", "sale-gone", "void", "Grill", std::string(SaleTill::kCashier), "Bill",
       "Wanjiru", std::nullopt, "Grill", TicketKind::Void},
      {"void by an unknown sender", "sale-1", "void", "Grill", std::string("staff-gone"), "Takeaway", "Staff", 3,
       "Grill", TicketKind::Void},
      {"an order names the waiter, not the sender", "sale-1", "order", "Grill", std::string(SaleTill::kCashier),
       "Takeaway", "Achieng Otieno", 3, "Grill", TicketKind::Order},
      {"unknown kind counts as order", "sale-1", "special", "Grill", std::nullopt, "Takeaway", "Achieng Otieno", 3,
       "Grill", TicketKind::Order},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps one case's overrides out of the next. It is passed straight
    // to header() without being stored.
    auto t = ticket("t-1");
    t.sale_uuid = c.sale_uuid;
    t.kind = c.kind;
    t.station_name = c.station_name;
    t.sent_by_staff_uuid = c.sent_by;
    const TicketDoc doc = header(t);
    EXPECT_EQ(doc.place, c.place) << c.what;
    EXPECT_EQ(doc.waiter, c.waiter) << c.what;
    EXPECT_EQ(doc.covers, c.covers) << c.what;
    EXPECT_EQ(doc.station_name, c.station) << c.what;
    EXPECT_EQ(doc.kind, c.doc_kind) << c.what;
    // This 3 is the ticket's own number, not the covers: it also holds for the cases whose bill is
    // gone and whose covers are empty.
    EXPECT_EQ(doc.ticket_number, 3) << c.what;
    EXPECT_EQ(doc.sent_at, t.sent_at) << c.what;
  }
}

TEST_F(TicketHeader, PrintsQuantitiesWithoutMinusAndOneOptionLinePerText) {
  store_bill("sale-1");
  // The document's time zone is expected to come from this setting, whereas the hub's version is
  // handed its zone.
  restaurant_settings(nlohmann::json::object(), {{"timezone", "Europe/Berlin"}});
  auto t = ticket("t-1");
  t.kind = "void";
  t.course = 2;
  t.void_reason = "cold";
  t.lines.clear();
  // The quantity is treated as text: only the sign is removed, so "-2.000" prints as "2.000" with
  // its zeros kept.
  TicketLine burger{"line-1", "Burger", "-2.000", "Extra cheese\r\n\r\nNo onion\n", "well done", 2};
  TicketLine chips{"line-2", "Chips", "--1", std::nullopt, std::nullopt, std::nullopt};
  TicketLine shake{"line-3", "Milkshake", "0.25", "for Burger", std::nullopt, std::nullopt};
  t.lines = {burger, chips, shake};
  const TicketDoc doc = header(t);
  const std::vector<TicketDocLine> expected = {
      {"2.000", "Burger", {"Extra cheese", "No onion"}, 2, "well done"},
      {"1", "Chips", {}, std::nullopt, std::nullopt},
      {"0.25", "Milkshake", {"for Burger"}, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(doc.lines, expected);
  EXPECT_EQ(doc.course, 2);
  EXPECT_EQ(doc.void_reason, "cold");
  EXPECT_EQ(doc.time_zone, "Europe/Berlin");
  EXPECT_TRUE(doc.notes.empty());
}

TEST_F(TicketHeader, TicketPayloadLaysOutTheHeaderAtTheStationsWidth) {
  store_bill("sale-1");
  auto conn = connection();
  const auto t = ticket("t-1");
  auto payload = kitchen_ops::ticket_payload(conn, t, 58, 2);
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  // Ties ticket_payload to the two steps tested above, header then rendering. The two searches
  // that follow make sure the equal payloads really carry the bill's place and a dish.
  EXPECT_EQ(*payload, kitchen_ops::render_payload(header(t), 58, 2));
  EXPECT_NE(payload->find("Takeaway"), std::string::npos);
  EXPECT_NE(payload->find("Burger"), std::string::npos);
}

class PrintRoute : public KitchenTill {
 protected:
  void SetUp() override {
    store_bill("sale-1");
    // This station's output is "screen", yet the route test expects a print here, so the output
    // setting does not influence the route.
    add_station({"st-here", "Grill", "10.0.0.5", 58, 2, "till-1", true, "screen"});
    // With no printing device named, the asking till prints, as long as the station has a printer
    // address.
    add_station({"st-any", "Pass", "10.0.0.6", 80, 1, std::nullopt});
    add_station({"st-bare", "Bar", std::nullopt, 80, 1, std::nullopt});
    add_station({"st-away", "Pizza", "10.0.0.7", 80, 1, "till-2"});
    add_station({"st-away-bare", "Pastry", std::nullopt, 80, 1, "till-2"});
    store_ticket(ticket("t-open"));
    auto printed = ticket("t-printed");
    printed.printed_at = testing_support::NOW;
    store_ticket(printed);
  }

  // A failed read marks the test as failed and then yields NoPrinter, so an error cannot pass
  // unnoticed in a case that expects NoPrinter.
  kitchen_screen::TicketRoute route(std::string_view ticket_uuid, std::string_view station_uuid) {
    auto got = ::database::read_ticket_route(till->opened().value()->database(), ticket_uuid, station_uuid);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(kitchen_screen::NoPrinter{});
  }

  // A rendering error becomes an empty payload here; the check on the payload's first bytes at the
  // end of the route test would reveal it for "st-here".
  std::string fresh_payload(std::int64_t width, std::int64_t copies) {
    auto conn = connection();
    return kitchen_ops::ticket_payload(conn, stored("t-open"), width, copies).value_or("");
  }
};

TEST_F(PrintRoute, LooksAtTheStationThenThePrintThenWhoPrints) {
  using namespace kitchen_screen;
  struct Case {
    const char* ticket;
    const char* station;
    TicketRoute expected;
  };
  // The rows fix the order of the checks. An unknown station wins over a finished print, and a
  // finished print over the choice of device. The address matters only when this till would print:
  // "st-away-bare" has none and is still sent to "till-2", while "st-bare" gives NoPrinter.
  const std::vector<Case> cases = {
      {"t-printed", "st-unknown", NoPrinter{}},
      {"t-printed", "st-here", AlreadyPrinted{}},
      {"t-open", "st-unknown", NoPrinter{}},
      {"t-open", "st-here", PrintHere{fresh_payload(58, 2)}},
      {"t-open", "st-any", PrintHere{fresh_payload(80, 1)}},
      {"t-open", "st-bare", NoPrinter{}},
      {"t-open", "st-away", PrintElsewhere{"till-2"}},
      {"t-open", "st-away-bare", PrintElsewhere{"till-2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(route(c.ticket, c.station), c.expected) << c.ticket << " " << c.station;
  // Index 3 is the open ticket at "st-here", so a row inserted before it would make this look at
  // another case.
  const auto* here = std::get_if<PrintHere>(&cases[3].expected);
  ASSERT_NE(here, nullptr);
  EXPECT_TRUE(here->payload.starts_with("\x1b@")) << "rendered afresh, not the stored bytes";
}

TEST_F(PrintRoute, UnknownTicketAndMissingDeviceRowAreErrors) {
  auto conn = connection();
  auto missing = kitchen_screen::ticket_route(conn, "t-none", "st-here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "ticket_not_found");
  EXPECT_EQ(missing.error().message(), "that kitchen ticket is not on this till");

  exec("DELETE FROM device_state");
  auto no_device = kitchen_screen::ticket_route(conn, "t-open", "st-here");
  ASSERT_FALSE(no_device.has_value());
  EXPECT_NE(no_device.error().message().find("device_state"), std::string::npos) << no_device.error().message();
  // The printed ticket still gets its answer without the device row, because the print is checked
  // before the till asks which device it is. The deletion lasts for the rest of the test, so
  // checks needing that row must come before it.
  EXPECT_EQ(route("t-printed", "st-here"), kitchen_screen::TicketRoute{kitchen_screen::AlreadyPrinted{}});
}

TEST_F(PrintRoute, TicketStationTakesTheUuidElseTheActiveStationOfTheName) {
  add_station({"st-old", "Fryer", "10.0.0.8", 80, 1, std::nullopt, false});
  auto conn = connection();
  struct Case {
    std::optional<std::string> uuid;
    std::string name;
    std::optional<std::string> found;
  };
  // A uuid that is found wins over the name: "st-old" is returned although the name says "Grill".
  // Names match regardless of case and surrounding spaces, as " GRILL " shows.
  const std::vector<Case> cases = {
      {"st-old", "Grill", "st-old"},             // switched off, still found by uuid
      {"st-gone", " GRILL ", "st-here"},         // unknown uuid: by name
      {std::nullopt, "pass", "st-any"},          // no uuid: by name
      {std::nullopt, "Fryer", std::nullopt},     // a switched-off station is not found by name
      {std::nullopt, "", std::nullopt},          // neither
      {"st-gone", "Nowhere", std::nullopt},
  };
  for (const Case& c : cases) {
    auto station = kitchen_ops::ticket_station(conn, c.uuid, c.name);
    ASSERT_TRUE(station.has_value()) << station.error().message();
    // Finding no station is a successful, empty result and not an error, hence the two levels of
    // unwrapping.
    EXPECT_EQ(*station ? std::optional((*station)->uuid) : std::nullopt, c.found) << c.uuid.value_or("-") << c.name;
  }
}

}  // namespace
