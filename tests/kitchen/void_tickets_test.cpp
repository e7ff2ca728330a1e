/*
 * Exercises the tickets a kitchen gets when a sent dish is taken off a bill: which station each
 * goes to, its number, its lines and its reason. The fixture fills a till with stations, options
 * and one bill, sale-1; each test then puts dishes and options on that bill and voids a dish. All
 * but the last test do so through take_off, which calls kitchen_ops::void_tickets_for_lines
 * directly. The last one goes through restaurant_ops::void_tab_line, so it also covers the
 * approval, the outbox entry and the returned view.
 */
#include "kitchen/void_tickets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/tab_lines.hpp"
#include "restaurant/take_off_line.hpp"
#include "restaurant/ticket_json.hpp"
#include "tests/kitchen/ticket_till.hpp"

namespace void_tickets_test {

using json = nlohmann::json;
using repo::restaurant::TabTicketRecord;
using testing_support::TicketTill;

// add_grill_bar_and_pantry, and the option Ghost pepper (a station this till does not know).
class VoidTickets : public ::testing::Test, public TicketTill {
 protected:
  VoidTickets() {
    add_grill_bar_and_pantry();
    add_option("mod-ghost", "Ghost pepper", "Nowhere");
    // take_off names this same bill, so a test that stored its lines under another one would void
    // nothing of it.
    store_bill("sale-1");
  }

  // Voids one dish inside a single db.write call and returns the tickets made, or the error. The
  // dish is read back from the database, so a test must set all fields of a TabLine before storing
  // it. line_uuid must name a stored line, as the optional is dereferenced directly. The till must
  // be open, or value() throws.
  std::expected<std::vector<TabTicketRecord>, errors::PosError> take_off(const std::string& line_uuid,
                                                                          std::optional<std::string> reason = "cold",
                                                                          std::int64_t now = kNow) {
    auto device = till->opened().value();
    return device->db.write(
        [&](db::Connection& conn) -> std::expected<std::vector<TabTicketRecord>, errors::PosError> {
          // The whole bill goes along with the dish because options are lines of their own, as
          // "shake" is beside "burger" in the tests below.
          auto lines = repo::restaurant::tab_lines(conn, "sale-1").value();
          auto line = repo::restaurant::tab_line(conn, line_uuid).value();
          return kitchen_ops::void_tickets_for_lines(conn, "sale-1", *line, lines, reason, "head-1", now);
        });
  }
};

TEST_F(VoidTickets, ASentDishGetsAVoidTicketOnItsStationWithItsOptions) {
  // Quantities are in thousandths: the 2000 given here comes back as "-2.000" on the ticket.
  TabLine burger = dish("burger", "sale-1", 0, 900, 2000);
  burger.item_uuid = "item-burger", burger.name = "Burger", burger.note = "no onions", burger.seat = 3;
  store_line(burger);
  option_of(burger, "cheese", 1, "mod-cheese", "Extra cheese");

  auto made = take_off("burger");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  ASSERT_EQ(made->size(), 1u);
  const TabTicketRecord& ticket = made->front();
  // The returned tickets must equal the stored ones in every compared field, so a caller may use
  // them without reading the bill's tickets again.
  EXPECT_EQ(tickets("sale-1"), *made);
  EXPECT_EQ(ticket.kind, "void");
  EXPECT_EQ(ticket.station_uuid, "st-grill");
  EXPECT_EQ(ticket.ticket_number, 1);
  EXPECT_EQ(ticket.void_reason, "cold");
  EXPECT_EQ(ticket.sent_by_staff_uuid, "head-1");
  EXPECT_EQ(ticket.sent_at, kNow);
  EXPECT_FALSE(ticket.dismissed_at.has_value());
  EXPECT_FALSE(ticket.reprint_of_ticket_uuid.has_value());
  // An option that stays with the dish is text in its line, not a line of its own. The quantity is
  // negative because the ticket takes the dish back.
  EXPECT_EQ(ticket.lines, (std::vector<TicketLine>{{"burger", "Burger", "-2.000", "Extra cheese", "no onions", 3}}));
}

TEST_F(VoidTickets, OptionsOfOtherStationsFollowTheDishsTicketAndUnknownOnesGoOnTheStationlessOne) {
  const TabLine burger = order("burger", "sale-1", 0, "item-burger", "Burger");
  option_of(burger, "ghost", 1, "mod-ghost", "Ghost pepper");
  option_of(burger, "shake", 2, "mod-shake", "Milkshake", 2000);

  auto made = take_off("burger");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // One dish gives three tickets here, in the order its lines were put on the bill: burger, ghost,
  // shake.
  ASSERT_EQ(made->size(), 3u);
  EXPECT_EQ((*made)[0].station_name, "Grill");
  // Both options went to other tickets, so the place where "Extra cheese" stood in the test above
  // is empty.
  EXPECT_EQ((*made)[0].lines, (std::vector<TicketLine>{{"burger", "Burger", "-1.000", std::nullopt, std::nullopt,
                                                        std::nullopt}}));
  EXPECT_FALSE((*made)[1].station_uuid.has_value());
  // An option on a ticket of its own says "for Burger" in that place, so whoever reads the ticket
  // can tell which dish it belonged to.
  EXPECT_EQ((*made)[1].lines, (std::vector<TicketLine>{{"ghost", "Ghost pepper", "-1.000", "for Burger", std::nullopt,
                                                        2}}));
  EXPECT_EQ((*made)[2].station_name, "Bar");
  EXPECT_EQ((*made)[2].lines,
            (std::vector<TicketLine>{{"shake", "Milkshake", "-2.000", "for Burger", std::nullopt, 2}}));
}

TEST_F(VoidTickets, ADishNoActiveStationTakesGetsOneDismissedTicketWithoutNumber) {
  // Both items must end the same way: the void is recorded, but no kitchen station receives it.
  for (const char* item : {"item-chips", "item-salad"}) {
    const std::string line = std::string("line-") + item;
    order(line, "sale-1", 0, item, "Dish");
    auto made = take_off(line);
    ASSERT_TRUE(made.has_value()) << item << ": " << made.error().message();
    ASSERT_EQ(made->size(), 1u) << item;
    const TabTicketRecord& ticket = made->front();
    // The second round finds the first round's ticket on the bill too, so only the newest stored
    // one is compared.
    EXPECT_EQ(tickets("sale-1").back(), ticket) << item;
    EXPECT_FALSE(ticket.station_uuid.has_value()) << item;
    EXPECT_FALSE(ticket.station_name.has_value()) << item;
    EXPECT_FALSE(ticket.ticket_number.has_value()) << item;
    // Without a payload and a next attempt there is nothing to send, and the dismissal at the time
    // of the void closes the ticket at once.
    EXPECT_FALSE(ticket.payload.has_value()) << item;
    EXPECT_FALSE(ticket.next_attempt_at.has_value()) << item;
    EXPECT_EQ(ticket.dismissed_at, kNow) << item;
    EXPECT_EQ(ticket.business_date, business_date(kNow)) << item;
    EXPECT_EQ(ticket.void_reason, "cold") << item;
    EXPECT_FALSE(screen(ticket.uuid).has_value()) << item;
  }
  // Neither void may use up a number, or the numbers a station sees would have gaps.
  EXPECT_EQ(row("SELECT count(*) FROM kitchen_ticket_numbers"), "0");
}

TEST_F(VoidTickets, TheTicketKeepsTheDishsCourseAndTheReasonAsGiven) {
  struct Case {
    std::optional<std::int64_t> course;
    std::optional<std::string> reason;
  };
  // Course and reason are each left out once while the other is set, so a mix-up of the two or a
  // default put in for a missing one would show.
  const Case cases[] = {{1, ""}, {std::nullopt, "cold"}, {2, std::nullopt}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string line = "burger-" + std::to_string(++n);
    order(line, "sale-1", n, "item-burger", "Burger", 1000, c.course);
    auto made = take_off(line, c.reason);
    ASSERT_TRUE(made.has_value()) << line;
    EXPECT_EQ(made->front().course, c.course) << line;
    EXPECT_EQ(made->front().void_reason, c.reason) << line;
    // The reason is checked on the stored ticket as well as on the returned one.
    EXPECT_EQ(tickets("sale-1").back().void_reason, c.reason) << line;
  }
}

TEST_F(VoidTickets, EachVoidOfABillTakesTheStationsNextNumber) {
  order("burger-1", "sale-1", 0, "item-burger", "Burger");
  order("burger-2", "sale-1", 1, "item-burger", "Burger");
  auto first = take_off("burger-1");
  auto second = take_off("burger-2");
  // Both results are checked before front() is used on them. The two voids share one time, kNow,
  // so only the counter tells them apart.
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->front().ticket_number, 1);
  EXPECT_EQ(second->front().ticket_number, 2);
}

