/*
 * Checks the floor view that restaurant_view_at builds from a till's database for a given instant,
 * together with the riders and dish_options_at queries. Every test starts from the floor seeded by
 * RestaurantFloor, adds rows through repository functions or plain SQL, and then reads the result
 * back. Rows have to be in place before the view is read. The instant is passed in as epoch
 * milliseconds, so booking grace and the change of business day can be tested to the millisecond.
 * The ticket test opens a second till on the same data directory, because unprinted and unshown
 * tickets need a kitchen layer to render them.
 */
#include "restaurant/restaurant_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/sold_out.hpp"
#include "db/tabs.hpp"
#include "db/tab_tickets.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/selling/counter_fixture.hpp"
#include "tests/support/later_ops_double.hpp"

namespace restaurant_view_test {

namespace {

// 2024-05-01 in Nairobi (UTC+3): 19:00 and the quarter hour after it.
constexpr std::int64_t k1900 = 1'714'579'200'000;
constexpr std::int64_t kMinute = 60'000;

// GoogleTest constructs a new fixture for each test, so every test has its own CounterTill and
// seeds the floor again.
class RestaurantFloor : public ::testing::Test {
 protected:
  // The plan 'plan-old' is inactive while its table 'table-t' is active, so that table can only
  // drop out of the view because of its plan. The business day starts at 05:00, which the
  // end-of-day test depends on.
  void SetUp() override {
    t.exec(R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings',
              '{"capabilities": ["tables", "kitchen_tickets"], "business_day_starts_at": "05:00"}', 1);
              INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq)
                VALUES ('plan-main', 'Main room', 800, 600, 1, 1, 1), ('plan-old', 'Terrace', 400, 300, 2, 0, 1);
              INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active,
                updated_seq) VALUES ('table-1', 'plan-main', '1', 4, 'square', 10, 10, 60, 60, 1, 1),
                ('table-2', 'plan-main', '2', 2, 'round', 100, 10, 50, 50, 1, 1),
                ('table-t', 'plan-old', 'T1', 2, 'round', 10, 10, 50, 50, 1, 1);)");
  }

  // Stores an open bill. The opening time also becomes the receipt counter, so bills within one
  // test are given different times. Passing nullopt for the table makes a bill that sits at no
  // table, as the takeaway case does.
  void bill(const std::string& sale, std::int64_t opened_at, std::optional<std::string> table,
            std::string order_type = "dine_in") {
    repo::restaurant::Tab tab;
    tab.sale_uuid = sale;
    tab.receipt_number = "NRB-" + sale;
    tab.receipt_counter = opened_at;
    tab.order_type = std::move(order_type);
    tab.dining_table_uuid = std::move(table);
    tab.waiter_staff_uuid = "staff-1";
    tab.opened_by_staff_uuid = "staff-1";
    tab.opened_at = opened_at;
    tab.tab_version = 1;
    tab.status = "open";
    auto conn = t.connection();
    // A failed ASSERT returns from this helper only. The failure is recorded, but the calling test
    // carries on.
    ASSERT_TRUE(repo::restaurant::insert_tab(conn, tab).has_value());
  }

  // A booking for 19:00 today at table-1 with 15 minutes' grace.
  void booking(const std::string& uuid, const std::string& status) {
    // The arguments are pasted straight into the SQL, so they must not contain a single quote. One
    // of four guests has arrived in every row, whatever the status, which is where the text "1 of
    // 4 here" gets its numbers.
    t.exec("INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, starts_at, party_size, "
           "arrived_count, guest_name, table_uuids, noshow_grace_minutes, updated_seq) VALUES ('" +
           uuid + "', 'R-1', '" + status + "', 'phone', '2024-05-01', '19:00', " + std::to_string(k1900) +
           ", 4, 1, 'Wanjiru', '[\"table-1\"]', 15, 1)");
  }

  // Reads the floor at the given instant, 19:00 by default. On failure it records the error and
  // returns an empty view, so callers that index into plans use ASSERT or at() first.
  RestaurantView view(std::int64_t now_ms = k1900) {
    auto v = restaurant_ops::restaurant_view_at(*t.till, now_ms);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.value_or(RestaurantView{});
  }

  // Reduces tabs to their sale ids and keeps their order, so a comparison checks the sorting as
  // well as the membership.
  static std::vector<std::string> sales(const std::vector<TabSummary>& tabs) {
    std::vector<std::string> out;
    for (const auto& tab : tabs) out.push_back(tab.sale_uuid);
    return out;
  }

  testing_support::CounterTill t;
};

