/*
 * Checks how the stored lines of a bill become a cart and how that cart is priced, with service
 * charge, deposit, phone payments and birthday treat. Each test writes lines and settings into the
 * till store, then goes in at one of three depths: the cart alone, the pricing of given lines, or
 * the full price_tab call with its checks. Amounts are whole cents. The helpers read the bill and
 * lines afresh on each call, so SQL run between two calls shows up in the next result.
 */
#include "restaurant/bill_pricing.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "db/tab_reservations.hpp"
#include "restaurant/bill_treat.hpp"
#include "tests/support/bill_till.hpp"

namespace bill_pricing_test {

using json = nlohmann::json;
using repo::restaurant::Tab;
using restaurant_ops::PricedBill;
using testing_support::BillTill;

// A typed-in dish: no catalogue item, so it is priced at its stored price.
TabLine custom(const std::string& uuid, std::int64_t position, std::int64_t cents, std::int64_t discount = 0) {
  TabLine l = BillTill::dish(uuid, "sale-1", position, cents);
  l.discount_cents = discount;
  // The charged amount must agree with price and discount, as subtotals build on it: 1000 with a
  // discount of 300 is charged 700.
  l.charged_cents = cents - discount;
  return l;
}

class BillPricing : public ::testing::Test, public BillTill {
 protected:
  // The bill exists before each test body runs, so tests only add lines, links and settings to it.
  BillPricing() { store_bill("sale-1", "dine_in"); }

  // Writes the order type before reading the bill. Calling it without an argument turns the bill
  // back to dine_in, and cart() does that each time.
  Tab bill(const std::string& order_type = "dine_in") {
    auto conn = connection();
    exec("UPDATE tabs SET order_type = '" + order_type + "' WHERE sale_uuid = 'sale-1'");
    return repo::restaurant::tab(conn, "sale-1").value().value();
  }

  std::vector<TabLine> lines() {
    auto conn = connection();
    return repo::restaurant::tab_lines(conn, "sale-1").value();
  }

  // Prices the lines directly, without the checks of price_tab. That lets a test price a bill
  // without lines, which price_tab refuses.
  std::expected<PricedBill, errors::PosError> price(const std::string& order_type = "dine_in") {
    const Tab tab = bill(order_type);
    auto conn = connection();
    return restaurant_ops::price_tab_lines(conn, waiter_session, tab, lines());
  }

  // The service_line text becomes the line uuid of the service charge, if there is one. A failure
  // is recorded here and an empty cart returned, so tests check the number of lines before they
  // index into them.
  restaurant_ops::BillCart cart(const std::string& service_line = "service-charge") {
    const Tab tab = bill();
    auto conn = connection();
    auto made = restaurant_ops::bill_cart(conn, tab, lines(), service_line);
    EXPECT_TRUE(made.has_value()) << made.error().message();
    return made.value_or(restaurant_ops::BillCart{});
  }

  // Saving again for the same sale replaces the earlier values, which the loops over deposits and
  // treats rely on. The treat_in_lines amount is the part of the treat already contained in the
  // line discounts; leaving it out means none was recorded.
  void link(std::int64_t deposit, std::optional<std::string> grant = std::nullopt,
            std::optional<std::int64_t> treat_in_lines = std::nullopt) {
    auto conn = connection();
    repo::reservations::TabReservation r = repo::reservations::TabReservation::empty_link("sale-1");
    r.deposit_cents = deposit;
    r.birthday_grant_uuid = std::move(grant);
    r.treat_in_lines_cents = treat_in_lines;
    ASSERT_TRUE(repo::reservations::save_tab_reservation(conn, r).has_value());
  }

  // The validity runs to the end of 2099, so the current date does not decide the outcome.
  // Percentage and description stay the same whatever the kind.
  void grant(const std::string& uuid, const std::string& kind = "percent_off") {
    exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, valid_to) "
         "VALUES ('" + uuid + "', 'cust-1', '" + kind + "', 'Birthday 10% off', 10, '2024-01-01', '2099-12-31')");
  }
};

