/*
 * Exercises putting a birthday treat on an open bill against a real local store: rows are written
 * with SQL, the operation runs through the till, and the returned bill view is compared with the
 * stored rows, the outbox and the emitted events. The base fixture holds one bill with one bread,
 * and its helpers target that bill. Each test adds its grants before the attempt, because the
 * operation looks them up by uuid. Tests that loop over cases share one store, so they reset the
 * rows an earlier round may have changed. The last fixture seats a reservation with a set menu and
 * works on the bill that seating opens.
 */
#include "bookings/birthday_treats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bookings/seat_reservation.hpp"
#include "core/settings.hpp"
#include "records/time_util.hpp"
#include "restaurant/booking_days.hpp"
#include "restaurant/package_lines.hpp"
#include "tests/bookings/seating_till.hpp"

namespace birthday_treats_test {

namespace {

using json = nlohmann::json;
using testing_support::SeatingTill;

constexpr const char* kSale = "sale-1";
constexpr std::int64_t kDayMs = 86'400'000;

// The branch's date `days` from today.
std::string day(int days) {
  // Goes through the same date formatter as the bookings code, with default settings, so a grant's
  // window and the day it is judged on follow one calendar. day(-1) is yesterday's date, day(5)
  // the date five days ahead.
  return reservation_ops::format_local_date(settings::Settings{}, time_util::now_ms() + days * kDayMs);
}

// The defaults describe a grant that works: a free cake for cust-1, valid from yesterday for
// another five days. A case overrides just the fields it is about, so a field left out keeps its
// cake value, even in a percent_off grant.
struct GrantRow {
  std::string uuid = "grant-1";
  std::string kind = "free_item";
  std::optional<std::int64_t> percent_off{};
  std::optional<std::string> reward_item{"item-cake"};
  std::optional<std::string> reward_name{"Birthday cake"};
  std::string valid_from = day(-1);
  std::string valid_to = day(5);
  std::string customer = "cust-1";
};

// A takeaway bill of customer cust-1 with a bread, a waiter who may confirm treats, the cake on the menu.
class BirthdayTreats : public ::testing::Test, public SeatingTill {
 protected:
  // The order matters: the bill must exist before its customer can be set, and the UPDATE needs no
  // WHERE because sale-1 is the one bill here. cust-2 exists so that a grant can belong to
  // somebody else.
  BirthdayTreats() {
    tenant_settings({{"capabilities", {"tables", "payment_method", "quantity_on_any_item", "discounts"}},
                     {"restaurant", json::object()}});
    treat_waiter = session_with("waiter-2", {Permission::PointsRedeemConfirm});
    add_item("item-cake", "Cake", 50000, false);
    exec("INSERT INTO customers (uuid, phone, name, points_balance, is_walk_in, created_locally, synced_at, "
         "updated_seq) VALUES ('cust-1', '0700000001', 'Achieng', 0, 0, 0, NULL, 1), "
         "('cust-2', '0700000002', 'Baraka', 0, 0, 0, NULL, 1)");
    store_bill(kSale);
    exec("UPDATE tabs SET customer_uuid = 'cust-1'");
    add_dish("line-bread", 0, "item-bread", 25000);
  }

  // The line's item_uuid is what ties it to a grant's reward item, so it is set explicitly here.
  // The position decides where the line stands among the bill's lines.
  void add_dish(const std::string& uuid, std::int64_t position, const std::string& item, std::int64_t price) {
    TabLine line = dish(uuid, kSale, position, price);
    line.item_uuid = item;
    store_line(line);
  }

  // For statements with bound values, nulls included; fixed SQL goes through exec. ASSERT_TRUE
  // returns from this helper alone, so the calling test runs on after a failed statement, already
  // marked as failed.
  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto conn = connection();
    auto done = conn.execute(sql, args...);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  void add_grant(const GrantRow& g) {
    run("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, reward_name, "
         "reward_item_uuid, valid_from, valid_to, updated_seq) VALUES (?1, ?2, ?3, 'Happy birthday', ?4, ?5, ?6, ?7, "
         "?8, 10)",
         g.uuid, g.customer, g.kind, g.percent_off, g.reward_name, g.reward_item, g.valid_from, g.valid_to);
  }

  // A default argument cannot name a member of the fixture, so a null session stands for
  // treat_waiter. The result is handed back unchecked, for tests that expect a refusal.
  std::expected<TabView, errors::PosError> apply(const std::string& grant = "grant-1",
                                                 const auth::Session* as = nullptr) {
    return reservation_ops::put_birthday_treat(*till, as ? *as : treat_waiter, kSale, grant);
  }