// The table shows the bill opened first, not the one stored first: sale-new is inserted before
// sale-old, but 1000 is earlier than 2000. The remaining bill raises more_bills to 1.
TEST_F(RestaurantFloor, ATableShowsItsOlderBillAndCountsTheOthersWhichAreListedApart) {
  bill("sale-new", 2000, "table-1");
  bill("sale-old", 1000, "table-1");
  bill("sale-away", 1500, std::nullopt, "takeaway");
  bill("sale-terrace", 1200, "table-t");  // its plan is switched off

  const RestaurantView v = view();
  ASSERT_EQ(v.floor_plans.size(), 1u);
  const FloorPlanView& plan = v.floor_plans[0];
  EXPECT_EQ(plan.name, "Main room");
  ASSERT_EQ(plan.tables.size(), 2u);
  ASSERT_TRUE(plan.tables[0].tab.has_value());
  EXPECT_EQ(plan.tables[0].tab->sale_uuid, "sale-old");
  EXPECT_EQ(plan.tables[0].more_bills, 1);
  EXPECT_FALSE(plan.tables[1].tab.has_value());
  EXPECT_EQ(plan.tables[1].more_bills, 0);
  // Other tabs run from the oldest opening time: 1200, 1500, 2000. They hold the bill on the
  // inactive plan, the bill without a table and the second bill of table-1, so no open bill
  // disappears from the view.
  EXPECT_EQ(sales(v.other_tabs), (std::vector<std::string>{"sale-terrace", "sale-away", "sale-new"}));
  EXPECT_TRUE(v.enabled);
  EXPECT_TRUE(v.kitchen_tickets);
  EXPECT_EQ(v.void_reasons.front(), "Wrong order");
  EXPECT_EQ(v.service_charge.label, "Service charge");
  EXPECT_FALSE(v.quick_sign_in);
}

// With 15 minutes' grace, a confirmed or reconfirmed booking for 19:00 is dropped at 19:15. Once
// some or all of the party has arrived, the booking stays on the table past that time.
TEST_F(RestaurantFloor, ABookedPartyIsExpectedUntilItsGraceRunsOutButOnePartlyHereStays) {
  struct Case {
    std::string status;
    std::int64_t now_ms;
    bool shown;
  };
  // The second and third cases fix the boundary: one millisecond before 19:15 the booking still
  // shows, and at exactly 19:15 it is gone.
  const Case cases[] = {
      {"confirmed", k1900 - 30 * kMinute, true},
      {"confirmed", k1900 + 15 * kMinute - 1, true},
      {"confirmed", k1900 + 15 * kMinute, false},
      {"reconfirmed", k1900 + 20 * kMinute, false},
      {"partially_arrived", k1900 + 30 * kMinute, true},
      {"arrived", k1900 + 60 * kMinute, true},
  };
  for (const auto& c : cases) {
    // Every case reuses the id res-1, so the previous booking has to be cleared before the next is
    // stored.
    t.exec("DELETE FROM reservations");
    booking("res-1", c.status);
    const RestaurantView v = view(c.now_ms);
    // This reference points into v, so the view must be held in a named variable. Reaching through
    // a temporary view would leave it dangling.
    const auto& shown = v.floor_plans.at(0).tables.at(0).reservation;
    EXPECT_EQ(shown.has_value(), c.shown) << c.status << " at " << c.now_ms;
    if (shown && c.status == "partially_arrived") {
      // The arrival text is built from arrived_count 1 and party_size 4.
      EXPECT_EQ(*shown, (TableReservation{"res-1", "19:00", "Wanjiru", 4, "partially_arrived", "1 of 4 here",
                                          std::nullopt}));
    }
    // The booking's table_uuids names table-1 alone, so table-2 must stay free in every case.
    EXPECT_FALSE(v.floor_plans.at(0).tables.at(1).reservation.has_value());
  }
}

// An end_of_day mark is tied to a business date, not to a calendar date or a number of hours. A
// mark made at 01:00 therefore lasts four hours here.
TEST_F(RestaurantFloor, AnEndOfDayMarkLastsUntilTheNextBusinessDayStarts) {
  // 01:00 on 2 May with the day starting at 05:00 still belongs to 1 May.
  const std::int64_t at_0100 = k1900 + 6 * 60 * kMinute;
  // One millisecond before this instant is still 1 May for the business, and the instant itself is
  // 2 May.
  const std::int64_t at_0500 = at_0100 + 4 * 60 * kMinute;
  auto settings = t.db().settings();
  ASSERT_TRUE(settings.has_value());
  // The date is computed with the function under test instead of being written by hand, and the
  // next check fixes its value, so the stored mark agrees with the till's own day rule.
  repo::restaurant::SoldOutItem mark{"mark-1", "item-gone", std::nullopt, std::nullopt, "end_of_day",
                                     restaurant_ops::business_date(*settings, at_0100), at_0100};
  EXPECT_EQ(mark.business_date, "2024-05-01");
  {
    // The inner block ends the connection's scope before the view is read.
    auto conn = t.connection();
    ASSERT_TRUE(repo::restaurant::insert_sold_out(conn, mark, "staff-1", 0).has_value());
  }

  const RestaurantView before = view(at_0500 - 1);
  ASSERT_EQ(before.sold_out.size(), 1u);
  // No catalogue item was added for item-gone, so the mark carries the fallback name "Removed
  // dish" instead of being left out.
  EXPECT_EQ(before.sold_out[0], (SoldOutMark{"mark-1", "item-gone", std::nullopt, std::nullopt, "Removed dish",
                                             "end_of_day", at_0100}));
  EXPECT_TRUE(view(at_0500).sold_out.empty());
}

