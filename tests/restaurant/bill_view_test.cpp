/*
 * Checks how a stored bill is read back for display, both as the full view and as its short
 * summary. Each test stores a bill first, hangs lines, ticket states or changed columns on it, and
 * then asks for the result, so what it asserts comes from the database and not from objects kept
 * in memory. The full view is asked through a till and the waiter's session, while the summary
 * needs just a connection and the stored bill. Bills with kitchen tickets also need a till whose
 * later layer can render them, which the kitchen double here supplies with scripted answers.
 */
#include "restaurant/bill_view.hpp"

#include <gtest/gtest.h>

#include "db/tab_tickets.hpp"
#include "records/time_util.hpp"
#include "tests/support/bill_till.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/open_till.hpp"

namespace bill_view_test {

using json = nlohmann::json;
using repo::restaurant::Tab;
using testing_support::BillTill;

// The kitchen layer as the till registers it: the later operations with ticket rendering beside them.
class KitchenDouble : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  // Set this before a ticket is rendered, because calling an empty std::function throws. An answer
  // can be a ticket, nullopt for one to leave out, or an error.
  std::function<std::expected<std::optional<TabTicket>, errors::PosError>(const repo::restaurant::TabTicketRecord&)>
      render_answer;
  // Uuids in the order they were asked for. They are noted before the answer is made, so tickets
  // that are left out or fail are recorded too.
  std::vector<std::string> rendered;

  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord& ticket) override {
    rendered.push_back(ticket.uuid);
    return render_answer(ticket);
  }
};

class BillView : public ::testing::Test, public BillTill {
 protected:
  // The first value() unwraps the outcome of the read and the second the bill itself. Either one
  // throws when there is nothing to unwrap, so the bill has to be stored beforehand.
  Tab stored(const std::string& sale_uuid) {
    auto conn = connection();
    return repo::restaurant::tab(conn, sale_uuid).value().value();
  }

  // A failed read is reported without stopping the test, since the fatal gtest checks can't be
  // used in a function that returns a value. The caller then gets an empty view, which is why
  // tests assert the number of lines before they index into them.
  TabView view(const std::string& sale_uuid = "sale-1") {
    auto shown = restaurant_ops::tab(*till, waiter_session, sale_uuid);
    EXPECT_TRUE(shown.has_value()) << shown.error().message();
    return shown.value_or(TabView{});
  }

  // Reads the bill again on every call, so a change made by SQL between two calls shows in the
  // second one. A failure gives an empty summary and marks the test as failed.
  TabSummary summary(const std::string& sale_uuid = "sale-1") {
    auto conn = connection();
    auto made = restaurant_ops::tab_summary(conn, stored(sale_uuid));
    EXPECT_TRUE(made.has_value()) << made.error().message();
    return made.value_or(TabSummary{});
  }
};

TEST_F(BillView, ADishShowsItsOptionsThenTheDepositsOfItselfAndItsOptions) {
  store_bill("sale-1");
  exec("INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, kitchen_station_name) "
       "VALUES ('mod-1', 'grp-1', 'Extra cheese', 100, '1', 'Grill')");
  // Quantities are in thousandths, so 2000 is two portions: 2 x 500 = 1000 charged.
  TabLine main = dish("d", "sale-1", 0, 500, 2000);
  TabLine option = dish("o", "sale-1", 1, 100);
  option.parent_line_uuid = "d";
  option.modifier_uuid = "mod-1";
  TabLine bottle = dish("b", "sale-1", 2, 50);
  // The deposit hangs on the option and not on the dish, so the view has to follow two links,
  // bottle to option to dish, to show it under "d".
  bottle.deposit_for_line_uuid = "o";
  TabLine stray = dish("s", "sale-1", 3, 70);
  // The parent doesn't exist, so this line has no dish to appear under and isn't shown as a dish
  // of its own. Its 70 cents still belong to the bill: 1150 + 70 = 1220.
  stray.parent_line_uuid = "gone";
  for (const TabLine& l : {main, option, bottle, stray}) store_line(l);

  const TabView shown = view();
  ASSERT_EQ(shown.lines.size(), 1u);
  const TabViewLine& line = shown.lines[0];
  EXPECT_EQ(line.quantity, "2");
  EXPECT_EQ(line.charged_cents, 1000);
  // The dish with everything below it: 1000 + 100 for the option + 50 for the deposit.
  // charged_cents above stays at the dish's own 1000.
  EXPECT_EQ(line.total_cents, 1150);
  EXPECT_FALSE(line.is_deposit);
  // The deposit follows the option it belongs to. It has no modifier behind it, so its modifier
  // and station are empty.
  EXPECT_EQ(line.options, (std::vector<TabLineOption>{{"o", "mod-1", "Dish o", "1", 100, "Grill"},
                                                      {"b", std::nullopt, "Dish b", "1", 50, std::nullopt}}));
  EXPECT_EQ(shown.summary.total_cents, 1220);  // the stray option counts too
  EXPECT_EQ(shown.bill.subtotal_cents, 1220);
}