// The lines sum to 12345, and 10% of that is 1234.5, which rounds up to 1235. Takeaway and
// delivery pay nothing unless the takeaway setting is on. A percentage given as text works like a
// number.
TEST_F(BillPricing, ServiceChargeRoundsHalfUpAndComesLastForBillsEatenIn) {
  struct Case {
    const char* what;
    json restaurant;
    const char* order_type;
    std::int64_t charge;
  };
  const Case cases[] = {
      {"dine in", {{"service_charge_percent", 10}}, "dine_in", 1235},
      {"percentage as text", {{"service_charge_percent", "10"}}, "dine_in", 1235},
      {"takeaway", {{"service_charge_percent", 10}}, "takeaway", 0},
      {"delivery", {{"service_charge_percent", 10}}, "delivery", 0},
      {"takeaway when asked",
       {{"service_charge_percent", 10}, {"service_charge_on_takeaway", true}},
       "takeaway",
       1235},
      {"no percentage", json::object(), "dine_in", 0},
  };
  store_line(custom("a", 0, 12000));
  store_line(custom("b", 1, 345));
  for (const auto& c : cases) {
    // Each case replaces the restaurant settings of the one before; otherwise the last case would
    // still charge 10%.
    restaurant_settings(c.restaurant);
    auto priced = price(c.order_type);
    ASSERT_TRUE(priced.has_value()) << c.what << ": " << priced.error().message();
    EXPECT_EQ(priced->service_charge_cents, c.charge) << c.what;
    EXPECT_EQ(priced->subtotal_cents, 12345) << c.what;
    EXPECT_EQ(priced->total_cents, 12345 + c.charge) << c.what;
    EXPECT_EQ(priced->service_charge_label, "Service charge") << c.what;
    ASSERT_TRUE(priced->priced.has_value()) << c.what;
    // A charge of zero adds no line, so the cart has a third line only when something is charged.
    EXPECT_EQ(priced->priced->lines.size(), c.charge > 0 ? 3u : 2u) << c.what;
  }

  restaurant_settings({{"service_charge_percent", 10}, {"service_charge_label", "Huduma"}});
  const auto made = cart();
  ASSERT_EQ(made.cart.lines.size(), 3u);
  const CartLine& last = made.cart.lines.back();
  EXPECT_EQ(last.line_uuid, "service-charge");
  EXPECT_TRUE(last.is_service_charge);
  // The charge travels as an ordinary custom line: the label is its name, the amount its unit
  // price, and the quantity is 1000 thousandths, meaning one.
  EXPECT_EQ(last.item, (CartLineItem{CartLineItem::Custom{"Huduma", std::nullopt}}));
  EXPECT_EQ(last.unit_price_override_cents, 1235);
  EXPECT_EQ(last.quantity.thousandths, 1000);
  EXPECT_EQ(cart("fresh-uuid").cart.lines.back().line_uuid, "fresh-uuid");

  // With tables as the only capability the charge drops to 0, although the 10% is still set. The
  // inner json() makes SQLite store an array instead of a piece of text.
  exec("UPDATE settings SET value = json_set(value, '$.capabilities', json('[\"tables\"]')) "
       "WHERE key = 'tenant_settings'");
  EXPECT_EQ(cart().service_charge_cents, 0);
}

// Phone payments come off the total first, and the deposit covers what is left. With 3000 to pay,
// 1000 paid by phone and a deposit of 2000, all 2000 is applied and nothing is due. With 4000 paid
// by phone nothing is left, so the whole deposit of 5000 is extra. What is left never drops below
// zero.
TEST_F(BillPricing, TheDepositCoversWhatPhonesLeftToPay) {
  struct Case {
    std::int64_t deposit;
    std::int64_t prompts_paid;
    std::int64_t applied, due, extra;
  };
  const Case cases[] = {
      {5000, 0, 3000, 0, 2000}, {1000, 0, 1000, 2000, 0},   {5000, 4000, 0, 0, 5000},
      {2000, 1000, 2000, 0, 0}, {-500, 0, 0, 3000, 0},       {0, 0, 0, 3000, 0},
  };
  store_line(custom("a", 0, 3000));
  bill();
  for (const auto& c : cases) {
    link(c.deposit);
    exec("UPDATE tabs SET prompts_paid_cents = " + std::to_string(c.prompts_paid));
    auto priced = price();
    ASSERT_TRUE(priced.has_value()) << priced.error().message();
    EXPECT_EQ(priced->total_cents, 3000);
    // A negative deposit counts as none on a bill with lines.
    EXPECT_EQ(priced->deposit_cents, std::max<std::int64_t>(c.deposit, 0)) << c.deposit;
    EXPECT_EQ(priced->deposit_applied_cents, c.applied) << c.deposit << "/" << c.prompts_paid;
    EXPECT_EQ(priced->due_cents, c.due) << c.deposit << "/" << c.prompts_paid;
    EXPECT_EQ(priced->deposit_extra_cents, c.extra) << c.deposit << "/" << c.prompts_paid;
  }
}

