/*
 * Compares the block lists built for kitchen tickets and guest bills with lists written out by
 * hand, so both the wording and the order of blocks are fixed. Each half starts from a plain
 * document (order_ticket, plain_bill) that the tests alter field by field. The expected list is
 * put together with joined from shared pieces for the parts that stay the same and the blocks a
 * case is about. A change to a shared piece therefore shifts the expectations of many tests at
 * once.
 */
#include "printing/kitchen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/document_blocks.hpp"

namespace kitchen_test {

namespace {

using namespace printing::shapes;
using Blocks = std::vector<Block>;

constexpr std::int64_t kSent = 1772690400000;  // 2026-03-05 06:00 UTC, 09:00 in Nairobi

// Bold and double height but not double width, so a line still holds the full number of
// characters.
Block loud(std::string content) { return {Block::Text{std::move(content), Align::Left, true, true, false}}; }
Block centred_bold(std::string content) { return {Block::Text{std::move(content), Align::Centre, true, false, false}}; }

// Leaves kind and time_zone at their defaults, so the tests also rely on those meaning an order
// ticket and Nairobi time.
TicketDoc order_ticket() {
  TicketDoc doc;
  doc.station_name = "Kitchen";
  doc.place = "Table 4";
  doc.waiter = "Wanjiru";
  doc.sent_at = kSent;
  // Quantity, dish, modifiers, seat, note. The quantity is text and is printed as given, which is
  // how "1.5" works further down.
  doc.lines = {{"2", "Tilapia", {}, std::nullopt, std::nullopt}};
  return doc;
}

// The blocks every order ticket of order_ticket() has after its head.
Blocks ticket_tail() {
  Blocks tail{text("Waiter: Wanjiru"), text("Sent: 05/03/2026 09:00")};
  return tail;
}

Blocks ticket_body() {
  Blocks body{divider(), loud("2 x Tilapia")};
  // finish appends the closing blocks, so it has to come after everything else in the list.
  finish(body);
  return body;
}

// An empty part adds nothing, which lets a case say "this line is not printed" with {}.
Blocks joined(std::initializer_list<Blocks> parts) {
  Blocks all;
  for (const Blocks& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(KitchenTicket, PlainOrderTicket) {
  const Blocks want = joined({{big("KITCHEN"), loud("Table 4")}, ticket_tail(), ticket_body()});
  EXPECT_EQ(kitchen::ticket_blocks(order_ticket()), want);
}

// The order is banner, station, ticket number, place, guests, notes, waiter, sent time, course,
// dishes. A guest count of 0 prints nothing, like a missing one, and 1 takes the singular.
// Upper-casing has to work on characters rather than bytes: the UTF-8 pair C3 A2 becomes C3 82.
TEST(KitchenTicket, HeadShowsBannerStationNumberGuestsNotesAndCourse) {
  const struct {
    const char* what;
    TicketKind kind;
    std::string station;
    std::optional<std::int64_t> ticket_number;
    std::optional<std::int64_t> covers;
    std::vector<std::string> notes;
    std::optional<std::int64_t> course;
    Blocks head;  // before "Waiter: "
    // Kept apart from head because it is printed after the waiter and sent lines, right before the
    // dishes.
    Blocks course_line;
  } cases[] = {
      {"one guest", TicketKind::Order, "Kitchen", std::nullopt, 1, {}, std::nullopt,
       {big("KITCHEN"), loud("Table 4"), text("1 guest")}, {}},
      {"four guests", TicketKind::Order, "Kitchen", std::nullopt, 4, {}, std::nullopt,
       {big("KITCHEN"), loud("Table 4"), text("4 guests")}, {}},
      {"no guests", TicketKind::Order, "Kitchen", std::nullopt, 0, {}, std::nullopt,
       {big("KITCHEN"), loud("Table 4")}, {}},
      {"station upper-cased", TicketKind::Order, "bar", std::nullopt, std::nullopt, {}, std::nullopt,
       {big("BAR"), loud("Table 4")}, {}},
      {"station upper-cased beyond ASCII", TicketKind::Order, "P\xC3\xA2tisserie", std::nullopt, std::nullopt, {},
       std::nullopt, {big("P\xC3\x82TISSERIE"), loud("Table 4")}, {}},
      {"ticket number", TicketKind::Order, "Kitchen", 17, std::nullopt, {}, std::nullopt,
       {big("KITCHEN"), {Block::Text{"Ticket 17", Align::Centre, true, true, false}}, loud("Table 4")}, {}},
      {"notes trimmed and upper-cased, blank ones skipped", TicketKind::Order, "Kitchen", std::nullopt, std::nullopt,
       {"", "   ", "  Allergies: peanuts ", "Birthday"}, std::nullopt,
       {big("KITCHEN"), loud("Table 4"), loud("ALLERGIES: PEANUTS"), loud("BIRTHDAY")}, {}},
      {"course 1 prints no course line", TicketKind::Course, "Kitchen", std::nullopt, std::nullopt, {}, 1,
       {big("KITCHEN"), loud("Table 4")}, {}},
      {"course 3", TicketKind::Course, "Kitchen", std::nullopt, std::nullopt, {}, 3,
       {big("KITCHEN"), loud("Table 4")}, {loud("COURSE 3")}},
      {"reprint banner", TicketKind::Reprint, "Kitchen", std::nullopt, std::nullopt, {}, std::nullopt,
       {big("REPRINT"), big("KITCHEN"), loud("Table 4")}, {}},
  };
  for (const auto& c : cases) {
    TicketDoc doc = order_ticket();
    doc.kind = c.kind;
    doc.station_name = c.station;
    doc.ticket_number = c.ticket_number;
    doc.covers = c.covers;
    doc.notes = c.notes;
    doc.course = c.course;
    EXPECT_EQ(kitchen::ticket_blocks(doc), joined({c.head, ticket_tail(), c.course_line, ticket_body()})) << c.what;
  }
}

// Modifiers are printed with their spaces as given, whereas the note is trimmed and left out when
// blank. Dishes follow one another without a divider.
TEST(KitchenTicket, DishLinesShowModifiersThenSeatThenNote) {
  TicketDoc doc = order_ticket();
  doc.lines = {
      {"1", "Nyama choma", {"Medium", "  extra chilli "}, 3, "  no salt "},
      {"1.5", "Ugali", {}, std::nullopt, "   "},
      {"1", "Chapati", {}, 2, std::nullopt},
  };
  Blocks want = joined({{big("KITCHEN"), loud("Table 4")}, ticket_tail()});
  const Blocks lines{
      divider(),
      loud("1 x Nyama choma"),
      bold_text("   + Medium"),
      bold_text("   +   extra chilli "),
      text("   Seat 3"),
      bold_text("   Note: no salt"),
      loud("1.5 x Ugali"),
      loud("1 x Chapati"),
      text("   Seat 2"),
  };
  want.insert(want.end(), lines.begin(), lines.end());
  finish(want);
  EXPECT_EQ(kitchen::ticket_blocks(doc), want);
}

// The reason brings its own divider, so a blank or missing reason must drop both blocks; otherwise
// the ticket would end in a stray line.
TEST(KitchenTicket, VoidTicketShowsBannerAndReasonUnlessBlank) {
  const struct {
    std::optional<std::string> reason;
    Blocks reason_blocks;
  } cases[] = {
      {"  Guest changed mind ", {divider(), bold_text("Reason: Guest changed mind")}},
      {"   ", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    TicketDoc doc = order_ticket();
    doc.kind = TicketKind::Void;
    doc.void_reason = c.reason;
    // The dishes are spelled out here instead of using ticket_body, which would already have added
    // the closing blocks before the reason.
    Blocks want = joined({{big("VOID"), big("KITCHEN"), loud("Table 4")}, ticket_tail(), {divider(), loud("2 x Tilapia")},
                          c.reason_blocks});
    finish(want);
    EXPECT_EQ(kitchen::ticket_blocks(doc), want) << c.reason.value_or("(none)");
  }
}

TEST(KitchenTicket, SentTimeIsWrittenInTheTicketsZone) {
  TicketDoc doc = order_ticket();
  // London is on UTC in early March, three hours behind the 09:00 of the default zone.
  doc.time_zone = "Europe/London";
  const Blocks blocks = kitchen::ticket_blocks(doc);
  // Index 3 follows the station, the place and the waiter.
  EXPECT_EQ(blocks[3], text("Sent: 05/03/2026 06:00"));
}

BillDoc plain_bill() {
  BillDoc doc;
  doc.business_name = "Mama Oliech";
  doc.place = "Table 4";
  doc.receipt_number = "R-0042";
  doc.waiter = "Wanjiru";
  doc.printed_at = kSent;
  // The last field is the amount for the whole line in cents, not for one portion: 180000 is
  // printed as 1,800.00 next to a quantity of 2.
  doc.lines = {{"2", "Tilapia", {}, 180000}};
  doc.subtotal_cents = 180000;
  doc.total_cents = 180000;
  return doc;
}

// The bill down to the divider under its lines.
Blocks bill_head(const Blocks& between = {}, const Blocks& lines = {row("2 x Tilapia", "1,800.00")}) {
  Blocks head{big("Mama Oliech"), divider(), centred_bold("THIS IS NOT AN OFFICIAL RECEIPT"), divider(),
              bold_text("Table 4"), row("Bill", "R-0042"), row("Waiter", "Wanjiru")};
  head.insert(head.end(), between.begin(), between.end());
  head.push_back(row("Printed", "05/03/2026 09:00"));
  head.push_back(divider());
  head.insert(head.end(), lines.begin(), lines.end());
  head.push_back(divider());
  return head;
}

// Opens with its own divider, so the totals placed before it must not end in one.
Blocks bill_end() {
  Blocks end{divider(), centred_bold("THIS IS NOT AN OFFICIAL RECEIPT")};
  finish(end);
  return end;
}

// With nothing added or taken off, there is no subtotal row, just the total.
TEST(GuestBill, PlainBillSaysTwiceItIsNoReceipt) {
  EXPECT_EQ(kitchen::bill_blocks(plain_bill()), joined({bill_head(), {row("TOTAL", "1,800.00", true)}, bill_end()}));
}

// Header lines keep their spaces and even blank ones are printed, while notes are trimmed and
// blank ones dropped.
TEST(GuestBill, HeaderLinesNotesAndGuestsAsGiven) {
  BillDoc doc = plain_bill();
  doc.header_lines = {" Kisumu ", "", "PIN P051234567X"};
  doc.notes = {"  Anniversary ", "", "  "};
  doc.covers = 3;
  Blocks want{big("Mama Oliech"), centred(" Kisumu "), centred(""), centred("PIN P051234567X"), divider(),
              centred_bold("THIS IS NOT AN OFFICIAL RECEIPT"), divider(), bold_text("Table 4"),
              bold_text("Anniversary"), row("Bill", "R-0042"), row("Waiter", "Wanjiru"), row("Guests", "3"),
              row("Printed", "05/03/2026 09:00"), divider(), row("2 x Tilapia", "1,800.00"), divider(),
              row("TOTAL", "1,800.00", true)};
  // Stored first because both iterators of the insert must come from the same vector; two calls of
  // bill_end() would give two.
  const Blocks end = bill_end();
  want.insert(want.end(), end.begin(), end.end());
  EXPECT_EQ(kitchen::bill_blocks(doc), want);

  doc.covers = 0;
  // A count of 0 removes the "Guests" row and nothing else, hence one block fewer.
  EXPECT_EQ(kitchen::bill_blocks(doc).size(), want.size() - 1);
}

// A modifier price of 0 leaves the column empty rather than printing 0.00. The total stays
// 1,800.00 beside a line of 1,950.00 because the bill prints the total it is given and does not
// add up the lines.
TEST(GuestBill, ModifierWithoutPriceHasAnEmptyRightColumn) {
  BillDoc doc = plain_bill();
  doc.lines = {{"1.5", "Fish", {{"Fried", 0}, {"Extra kachumbari", 15000}}, 195000}};
  const Blocks lines{row("1.5 x Fish", "1,950.00"), row("   Fried", ""), row("   Extra kachumbari", "150.00")};
  EXPECT_EQ(kitchen::bill_blocks(doc), joined({bill_head({}, lines), {row("TOTAL", "1,800.00", true)}, bill_end()}));
}

// The tax label decides the layout: "VAT" is printed between subtotal and total, while "Includes
// VAT", "vat" and an empty label go to the very end, after any "TO PAY" row. A subtotal appears
// with a discount, a service charge or tax on top, but not for a deposit alone. Discount and
// deposit are given as positive amounts and printed with a minus sign.
TEST(GuestBill, TotalsPlaceTaxDiscountServiceChargeAndDeposit) {
  const struct {
    const char* what;
    std::optional<BillAmountLine> discount;
    std::optional<BillAmountLine> service_charge;
    std::optional<BillAmountLine> tax;
    // What is left to pay stops at zero: 180000 - 50000 leaves 130000, but 180000 - 200000 prints
    // 0.00.
    std::int64_t deposit_cents;
    Blocks totals;
  } cases[] = {
      {"tax inside the prices: no subtotal, tax after the total", std::nullopt, std::nullopt,
       BillAmountLine{"Includes VAT", 24828}, 0,
       {row("TOTAL", "1,800.00", true), row("Includes VAT", "248.28")}},
      {"tax on top: subtotal, tax, total", std::nullopt, std::nullopt, BillAmountLine{"VAT", 28800}, 0,
       {row("Subtotal", "1,800.00"), row("VAT", "288.00"), row("TOTAL", "1,800.00", true)}},
      {"tax labelled in lower case counts as inside the prices", std::nullopt, std::nullopt,
       BillAmountLine{"vat", 100}, 0, {row("TOTAL", "1,800.00", true), row("vat", "1.00")}},
      {"empty tax label after the totals", std::nullopt, std::nullopt, BillAmountLine{"", 100}, 0,
       {row("TOTAL", "1,800.00", true), row("", "1.00")}},
      {"discount and service charge", BillAmountLine{"Birthday treat: Cake", 50000},
       BillAmountLine{"Service 10%", 13000}, BillAmountLine{"Includes VAT", 2000}, 0,
       {row("Subtotal", "1,800.00"), row("Birthday treat: Cake", "-500.00"), row("Service 10%", "130.00"),
        row("TOTAL", "1,800.00", true), row("Includes VAT", "20.00")}},
      {"deposit", std::nullopt, std::nullopt, std::nullopt, 50000,
       {row("TOTAL", "1,800.00", true), row("Deposit", "-500.00"), row("TO PAY", "1,300.00", true)}},
      {"deposit above the total pays nothing", std::nullopt, std::nullopt, BillAmountLine{"Includes VAT", 100}, 200000,
       {row("TOTAL", "1,800.00", true), row("Deposit", "-2,000.00"), row("TO PAY", "0.00", true),
        row("Includes VAT", "1.00")}},
  };
  for (const auto& c : cases) {
    BillDoc doc = plain_bill();
    doc.discount = c.discount;
    doc.service_charge = c.service_charge;
    doc.tax = c.tax;
    doc.deposit_cents = c.deposit_cents;
    EXPECT_EQ(kitchen::bill_blocks(doc), joined({bill_head(), c.totals, bill_end()})) << c.what;
  }
}

// Both payments come off the same total: 3000 - 2000 - 1000 = 0. Either one is enough to bring up
// the "TO PAY" row, which does not go below zero when 5000 is paid on 3000.
TEST(GuestBill, PhonePaymentsFollowTheDepositAndLowerWhatIsLeftToPay) {
  const struct {
    const char* what;
    std::int64_t deposit_cents;
    std::int64_t phone_paid_cents;
    Blocks totals;
  } cases[] = {
      {"deposit and phone cover the bill", 2000, 1000,
       {row("TOTAL", "30.00", true), row("Deposit", "-20.00"), row("Paid on a phone", "-10.00"),
        row("TO PAY", "0.00", true)}},
      {"phone alone", 0, 1000, {row("TOTAL", "30.00", true), row("Paid on a phone", "-10.00"), row("TO PAY", "20.00", true)}},
      {"phone above the total pays nothing", 0, 5000,
       {row("TOTAL", "30.00", true), row("Paid on a phone", "-50.00"), row("TO PAY", "0.00", true)}},
  };
  for (const auto& c : cases) {
    BillDoc doc = plain_bill();
    // Only the total is lowered. The dish line keeps its 1,800.00, so bill_head() still matches.
    doc.total_cents = 3000;
    doc.deposit_cents = c.deposit_cents;
    doc.phone_paid_cents = c.phone_paid_cents;
    EXPECT_EQ(kitchen::bill_blocks(doc), joined({bill_head(), c.totals, bill_end()})) << c.what;
  }
}

TEST(GuestBill, SharesPrintOnlyForTwoGuestsOrMore) {
  BillDoc doc = plain_bill();
  // A single share would just repeat the total, so neither the divider nor a guest row is
  // expected.
  doc.guest_shares_cents = {180000};
  EXPECT_EQ(kitchen::bill_blocks(doc), joined({bill_head(), {row("TOTAL", "1,800.00", true)}, bill_end()}));

  // Shares are printed in the order given, numbered from 1, with the size of the list as the "of
  // 3".
  doc.guest_shares_cents = {60000, 60000, 60000};
  EXPECT_EQ(kitchen::bill_blocks(doc),
            joined({bill_head(),
                    {row("TOTAL", "1,800.00", true), divider(), row("Guest 1 of 3", "600.00"),
                     row("Guest 2 of 3", "600.00"), row("Guest 3 of 3", "600.00")},
                    bill_end()}));
}

}  // namespace

}  // namespace kitchen_test