TEST_F(VoidTickets, TakingASentDishOffABillStoresItsVoidTicketsThroughTheKitchenLayer) {
  const TabLine burger = order("burger", "sale-1", 0, "item-burger", "Burger");
  option_of(burger, "shake", 1, "mod-shake", "Milkshake");
  // There is no WHERE, so the option counts as sent along with its dish.
  exec("UPDATE tab_lines SET sent_at = 1");
  // The approval carries the permission to void sent lines and is handed to the call together with
  // the waiter's session.
  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);

  auto view = restaurant_ops::void_tab_line(*till, waiter_session, "sale-1", "burger", "cold", approval);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  const auto made = tickets("sale-1");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].station_name, "Grill");
  EXPECT_EQ(made[1].station_name, "Bar");
  // The tickets and the outbox entry are tied by this uuid: each ticket names the entity of the
  // event that caused it.
  const std::string entity = row("SELECT entity_uuid FROM outbox WHERE kind = 'tab.line_voided'");
  for (const TabTicketRecord& t : made) EXPECT_EQ(t.sent_entity_uuid, entity);
  // The event carries only the first ticket, the grill's, and without sent_entity_uuid. That field
  // is cleared on a copy so the rest can be compared whole.
  TabTicketRecord as_made = made[0];
  as_made.sent_entity_uuid.reset();
  EXPECT_EQ(payloads("tab.line_voided").at(0)["void_ticket"], kitchen_ops::ticket_json(as_made));
  EXPECT_EQ(view->tickets.size(), 2u);
}

}  // namespace void_tickets_test