// With no lines there is no cart to price, so totals are 0 and the tax is absent rather than 0.
// The deposit is passed on as stored, here -700, and all of it is extra, unlike on a bill with
// lines, where a negative one becomes 0.
TEST_F(BillPricing, ABillWithoutLinesHasOnlyItsDepositAndCannotBePriced) {
  restaurant_settings({{"service_charge_label", "Huduma"}});
  bill();
  link(-700);
  auto priced = price();
  ASSERT_TRUE(priced.has_value()) << priced.error().message();
  EXPECT_FALSE(priced->priced.has_value());
  EXPECT_EQ(priced->tax_cents, std::nullopt);
  EXPECT_EQ(priced->service_charge_label, "Huduma");
  EXPECT_EQ(priced->total_cents, 0);
  EXPECT_EQ(priced->due_cents, 0);
  EXPECT_EQ(priced->deposit_cents, -700);
  EXPECT_EQ(priced->deposit_extra_cents, -700);

  auto answer = restaurant_ops::price_tab(*till, waiter_session, "sale-1");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "nothing_to_send");
  // The bill still has no lines, so the new code shows that the status is checked before the
  // lines.
  exec("UPDATE tabs SET status = 'paid'");
  EXPECT_EQ(restaurant_ops::price_tab(*till, waiter_session, "sale-1").error().code(), "tab_not_open");
}

TEST_F(BillPricing, PriceTabAnswersThePricedCart) {
  store_line(custom("a", 0, 1500));
  bill();
  auto answer = restaurant_ops::price_tab(*till, waiter_session, "sale-1");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->total_cents, 1500);
  ASSERT_EQ(answer->lines.size(), 1u);
  EXPECT_EQ(answer->lines[0].line_uuid, "a");
}

// The 700 is taken from the discounts in line order: all 500 of a, then 200 of the 400 on b, and
// nothing from c. What was taken moves to fixed_line_offs, so the same money is not taken off
// twice.
TEST_F(BillPricing, ATreatAlreadyInTheLinesIsTakenFromTheirDiscountsInOrder) {
  store_line(custom("a", 0, 1000, 500));
  store_line(custom("b", 1, 1000, 400));
  store_line(custom("c", 2, 1000, 300));
  bill();
  grant("grant-1");
  link(0, "grant-1", 700);
  const auto made = cart();
  ASSERT_TRUE(made.cart.birthday_treat.has_value());
  EXPECT_EQ(made.cart.birthday_treat->fixed_line_offs,
            (std::vector<std::pair<std::string, std::int64_t>>{{"a", 500}, {"b", 200}}));
  EXPECT_EQ(made.cart.birthday_treat->grant_uuid, "grant-1");
  ASSERT_EQ(made.cart.lines.size(), 3u);
  EXPECT_EQ(made.cart.lines[0].discount_cents, 0);
  EXPECT_EQ(made.cart.lines[1].discount_cents, 200);
  EXPECT_EQ(made.cart.lines[2].discount_cents, 300);
  // The subtotal is before the treat: the charged 500, 600 and 700 plus the 700 handed back, 2500
  // in all.
  EXPECT_EQ(made.subtotal_cents, 500 + 600 + 700 + 700);
}

// Both ways reach 2200, because moving part of a discount into the treat must not change what the
// guest pays. The lines cost 3000 and carry 800 of discounts; with the treat, 600 of that is the
// treat and 200 stays on b.
TEST_F(BillPricing, DiscountsTheLinesBroughtArePricedInABusinessWithoutDiscounts) {
  store_line(custom("a", 0, 1000, 300));
  store_line(custom("b", 1, 1000, 500));
  store_line(custom("c", 2, 1000));
  bill();
  struct Case {
    const char* what;
    std::optional<std::int64_t> treat_in_lines;
    std::int64_t total;
  };
  // With a treat of 600 in the lines, b keeps 200 of its discount as a remainder.
  const Case cases[] = {{"discounted lines", std::nullopt, 2200}, {"a treat remainder", 600, 2200}};
  for (const auto& c : cases) {
    // The case without a treat has to run first, as the grant and link stay in the store
    // afterwards.
    if (c.treat_in_lines) {
      grant("grant-1");
      link(0, "grant-1", c.treat_in_lines);
    }
    const auto made = cart();
    // Line a keeps the mark even when the treat takes its whole discount and leaves it at 0.
    for (const CartLine& line : made.cart.lines) EXPECT_EQ(line.bill_discount, line.line_uuid != "c") << c.what;
    auto answer = restaurant_ops::price_tab(*till, waiter_session, "sale-1");
    ASSERT_TRUE(answer.has_value()) << c.what << ": " << answer.error().message();
    EXPECT_EQ(answer->total_cents, c.total) << c.what;
  }
}

// The link names the grant throughout, and the cases build on each other in the same store, so
// their order matters: no grant, then one of an unknown kind, then a valid one whose redemption
// was rejected.
TEST_F(BillPricing, NoTreatWithoutAUsableGrant) {
  store_line(custom("a", 0, 1000, 500));
  bill();
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"grant not on this till", [] {}},
      {"unknown kind", [this] { grant("grant-1", "voucher"); }},
      {"redemption refused",
       [this] {
         // Repairing the kind first leaves the rejected redemption as the only reason for having
         // no treat.
         exec("UPDATE birthday_grants SET kind = 'percent_off'");
         exec("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
              "client_created_at, payload, created_at, status) VALUES ('m-1', 900, 'birthday_grant.redeemed', "
              "'grant-1', 'staff-1', 1, '{}', 1, 'rejected')");
       }},
  };
  link(0, "grant-1", 700);
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_FALSE(cart().cart.birthday_treat.has_value()) << c.what;
  }
  // Removing that row brings the treat back, which proves the rest of the setup was usable.
  exec("DELETE FROM outbox WHERE mutation_uuid = 'm-1'");
  EXPECT_TRUE(cart().cart.birthday_treat.has_value());
}