  // For attempts that must succeed. The error text is read only when the expectation fails, and an
  // empty view is then returned so that the test can go on to its other checks.
  TabView applied(const std::string& grant = "grant-1") {
    auto view = apply(grant);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(TabView{});
  }

  // Gives both columns joined by a bar, with an empty column as NULL: "grant-1|line-cake" for a
  // free dish, "grant-1|NULL" when no line is free.
  std::string treat_columns() {
    return row("SELECT birthday_grant_uuid, birthday_free_line_uuid FROM tab_reservations WHERE sale_uuid = 'sale-1'");
  }

  // Nothing of a refused attempt stayed: no mutation, no new line, no treat, the grant unused.
  void expect_untouched(const std::string& label) {
    // Holds only for a bill that had the bread as its single line and an empty outbox before the
    // attempt. The label names the case, since a loop calls this many times.
    EXPECT_EQ(outbox_kinds(), std::vector<std::string>{}) << label;
    EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "1") << label;
    EXPECT_EQ(row("SELECT count(*) FROM tab_reservations WHERE birthday_grant_uuid IS NOT NULL"), "0") << label;
    EXPECT_EQ(row("SELECT count(*) FROM birthday_grants WHERE used_on_sale_uuid IS NOT NULL"), "0") << label;
  }

  auth::Session treat_waiter;
};

TEST_F(BirthdayTreats, TheRewardDishOnTheBillBecomesTheFreeLine) {
  // The cake is ordered before the treat is applied, so its own line is made free: 25000 for the
  // bread plus 50000 for the cake, less 50000, leaves 25000 to pay.
  add_dish("line-cake", 1, "item-cake", 50000);
  add_grant({});
  const TabView view = applied();

  EXPECT_EQ(view.lines.size(), 2u);  // nothing added
  EXPECT_EQ(treat_columns(), "grant-1|line-cake");
  ASSERT_TRUE(view.birthday_treat.has_value());
  EXPECT_EQ(*view.birthday_treat, (TabBirthdayTreat{.grant_uuid = "grant-1",
                                                    .description = "Happy birthday",
                                                    .applied = true,
                                                    .refused = false,
                                                    .discount_cents = 50000}));
  EXPECT_FALSE(view.birthday_treat_offer.has_value());
  EXPECT_EQ(view.bill.total_cents, 25000);

  EXPECT_EQ(outbox_kinds(), std::vector<std::string>{"birthday_grant.redeemed"});
  // The redemption depends on the sale's uuid, and its actor is the waiter who put the treat on.
  // The payload carries the two uuids and no amount.
  EXPECT_EQ(row("SELECT entity_uuid, depends_on_entity_uuid, actor_staff_uuid, payload FROM outbox"),
            R"(grant-1|sale-1|waiter-2|{"grant_uuid":"grant-1","sale_uuid":"sale-1"})");
  // The grant is marked as used in the local store at once, while the redemption still waits in
  // the outbox.
  EXPECT_EQ(row("SELECT used_on_sale_uuid, used_at IS NOT NULL FROM birthday_grants"), "sale-1|1");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed"}));
}

TEST_F(BirthdayTreats, AMissingRewardDishIsAddedBeforeTheRedemption) {
  add_grant({});
  const TabView view = applied();

  ASSERT_EQ(view.lines.size(), 2u);
  const TabViewLine& cake = view.lines[1];
  EXPECT_EQ(cake.item_uuid, "item-cake");
  EXPECT_EQ(cake.quantity, "1");
  // The uuid of the added line is not known beforehand, so it is read from the view and must be
  // the same in the treat's columns and in the queued payload.
  EXPECT_EQ(treat_columns(), "grant-1|" + cake.uuid);
  EXPECT_EQ(view.birthday_treat->discount_cents, 50000);
  // Two mutations in a fixed order: the cake's line is queued first, then the redemption that
  // makes it free. When the dish is already on the bill, the redemption is queued alone.
  EXPECT_EQ(outbox_kinds(), (std::vector<std::string>{"tab.lines_added", "birthday_grant.redeemed"}));
  const json added = payloads("tab.lines_added")[0];
  EXPECT_EQ(added["lines"].size(), 1u);
  EXPECT_EQ(added["lines"][0]["uuid"], cake.uuid);
  EXPECT_EQ(added["sale_uuid"], kSale);
  EXPECT_EQ(row("SELECT actor_staff_uuid FROM outbox WHERE kind = 'tab.lines_added'"), "waiter-2");
}

TEST_F(BirthdayTreats, WhatEachGrantTakesOff) {
  struct Case {
    const char* what;
    GrantRow grant;
    std::int64_t bread_price;
    std::string free_line;  // "NULL" for none
    std::int64_t discount;
  };
  // Ten percent of 25000 is 2500. The free bread is found by its item uuid, although the grant's
  // reward_name still says "Birthday cake". With no reward item there is no line to free, so the
  // treat is accepted with a discount of 0 and the guest is simply handed something.
  const Case cases[] = {
      {"ten percent", {.kind = "percent_off", .percent_off = 10, .reward_item = {}}, 25000, "NULL", 2500},
      {"a free item naming no dish is handed over", {.reward_item = {}, .reward_name = {}}, 25000, "NULL", 0},
      {"a free bread", {.reward_item = "item-bread"}, 25000, "line-bread", 25000},
      {"a free dish that costs nothing is handed over", {.reward_item = {}}, 0, "NULL", 0},
  };
  for (const Case& c : cases) {
    // All three tables are cleared because a bill takes one treat at a time: a row left from the
    // round before would get the next grant refused, and its outbox entry would upset the count of
    // mutations.
    exec("DELETE FROM birthday_grants; DELETE FROM tab_reservations; DELETE FROM outbox");
    // Both price columns are set together so that the unit price and the charged amount of the
    // bread agree; its price is then the whole bill.
    run("UPDATE tab_lines SET unit_price_cents = ?1, charged_cents = ?1", c.bread_price);
    add_grant(c.grant);
    const TabView view = applied();
    EXPECT_EQ(treat_columns(), "grant-1|" + c.free_line) << c.what;
    ASSERT_TRUE(view.birthday_treat.has_value()) << c.what;
    EXPECT_EQ(view.birthday_treat->discount_cents, c.discount) << c.what;
    EXPECT_EQ(outbox_kinds(), std::vector<std::string>{"birthday_grant.redeemed"}) << c.what;
    EXPECT_EQ(row("SELECT used_on_sale_uuid FROM birthday_grants"), kSale) << c.what;
  }
}

TEST_F(BirthdayTreats, RefusalsLeaveNothingBehind) {
  const std::string reason = "that birthday treat cannot be used: ";
  struct Case {
    const char* what;
    GrantRow grant;
    std::string setup;  // SQL run before the attempt
    json error;
    std::string message;
  };
  // The expected error lists just the keys that matter, and an empty message means the text is not
  // compared. A percent_off grant with no percent or with 0 is refused for the same reason as a
  // points grant. A ten percent treat on a bill of 0 is refused too, while a free item worth 0 is
  // accepted in the test above.
  const Case cases[] = {
      {"percent off without a percent", {.kind = "percent_off", .reward_item = {}}, "",
       {{"error", "birthday_treat_not_usable"}, {"reason", "its points were added when it was given"}},
       reason + "its points were added when it was given"},
      {"percent off of zero", {.kind = "percent_off", .percent_off = 0}, "",
       {{"error", "birthday_treat_not_usable"}, {"reason", "its points were added when it was given"}}, ""},
      {"points", {.kind = "points"}, "",
       {{"error", "birthday_treat_not_usable"}, {"reason", "its points were added when it was given"}}, ""},
      {"nothing to take off", {.kind = "percent_off", .percent_off = 10},
       "UPDATE tab_lines SET unit_price_cents = 0, charged_cents = 0",
       {{"error", "pricing"}, {"code", "birthday_treat_nothing_to_take_off"}},
       "pricing: the birthday treat has nothing to take off this bill"},
      {"no customer on the bill", {}, "UPDATE tabs SET customer_uuid = NULL",
       {{"error", "birthday_treat_other_customer"}}, "add the customer whose birthday treat it is"},
      {"another customer's grant", {.customer = "cust-2"}, "", {{"error", "birthday_treat_other_customer"}}, ""},
      {"already used", {}, "UPDATE birthday_grants SET used_on_sale_uuid = 'sale-0', used_at = 5",
       {{"error", "birthday_treat_not_usable"}, {"reason", "it was already used"}}, ""},
      {"ended yesterday", {.valid_from = day(-7), .valid_to = day(-1)}, "",
       {{"error", "birthday_treat_not_usable"},
        {"reason", "it can be used from " + day(-7) + " to " + day(-1)}},
       ""},
      {"starts tomorrow", {.valid_from = day(1), .valid_to = day(7)}, "",
       {{"error", "birthday_treat_not_usable"}, {"reason", "it can be used from " + day(1) + " to " + day(7)}}, ""},
      {"unknown grant", {.uuid = "grant-other"}, "", {{"error", "birthday_treat_not_found"}},
       "that birthday treat is not on this POS"},
      {"reward dish sold out", {},
       "INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
       "VALUES ('mark-1', 'item-cake', 'manual', '2024-01-01', 1, 1)",
       {{"error", "sold_out"}, {"name", "Birthday cake"}}, ""},
      {"reward dish of age", {}, "UPDATE catalogue_items SET age_restricted = 1 WHERE uuid = 'item-cake'",
       {{"error", "age_check_needed"}}, ""},
      {"reward dish gone from the menu", {.reward_item = "item-gone"}, "",
       {{"error", "pricing"}, {"code", "item_not_found"}}, ""},
  };
  // Each round undoes what the setups of earlier rounds changed: customer, prices, sold-out marks
  // and age limits. Treat rows and the outbox are not cleared, since a refusal must not have
  // written any; a leftover would show up in expect_untouched.
  for (const Case& c : cases) {
    exec("DELETE FROM birthday_grants; DELETE FROM sold_out_items; UPDATE tabs SET customer_uuid = 'cust-1'; "
         "UPDATE tab_lines SET unit_price_cents = 25000, charged_cents = 25000; "
         "UPDATE catalogue_items SET age_restricted = 0");
    add_grant(c.grant);
    if (!c.setup.empty()) exec(c.setup);
    // Counted after the setup, so that only events raised by the attempt itself can make the
    // difference.
    const std::size_t events_before = events().size();
    const auto view = apply();
    ASSERT_FALSE(view.has_value()) << c.what;
    const json error = view.error().serialize();
    for (const auto& [key, value] : c.error.items()) {
      // A key absent from the error is compared as "(missing)", which gives a readable failure
      // where at() would throw.
      EXPECT_EQ(error.contains(key) ? error.at(key) : json("(missing)"), value) << c.what << ": " << error.dump();
    }
    if (!c.message.empty()) {
      EXPECT_EQ(view.error().message(), c.message) << c.what;
    }
    // The "already used" case marks its grant with sale-0 itself. That mark is lifted before the
    // check that no grant is used; a mark for sale-1, left by the attempt, would stay and be
    // caught.
    exec("UPDATE birthday_grants SET used_on_sale_uuid = NULL, used_at = NULL WHERE used_on_sale_uuid = 'sale-0'");
    expect_untouched(c.what);
    EXPECT_EQ(events().size(), events_before) << c.what;
  }
}

TEST_F(BirthdayTreats, TheGrantIsJudgedOnTheBranchDateOfTodayFromItsFirstToItsLastDay) {
  struct Case {
    int from;
    int to;
  };
  // Today as the first day, as the last day, and as both: the window includes its two ends.
  // Together with the refusals for day(-1) as the end and day(1) as the start, this fixes both
  // borders.
  const Case cases[] = {{0, 6}, {-6, 0}, {0, 0}};
  for (const Case& c : cases) {
    exec("DELETE FROM birthday_grants; DELETE FROM tab_reservations; DELETE FROM outbox");
    add_grant({.valid_from = day(c.from), .valid_to = day(c.to)});
    EXPECT_TRUE(apply().has_value()) << c.from << ".." << c.to;
  }
}

TEST_F(BirthdayTreats, OnlyAStaffMemberWhoMayConfirmTreatsPutsOneOn) {
  add_grant({});
  const auto view = apply("grant-1", &waiter_session);
  ASSERT_FALSE(view.has_value());
  // The whole serialized error is compared, so an extra key would fail as well. The grant itself
  // is valid, which leaves the missing permission as the reason for the refusal.
  EXPECT_EQ(view.error().serialize(),
            (json{{"error", "permission_required"}, {"permission", "tenant.points.redeem.confirm"}}));
  expect_untouched("no permission");
}

TEST_F(BirthdayTreats, ABillHoldsOneTreatUntilItsRedemptionIsRefused) {
  add_grant({});
  add_grant({.uuid = "grant-2", .kind = "percent_off", .percent_off = 10, .reward_item = {}});
  applied();
  const auto second = apply("grant-2");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "that birthday treat cannot be used: a birthday treat is already on this bill");