// The kitchen layer as the till registers it; a ticket named "passed-over" is not shown.
class Kitchen : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  // Returning nullopt is a success that means the ticket is to be skipped, which differs from
  // returning an error. Only the uuid is filled in, since the test compares nothing else.
  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord& ticket) override {
    if (ticket.uuid == "passed-over") return std::nullopt;
    TabTicket shown;
    shown.uuid = ticket.uuid;
    return shown;
  }
};

// Four tickets cover the outcomes: one never printed, one the kitchen layer skips, one printed,
// and one whose screen reported not_shown.
TEST_F(RestaurantFloor, KitchenTicketsThatDidNotGetThroughAreListed) {
  bill("sale-1", 1000, "table-1");
  // The local t inside this lambda is a ticket record and hides the fixture's till of the same
  // name.
  const auto ticket = [](std::string uuid, std::int64_t sent_at) {
    repo::restaurant::TabTicketRecord t;
    t.uuid = std::move(uuid);
    t.sale_uuid = "sale-1";
    t.kind = "order";
    t.sent_at = sent_at;
    return t;
  };
  {
    auto conn = t.connection();
    // The elements of a braced list are const, so the loop takes a copy that it can change before
    // storing it.
    for (auto stored : {ticket("never-tried", 10), ticket("passed-over", 20), ticket("printed", 30),
                        ticket("not-shown", 40)}) {
      // A payload without printed_at makes a ticket count as not printed. The ticket not-shown
      // gets no payload, so it can appear in the screen list but not in the print list.
      if (stored.uuid != "not-shown") stored.payload = std::vector<std::uint8_t>{0x1b, 0x40};
      if (stored.uuid == "printed") stored.printed_at = 35;
      ASSERT_TRUE(repo::restaurant::insert_tab_ticket(conn, stored).has_value());
    }
  }
  t.exec("INSERT INTO ticket_screen_states (ticket_uuid, output, state, updated_at) "
         "VALUES ('not-shown', 'screen', 'not_shown', 1)");

  // Without a kitchen layer the floor cannot show them.
  EXPECT_FALSE(restaurant_ops::restaurant_view_at(*t.till, k1900).has_value());

  // The second till shares the data directory and so sees the bills and tickets stored above. It
  // also needs the first till's device, because without a device the view fails.
  till::HostConfig config;
  config.data_dir = t.dir.path();
  config.start_workers = false;
  auto with_kitchen = std::make_shared<till::Till>(config, std::make_shared<Kitchen>());
  ASSERT_TRUE(with_kitchen->install_device(t.till->device).has_value());
  const auto v = restaurant_ops::restaurant_view_at(*with_kitchen, k1900);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  // passed-over also has a payload and no printed_at, so a size of 1 shows that the nullopt from
  // render_ticket removed it.
  ASSERT_EQ(v->tickets_not_printed.size(), 1u);
  EXPECT_EQ(v->tickets_not_printed[0].uuid, "never-tried");
  ASSERT_EQ(v->tickets_not_on_screen.size(), 1u);
  EXPECT_EQ(v->tickets_not_on_screen[0].uuid, "not-shown");
}

// A missing device row is reported as an error, not as an empty or disabled floor.
TEST_F(RestaurantFloor, ATillNotSetUpHasNoFloor) {
  t.exec("DELETE FROM device_state");
  const auto v = restaurant_ops::restaurant_view_at(*t.till, k1900);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "not found: device_state");
}