TEST_F(BillView, LaterCoursesOfUnsentDishesAreHeld) {
  store_bill("sale-1");
  // Course 3 comes twice and before course 2, so the held list has to be sorted and free of
  // duplicates to give {2, 3}. The dish without a course and the one in course 1 are not held,
  // which makes the two that count as unsent now.
  const std::optional<std::int64_t> courses[] = {3, 2, 3, std::nullopt, 1};
  int n = 0;
  for (const auto& course : courses) {
    TabLine l = dish("l" + std::to_string(n), "sale-1", n, 100);
    l.course = course;
    store_line(l);
    ++n;
  }
  // Course 4 would be held as well if the dish were unsent. With sent_at set it is neither held
  // nor counted among the five unsent lines.
  TabLine sent = dish("sent", "sale-1", n, 100);
  sent.course = 4;
  sent.sent_at = 5;
  store_line(sent);

  const TabView shown = view();
  EXPECT_EQ(shown.held_courses, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(shown.unsent_now, 2);
  EXPECT_EQ(shown.summary.unsent_lines, 5);
}

TEST_F(BillView, PaymentHoldNoticeNamesAnotherHolderButNotThisTillsOwnHold) {
  store_bill("sale-1");
  // The summary takes no time argument, so the cases are placed around the real clock. Offsets of
  // minutes leave room for a slow run.
  const std::int64_t now = time_util::now_ms();
  const std::string later = time_util::rfc3339_from_ms(now + 600'000);
  const std::string earlier = time_util::rfc3339_from_ms(now - 600'000);
  struct Case {
    const char* what;
    std::optional<std::string> hold;
    std::optional<std::int64_t> paying_since;
    std::optional<std::string> notice;
  };
  // A hold without a holder is taken as this till's own while its paying mark is fresh: 60 seconds
  // old gives no notice, 200 seconds old gives the general wording. A blank holder is treated like
  // a missing one. A hold that has expired, or whose time or JSON can't be read, gives no notice,
  // so a damaged value doesn't leave the bill looking busy.
  const Case cases[] = {
      {"blank holder on the web", json{{"expires_at", later}, {"holder", "  "}, {"via", "web"}}.dump(), std::nullopt,
       "Being paid on another device"},
      {"named holder", json{{"expires_at", later}, {"holder", "Till 2"}, {"via", "till"}}.dump(), std::nullopt,
       "Being paid on Till 2"},
      {"own hold", json{{"expires_at", later}, {"via", "till"}}.dump(), now - 60'000, std::nullopt},
      {"own mark too old", json{{"expires_at", later}, {"via", "till"}}.dump(), now - 200'000,
       "Being paid on another device"},
      {"expired", json{{"expires_at", earlier}, {"holder", "Till 2"}}.dump(), std::nullopt, std::nullopt},
      {"unreadable time", json{{"expires_at", "tomorrow"}, {"holder", "Till 2"}}.dump(), std::nullopt, std::nullopt},
      {"not JSON", "{holder", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto conn = connection();
    // Both columns are written for each case, so no hold or mark is left over from the one before.
    ASSERT_TRUE(conn.execute("UPDATE tabs SET payment_hold = ?1, paying_since = ?2", c.hold, c.paying_since));
    EXPECT_EQ(summary().payment_hold, c.notice) << c.what;
  }
}

TEST_F(BillView, SummaryNamesWaiterPlaceAndWhereTheBillWasChanged) {
  store_bill("sale-1", "dine_in");
  // The name is stored with spaces around it and must come out trimmed. No table is set yet, so a
  // dine-in bill gets the placeholder "Table ?" while table_name stays empty.
  exec("UPDATE tabs SET edited_via = 'app', edited_by_name = ' Amina  '");
  TabSummary s = summary();
  EXPECT_EQ(s.waiter_name, "Achieng");
  EXPECT_EQ(s.order_type, OrderType::DineIn);
  EXPECT_EQ(s.table_name, std::nullopt);
  EXPECT_EQ(s.place, "Table ?");
  EXPECT_EQ(s.edited_elsewhere, "Updated on Amina's phone");

  // A waiter who can't be found becomes "Staff" and is not an error. edited_by_name still holds
  // the old name here, so it is edited_via = 'till' alone that removes the notice.
  exec("UPDATE tabs SET waiter_staff_uuid = 'nobody', edited_via = 'till', dining_table_uuid = 'table-2'");
  s = summary();
  EXPECT_EQ(s.waiter_name, "Staff");
  EXPECT_EQ(s.edited_elsewhere, std::nullopt);
  EXPECT_EQ(s.table_name, "T2");
  EXPECT_EQ(s.place, "Table T2");
}

TEST_F(BillView, LinesShowSoldOutMarksStationsAndLockedQuantities) {
  store_bill("sale-1");
  exec("UPDATE catalogue_items SET kitchen_station_name = 'Bakery' WHERE uuid = 'item-bread'");
  // The manual mark carries a business date long past and still makes the item sold out.
  exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
       "VALUES ('mark-1', 'item-bread', 'manual', '2024-01-01', 1, 1)");
  TabLine bread = dish("bread", "sale-1", 0, 250);
  bread.item_uuid = "item-bread";
  // 1500 thousandths is shown as "1.5". A part portion locks the quantity even though the line has
  // a catalogue item.
  TabLine soap = dish("soap", "sale-1", 1, 300, 1500);
  soap.item_uuid = "item-soap";
  TabLine typed = dish("typed", "sale-1", 2, 400);
  store_line(bread);
  store_line(soap);
  store_line(typed);

  const TabView shown = view();
  ASSERT_EQ(shown.lines.size(), 3u);
  EXPECT_TRUE(shown.lines[0].sold_out);
  EXPECT_EQ(shown.lines[0].station_name, "Bakery");
  EXPECT_FALSE(shown.lines[0].quantity_fixed);
  EXPECT_FALSE(shown.lines[1].sold_out);
  EXPECT_EQ(shown.lines[1].quantity, "1.5");
  EXPECT_TRUE(shown.lines[1].quantity_fixed);  // not whole portions
  EXPECT_TRUE(shown.lines[2].quantity_fixed);  // typed in
}

// Two tickets mention the same dishes. For x the later of 100 and 300 wins, and y takes 200 from
// the one ticket that has a time for it. The count of ready dishes leaves out the bumped ticket
// t-2, so only x, ready on t-1, is counted.
TEST_F(BillView, ReadyMarksShowTheLatestTimeAndCountOnlyDishesNotBumped) {
  store_bill("sale-1");
  TabLine x = dish("x", "sale-1", 0, 100);
  TabLine y = dish("y", "sale-1", 1, 100);
  x.sent_at = 10;
  y.sent_at = 10;
  store_line(x);
  store_line(y);
  auto add_state = [this](std::string ticket, int seq, std::optional<std::int64_t> bumped_at, json lines) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO kitchen_ticket_states (ticket_uuid, seq, from_device_uuid, sale_uuid, station_uuid, "
        "station_name, kind, place, lines, bumped_at, ticket, received_at, updated_at) VALUES (?1, ?2, 'dev-1', "
        "'sale-1', 'st-1', 'Grill', 'order', 'Table 1', ?3, ?4, '{}', 1, 1)",
        ticket, seq, lines.dump(), bumped_at);
    // A failure here returns from the lambda and not from the test, which goes on with its later
    // checks.
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  };
  auto mark = [](std::string uuid, std::optional<std::int64_t> ready_at) {
    // An unfinished dish carries an explicit JSON null for ready_at, so the key is present either
    // way.
    return json{{"line_uuid", uuid}, {"name", uuid}, {"quantity", "1"},
                {"ready_at", ready_at ? json(*ready_at) : json(nullptr)}, {"voided_at", nullptr}};
  };
  // Braces around two objects make a JSON array, the form in which a ticket's lines are stored.
  add_state("t-1", 1, std::nullopt, json{mark("x", 100), mark("y", std::nullopt)});
  add_state("t-2", 2, 500, json{mark("x", 300), mark("y", 200)});

  const TabView shown = view();
  ASSERT_EQ(shown.lines.size(), 2u);
  EXPECT_EQ(shown.lines[0].ready_at, 300);
  EXPECT_EQ(shown.lines[1].ready_at, 200);
  EXPECT_EQ(shown.summary.ready_dishes, 1);
}

TEST_F(BillView, TheTabCommandShowsClosedBillsButNotUnknownOnes) {
  store_bill("sale-1");
  // The customer uuid has no customer behind it. The view is still given, just without a customer.
  exec("UPDATE tabs SET status = 'paid', tab_version = 5, customer_uuid = 'cust-gone'");
  const TabView shown = view();
  EXPECT_EQ(shown.summary.sale_uuid, "sale-1");
  EXPECT_EQ(shown.tab_version, 5);
  EXPECT_EQ(shown.customer, std::nullopt);

  auto unknown = restaurant_ops::tab(*till, waiter_session, "sale-unknown");
  ASSERT_FALSE(unknown.has_value());
  // A bill that doesn't exist gets the error code of a bill that isn't open, although a paid one
  // was shown just above.
  EXPECT_EQ(unknown.error().code(), "tab_not_open");
}

TEST_F(BillView, TicketsComeFromTheKitchenLayerAndNeedIt) {
  store_bill("sale-1");
  repo::restaurant::TabTicketRecord shown_ticket;
  shown_ticket.uuid = "ticket-1";
  shown_ticket.sale_uuid = "sale-1";
  shown_ticket.kind = "order";
  shown_ticket.sent_at = 10;
  repo::restaurant::TabTicketRecord hidden = shown_ticket;
  hidden.uuid = "ticket-2";
  hidden.sent_at = 20;
  {
    auto conn = connection();
    ASSERT_TRUE(repo::restaurant::insert_tab_ticket(conn, shown_ticket).has_value());
    ASSERT_TRUE(repo::restaurant::insert_tab_ticket(conn, hidden).has_value());
  }

  // The fixture's till can't render tickets. Bills without any are viewed on it in the tests
  // above, but one with stored tickets is refused as a whole and not shown with its tickets
  // missing.
  auto refused = restaurant_ops::tab(*till, waiter_session, "sale-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_found");
  till::HostConfig plain;
  plain.data_dir = dir.path();
  plain.start_workers = false;
  // This layer has the later operations but not the ticket interface, and that is not enough
  // either. Both extra tills use the fixture's data directory.
  auto other_layer = std::make_shared<till::Till>(plain, std::make_shared<testing_support::LaterOpsDouble>());
  auto conn0 = connection();
  EXPECT_FALSE(restaurant_ops::tab_tickets_view(*other_layer, conn0, repo::restaurant::tab_tickets(conn0, "sale-1").value())
                   .has_value());

  auto kitchen = std::make_shared<KitchenDouble>();
  kitchen->render_answer = [](const repo::restaurant::TabTicketRecord& t)
      -> std::expected<std::optional<TabTicket>, errors::PosError> {
    // nullopt drops the ticket from the list without failing the call, so one ticket comes back
    // although both were asked for.
    if (t.uuid == "ticket-2") return std::nullopt;
    TabTicket out;
    out.uuid = t.uuid;
    out.sale_uuid = t.sale_uuid;
    return out;
  };
  till::HostConfig config;
  config.data_dir = dir.path();
  config.start_workers = false;
  auto with_kitchen = std::make_shared<till::Till>(config, kitchen);
  auto conn = connection();
  auto tickets = restaurant_ops::tab_tickets_view(*with_kitchen, conn, repo::restaurant::tab_tickets(conn, "sale-1").value());
  ASSERT_TRUE(tickets.has_value()) << tickets.error().message();
  ASSERT_EQ(tickets->size(), 1u);
  EXPECT_EQ((*tickets)[0].uuid, "ticket-1");
  EXPECT_EQ(kitchen->rendered, (std::vector<std::string>{"ticket-1", "ticket-2"}));

  // An error for one ticket fails the whole list, and its code reaches the caller unchanged.
  kitchen->render_answer = [](const repo::restaurant::TabTicketRecord&)
      -> std::expected<std::optional<TabTicket>, errors::PosError> {
    return std::unexpected(errors::PosError(errors::kinds::TicketNotFound{}));
  };
  auto failed = restaurant_ops::tab_tickets_view(*with_kitchen, conn, repo::restaurant::tab_tickets(conn, "sale-1").value());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "ticket_not_found");
}

}  // namespace bill_view_test