  // Plays the server's answer by changing the outbox row directly. Once the redemption is
  // rejected, the first treat no longer blocks the bill, and grant-2 takes its place; being a
  // percentage, it leaves no free line.
  exec("UPDATE outbox SET status = 'rejected', last_error_code = 'birthday_grant_used' "
       "WHERE kind = 'birthday_grant.redeemed'");
  const TabView view = applied("grant-2");
  EXPECT_EQ(treat_columns(), "grant-2|NULL");
  EXPECT_EQ(view.birthday_treat->grant_uuid, "grant-2");
}

TEST_F(BirthdayTreats, TheBillsVersionCountsTheServersAndEveryUnsentChange) {
  // The local tab_version of 1 is deliberately out of step. The result is counted from the
  // server's 7 plus two unsent mutations, 9, and the first of these records 7 as the version it
  // started from.
  exec("UPDATE tabs SET server_version = 7, tab_version = 1");
  add_grant({});
  const TabView view = applied();  // "tab.lines_added" and the redemption, both unsent
  EXPECT_EQ(view.tab_version, 9);
  EXPECT_EQ(row("SELECT tab_version FROM tabs"), "9");
  EXPECT_EQ(payloads("tab.lines_added")[0]["tab_version_before"], 7);
}

// A reservation's set menu on the bill: the treat covers only the dishes ordered beside it.
class TreatBesideASetMenu : public BirthdayTreats {
 protected:
  TreatBesideASetMenu() {
    booking("res-1");
    // The grant belongs to cust-1 and a treat is refused on another customer's bill, so the
    // customer has to come onto the new bill from the reservation when it is seated.
    exec("UPDATE reservations SET customer_uuid = 'cust-1'");
    ReservationPackage package;
    package.name = "Set menu";
    package.head_count = 4;
    package.lines = {PackageLine{"pl-1", "item-cake", std::nullopt, "Cake", 2, 50000, 0, std::nullopt}};
    set_package("res-1", package);
    // Seating opens a bill of its own, apart from sale-1, and puts the package's lines on it. A
    // constructor cannot use ASSERT macros, so a failed seating is only recorded and seated_sale
    // stays empty.
    const auto seated = reservation_ops::seat_reservation(*till, host_session, {.reservation_uuid = "res-1"});
    EXPECT_TRUE(seated.has_value()) << seated.error().message();
    seated_sale = seated ? seated->summary.sale_uuid : "";
    TabLine bread = dish("line-bread-2", seated_sale, 5, 25000);
    bread.item_uuid = "item-bread";
    store_line(bread);
    exec("DELETE FROM outbox");
  }