// Checks the written order of the top-level keys, which a comparison of parsed views would not
// reveal.
TEST_F(RestaurantFloor, TheViewIsWrittenWithItsKeysInOrder) {
  bill("sale-1", 1000, "table-1");
  // ordered_json keeps the keys as they were written. Plain nlohmann::json sorts them, and the
  // order check would then test nothing.
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(view().serialize());
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "kitchen_tickets", "service_charge", "void_reasons",
                                            "floor_plans", "other_tabs", "tickets_not_printed",
                                            "tickets_not_on_screen", "sold_out", "quick_sign_in", "shared_bills",
                                            "orphaned"}));
  const auto& table = written["floor_plans"][0]["tables"][0];
  EXPECT_EQ(table["tab"]["sale_uuid"], "sale-1");
  EXPECT_EQ(table["more_bills"], 0);
  // A table without a booking still has the reservation key, with null as its value.
  EXPECT_TRUE(table["reservation"].is_null());
  EXPECT_EQ(written["service_charge"], nlohmann::ordered_json::parse(
                                           R"({"basis_points":null,"label":"Service charge","on_takeaway":false})"));
}

// Zawadi has the rider job role but is inactive, so she is left out.
TEST_F(RestaurantFloor, RidersAreTheActiveDeliveryStaffByName) {
  t.exec("UPDATE staff SET job_role = 'delivery_rider' WHERE uuid = 'staff-1';"
         "INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, earns_commission, "
         "updated_seq, job_role) VALUES ('staff-9', 'Baraka', 'cashier', '[]', 0, 1, 0, 1, 'delivery_rider'), "
         "('staff-8', 'Zawadi', 'cashier', '[]', 0, 0, 0, 1, 'delivery_rider');");
  const auto riders = restaurant_ops::riders(*t.till);
  ASSERT_TRUE(riders.has_value()) << riders.error().message();
  // Baraka comes first although staff-9 sorts after staff-1, which shows that the order is by name
  // and not by id.
  EXPECT_EQ(*riders, (std::vector<Rider>{{"staff-9", "Baraka"}, {"staff-1", "Wanjiru"}}));
  EXPECT_EQ(Rider::serialize({}), "[]");
}

// An option counts as sold out through its own mark or through a mark on the catalogue item it is
// linked to.
TEST_F(RestaurantFloor, DishOptionsShowWhatIsSoldOut) {
  t.add_item("item-burger", "Burger", 90000, false);
  t.add_item("item-fries", "Fries", 20000, false);
  // Fries is linked to item-fries, which mark m-1 covers, and Cheese is marked directly by m-2.
  // Salad has neither a linked item nor a mark, so it stays available. The groups follow the order
  // of the item's modifier_groups list.
  t.exec(R"(UPDATE catalogue_items SET modifier_groups = '["group-side","group-extra"]' WHERE uuid = 'item-burger';
            INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq)
              VALUES ('group-side', 'Side', 1, 1, 1, 1), ('group-extra', 'Extras', 0, NULL, 1, 1);
            INSERT INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, quantity_per_parent, sort_order)
              VALUES ('mod-fries', 'group-side', 'Fries', 0, 'item-fries', '1', 1),
                     ('mod-salad', 'group-side', 'Salad', 0, NULL, '1', 2),
                     ('mod-cheese', 'group-extra', 'Cheese', 5000, NULL, '1', 1);
            INSERT INTO sold_out_items (uuid, item_uuid, variant_uuid, modifier_uuid, until, business_date, marked_at,
              updated_seq) VALUES ('m-1', 'item-fries', NULL, NULL, 'manual', '2024-05-01', 1, 0),
                                  ('m-2', NULL, NULL, 'mod-cheese', 'manual', '2024-05-01', 1, 0);)");

  auto options = restaurant_ops::dish_options_at(*t.till, "item-burger", k1900);
  ASSERT_TRUE(options.has_value()) << options.error().message();
  const DishOptions expected{
      "item-burger", "Burger", 90000, false, false,
      {DishOptionGroup{"group-side", "Side", 1, 1, {{"mod-fries", "Fries", 0, true}, {"mod-salad", "Salad", 0, false}}},
       DishOptionGroup{"group-extra", "Extras", 0, std::nullopt, {{"mod-cheese", "Cheese", 5000, true}}}}};
  EXPECT_EQ(*options, expected);
  // An unlimited group is written with an explicit null; the key is not dropped.
  EXPECT_NE(options->serialize().find(R"("max_select":null)"), std::string::npos);

  // The earlier marks on options left the dish itself available. Only this mark on the burger,
  // dated with the current business day, makes the dish sold out.
  t.exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
         "VALUES ('m-3', 'item-burger', 'end_of_day', '2024-05-01', 1, 0)");
  EXPECT_TRUE(restaurant_ops::dish_options_at(*t.till, "item-burger", k1900)->sold_out);

  // An unknown item is an error whose text comes from pricing, and the test fixes that text
  // exactly.
  const auto unknown = restaurant_ops::dish_options_at(*t.till, "item-none", k1900);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "pricing: line 0: item item-none is not in the catalogue");
}

}  // namespace

}  // namespace restaurant_view_test