TEST_F(BillPricing, TheTreatABillHoldsShowsWhatItTakesOff) {
  store_line(custom("a", 0, 1000, 500));
  store_line(custom("b", 1, 2000));
  bill();
  auto held = [this] {
    auto conn = connection();
    auto treat = reservation_ops::tab_birthday_discount(conn, "sale-1", lines());
    EXPECT_TRUE(treat.has_value()) << treat.error().message();
    // A failed lookup is recorded above and then looks like a bill without a treat.
    return treat.value_or(std::nullopt);
  };
  EXPECT_EQ(held(), std::nullopt);

  link(0, "grant-1");
  EXPECT_EQ(held(), (TabBirthdayTreat{"grant-1", "Birthday treat", true, false, 0}));
  grant("grant-1");
  // The 10% is taken from what each line still costs: 50 from the 500 left on a and 200 from the
  // 2000 of b. Before the grant was on the till, only a general label and 0 could be shown.
  EXPECT_EQ(held(), (TabBirthdayTreat{"grant-1", "Birthday 10% off", true, false, 50 + 200}));
  link(0, "grant-1", 300);
  // An amount recorded as being in the lines wins over the calculated 250.
  EXPECT_EQ(held(), (TabBirthdayTreat{"grant-1", "Birthday 10% off", true, false, 300}));
  exec("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
       "payload, created_at, status) VALUES ('m-1', 900, 'birthday_grant.redeemed', 'grant-1', 'staff-1', 1, '{}', "
       "1, 'rejected')");
  // A rejected redemption keeps the description but turns both flags around and takes nothing off,
  // even though 300 is still recorded in the link.
  EXPECT_EQ(held(), (TabBirthdayTreat{"grant-1", "Birthday 10% off", false, true, 0}));
}

TEST_F(BillPricing, SumsOutOfRangeAreAPricingOverflow) {
  // This is 2 to the power of 62. Each line fits in 64 bits, but the two together are one more
  // than the largest value, so the error can only come from adding them.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  store_line(custom("a", 0, huge));
  store_line(custom("b", 1, huge));
  bill();
  auto priced = price();
  ASSERT_FALSE(priced.has_value());
  EXPECT_EQ(priced.error().serialize(), (json{{"error", "pricing"}, {"code", "overflow"}}))
      << priced.error().serialize().dump();
}

// A line with an item becomes a catalogue line with its variant, and one without becomes a custom
// line under its stored name. The stored price is passed as an override, so a later catalogue
// change does not alter the bill.
TEST_F(BillPricing, CartLinesCarryTheBillLinesAsStored) {
  TabLine dish = custom("a", 0, 900, 100);
  dish.item_uuid = "item-bread";
  dish.variant_uuid = "var-1";
  dish.note = "no salt";
  TabLine option = custom("o", 1, 50);
  option.parent_line_uuid = "a";
  TabLine set_menu = custom("p", 2, 2000);
  set_menu.package_name = "Dinner for two";
  store_line(dish);
  store_line(option);
  store_line(set_menu);
  bill();
  exec("UPDATE tabs SET age_confirmed_at = 77, age_confirmed_by_staff_uuid = 'manager-1'");
  const auto made = cart();
  // The set menu is not among the cart lines, yet its 2000 counts in the subtotal below: 800 + 50
  // + 2000 = 2850.
  ASSERT_EQ(made.cart.lines.size(), 2u);
  const CartLine& first = made.cart.lines[0];
  EXPECT_EQ(first.item, (CartLineItem{CartLineItem::Catalogue{"item-bread", "var-1", std::nullopt}}));
  EXPECT_EQ(first.unit_price_override_cents, 900);
  EXPECT_EQ(first.discount_cents, 100);
  EXPECT_EQ(first.note, "no salt");
  EXPECT_FALSE(first.apply_membership);
  EXPECT_FALSE(first.is_option);
  EXPECT_TRUE(made.cart.lines[1].is_option);
  EXPECT_EQ(made.cart.lines[1].item, (CartLineItem{CartLineItem::Custom{"Dish o", std::nullopt}}));
  EXPECT_EQ(made.subtotal_cents, 800 + 50 + 2000);
  EXPECT_EQ(made.cart.age_check, (AgeCheck{"manager-1", 77}));
}

}  // namespace bill_pricing_test