  // The inherited apply aims at sale-1; this one aims at the bill opened by seating.
  std::expected<TabView, errors::PosError> apply_here() {
    return reservation_ops::put_birthday_treat(*till, treat_waiter, seated_sale, "grant-1");
  }

  std::string seated_sale;
};

TEST_F(TreatBesideASetMenu, APercentOffLeavesTheSetMenuAlone) {
  add_grant({.kind = "percent_off", .percent_off = 10, .reward_item = {}});
  const auto view = apply_here();
  ASSERT_TRUE(view.has_value()) << view.error().message();
  // The set menu is two cakes at 50000, the bread 25000. A tenth of the whole bill would be 12500;
  // a tenth of the bread alone is 2500.
  EXPECT_EQ(view->birthday_treat->discount_cents, 2500);  // the bread's tenth only
  EXPECT_EQ(view->bill.treat_discount_cents, 2500);
  EXPECT_EQ(view->bill.total_cents, 100000 + 25000 - 2500);
}

TEST_F(TreatBesideASetMenu, AFreeDishIsNeverTakenFromTheSetMenu) {
  add_grant({});
  const auto view = apply_here();
  ASSERT_TRUE(view.has_value()) << view.error().message();
  // The package's cake line matches the reward item but is passed over, so a third line is added
  // for the free cake. The bill comes to 100000 + 25000 + 50000 - 50000 = 125000.
  ASSERT_EQ(view->lines.size(), 3u);  // a cake of its own added
  const std::string package_cake = reservation_ops::package_line_uuid("pl-1", seated_sale);
  EXPECT_NE(view->lines[2].uuid, package_cake);
  EXPECT_EQ(row("SELECT birthday_free_line_uuid FROM tab_reservations WHERE sale_uuid = '" + seated_sale + "'"),
            view->lines[2].uuid);
  EXPECT_EQ(view->birthday_treat->discount_cents, 50000);
  EXPECT_EQ(view->bill.total_cents, 100000 + 25000);
}

}  // namespace

}  // namespace birthday_treats_test
