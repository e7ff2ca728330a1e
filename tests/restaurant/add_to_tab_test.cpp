/*
 * Runs add_to_tab and change_tab_line_quantity against a till's database and checks what a change
 * touches: the bill's lines, its version and the outbox. The fixture lays out a small menu; each
 * test then opens its own bill, changes it through add() or change(), and reads the result back
 * with lines(), dishes_of() and changes(). A new bill is version 1 and each recorded change raises
 * it by one, which lets the tests number changes exactly. Refusals are checked by comparing
 * state() before and after the call.
 */
#include "restaurant/add_to_tab.hpp"

#include <gtest/gtest.h>

#include "db/tab_lines.hpp"
#include "records/time_util.hpp"
#include "restaurant/open_tab.hpp"
#include "tests/support/bill_till.hpp"

namespace add_to_tab_test {

using json = nlohmann::json;
using restaurant_ops::ChosenOption;
using restaurant_ops::NewDish;
using testing_support::BillTill;

// A menu: "Burger" (900) with the optional group "Sides" (up to 2) of "Chips" (150) and "Soda" (100, half a
// "Soda bottle"), the "Soda bottle" (120) with a 10-cent "Bottle" deposit, a "Crate" of 6 such bottles (600)
// and an age-restricted "Beer" (300).
class AddToTab : public ::testing::Test, public BillTill {
 protected:
  AddToTab() {
    add_item("item-burger", "Burger", 900, false);
    add_item("item-soda", "Soda bottle", 120, false);
    add_item("item-bottle", "Bottle", 10, false);
    add_item("item-crate", "Crate", 600, false);
    add_item("item-beer", "Beer", 300, false, true);
    // The items must exist before this runs: the updates match on their uuids and would otherwise
    // change no row without an error. deposit_quantity is set for the crate alone; a soda bottle
    // brings one bottle per unit, as the scaling test shows.
    exec("UPDATE catalogue_items SET is_deposit = 1 WHERE uuid = 'item-bottle';"
         "UPDATE catalogue_items SET deposit_item_uuid = 'item-bottle' WHERE uuid IN ('item-soda', 'item-crate');"
         "UPDATE catalogue_items SET deposit_quantity = 6 WHERE uuid = 'item-crate';"
         "UPDATE catalogue_items SET modifier_groups = '[\"grp-sides\"]' WHERE uuid = 'item-burger';"
         "INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq) "
         "VALUES ('grp-sides', 'Sides', 0, 2, 1, 1);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) "
         "VALUES ('mod-chips', 'grp-sides', 'Chips', 150, '1', 0);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, quantity_per_parent, sort_order) "
         "VALUES ('mod-soda', 'grp-sides', 'Soda', 100, 'item-soda', '0.5', 1);"
         "INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, price_cents, is_active, updated_seq) "
         "VALUES ('var-double', 'item-burger', 'Double', '{}', 1400, 1, 1)");
    quantities_in_place(true);
  }

  // With the setting on, a raise or a cut alters the unsent line's own quantity. With it off, a
  // raise becomes a new line, and a cut is accepted only when it takes the whole line off.
  void quantities_in_place(bool on) { restaurant_settings({{"line_quantities", on}}); }

  // A new takeaway bill (version 1); its sale uuid.
  std::string fresh_bill() {
    auto view = restaurant_ops::open_tab(*till, waiter_session, restaurant_ops::OpenTabInput{.order_type = "takeaway"});
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. On failure the error is reported and the caller goes on with an empty uuid.
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view ? view->summary.sale_uuid : "";
  }

  static NewDish dish(std::string item, std::int64_t portions = 1, std::vector<ChosenOption> options = {}) {
    NewDish d;
    d.item_uuid = std::move(item);
    d.quantity = portions;
    d.options = std::move(options);
    return d;
  }

  std::expected<TabView, errors::PosError> add(const std::string& sale, const std::vector<NewDish>& dishes,
                                               bool age_confirmed = false) {
    return restaurant_ops::add_to_tab(*till, waiter_session, sale, dishes, age_confirmed);
  }
  // `units` is a signed step in portions, not the quantity to end with: -1 on a line of 3 leaves
  // 2.
  std::expected<TabView, errors::PosError> change(const std::string& sale, const std::string& line,
                                                  std::int64_t units) {
    return restaurant_ops::change_tab_line_quantity(*till, waiter_session, sale, line, units, false);
  }

  std::vector<TabLine> lines(const std::string& sale) {
    auto conn = connection();
    return repo::restaurant::tab_lines(conn, sale).value();
  }
  // A dish line has neither link set: an option points to its dish through parent_line_uuid, a
  // deposit to the line it belongs to through deposit_for_line_uuid. The order of lines() is kept,
  // so with two dishes entry 1 is the one added later.
  std::vector<TabLine> dishes_of(const std::string& sale) {
    std::vector<TabLine> out;
    for (const TabLine& l : lines(sale))
      if (!l.parent_line_uuid && !l.deposit_for_line_uuid) out.push_back(l);
    return out;
  }

  // The bill's changes after its opening: [kind, payload] in order.
  std::vector<json> changes(const std::string& sale) {
    auto conn = connection();
    // The opening is left out, so entry 0 is the first change made by a test. The bill is matched
    // by the sale_uuid inside the payload, which keeps apart the bills that one test opens in
    // turn.
    auto stmt = conn.prepare(
        "SELECT kind, payload FROM outbox WHERE kind <> 'tab.opened' AND json_extract(payload, '$.sale_uuid') = ?1 "
        "ORDER BY device_seq");
    std::vector<json> out;
    // A statement that cannot be prepared or bound gives an empty list, which the callers' checks
    // on size then report.
    if (!stmt || !stmt->bind_all(sale)) return out;
    while (stmt->step().value_or(false)) out.push_back(json::array({stmt->text(0), json::parse(stmt->text(1))}));
    return out;
  }

  std::int64_t version(const std::string& sale) {
    return std::stoll(row("SELECT tab_version FROM tabs WHERE sale_uuid = '" + sale + "'"));
  }

  // Everything a failed change must leave as it was.
  std::string state(const std::string& sale) {
    // The coalesce matters because joining text with NULL in SQL gives NULL, so a bill without an
    // age confirmation would lose its version from the string as well. The outbox is counted over
    // all bills, so nothing else may be recorded between two states that are compared.
    return row("SELECT group_concat(uuid || ':' || quantity || ':' || charged_cents || ':' || discount_cents, ',') "
               "FROM (SELECT * FROM tab_lines WHERE sale_uuid = '" + sale + "' ORDER BY position)") +
           "|" + row("SELECT tab_version || ':' || coalesce(age_confirmed_at, '-') FROM tabs WHERE sale_uuid = '" +
                     sale + "'") +
           "|" + row("SELECT count(*) FROM outbox");
  }

  std::string only_dish_line(const std::string& sale) {
    const auto found = dishes_of(sale);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? "" : found[0].uuid;
  }

  void mark_sent(const std::string& line_uuid) {
    exec("UPDATE tab_lines SET sent_at = 1714577600000 WHERE uuid = '" + line_uuid + "'");
  }
};

TEST_F(AddToTab, NewDishesBecomeLinesWithTheirOptionsAndDepositsUnderOneChange) {
  const std::string sale = fresh_bill();
  auto view = add(sale, {dish("item-burger", 2, {{"mod-soda", 1}}), dish("item-crate", 2)});
  ASSERT_TRUE(view.has_value()) << view.error().message();
  // Both dishes, the option and the deposits count as one change, so the version goes from 1 to 2
  // and not up by one per line.
  EXPECT_EQ(view->tab_version, 2);

  const auto all = lines(sale);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].name, "Burger");
  EXPECT_EQ(all[1].name, "Soda");  // half a bottle for each of 2 portions
  EXPECT_EQ(all[1].quantity.thousandths, 1000);
  // The price goes by portions, not by the stock quantity: 100 for each of 2 portions is 200,
  // although only one whole bottle is used.
  EXPECT_EQ(all[1].charged_cents, 200);
  EXPECT_EQ(all[2].deposit_for_line_uuid, all[1].uuid);
  EXPECT_EQ(all[3].name, "Crate");
  EXPECT_EQ(all[4].deposit_for_line_uuid, all[3].uuid);
  EXPECT_EQ(all[4].quantity.thousandths, 12000);  // 6 bottles for each of 2 crates

  const auto recorded = changes(sale);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0][0], "tab.lines_added");
  const json& payload = recorded[0][1];
  EXPECT_EQ(payload["tab_version_before"], 1);
  ASSERT_EQ(payload["lines"].size(), 4u);  // two dishes and two deposits; options ride with their dish
  EXPECT_EQ(payload["lines"][0]["modifiers"][0]["quantity"], 1);
  // The payload counts in units where the line holds thousandths, so the 12000 above is 12 here.
  EXPECT_EQ(payload["lines"][3]["quantity"], 12);
  EXPECT_FALSE(payload.contains("age_confirmed_at"));
  EXPECT_EQ(event_kinds().back(), "tabs_changed");
}

TEST_F(AddToTab, PortionsAndOptionCountsAreHeldWithinTheirLimits) {
  // Without this the group's limit of 2 choices would stand in the way of the case with 250 chips,
  // and the general limit on an option's count could not be seen.
  exec("UPDATE modifier_groups SET max_select = NULL");
  struct Case {
    std::int64_t portions;
    std::int64_t option_count;
    std::int64_t dish_quantity;
    std::int64_t option_quantity;
  };
  // Portions are held to 1 through 999 and an option's count to at most 99, without an error. So 0
  // portions become 1, 1500 become 999 (with 999 chips, one for each portion), and 250 chips on
  // one portion become 99.
  for (const Case c : {Case{0, 1, 1000, 1000}, Case{1500, 1, 999000, 999000}, Case{1, 250, 1000, 99000}}) {
    const std::string sale = fresh_bill();
    auto view = add(sale, {dish("item-burger", c.portions, {{"mod-chips", c.option_count}})});
    ASSERT_TRUE(view.has_value()) << view.error().message();
    const auto all = lines(sale);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].quantity.thousandths, c.dish_quantity) << c.portions;
    EXPECT_EQ(all[1].quantity.thousandths, c.option_quantity) << c.option_count;
  }
}

TEST_F(AddToTab, QuantityChangesInPlaceOrAsNewLinesAndTakingOff) {
  struct Case {
    const char* what;
    bool in_place;
    std::int64_t portions;
    std::int64_t change;
    std::vector<std::int64_t> quantities;  // of the bill's dish lines after
    const char* kind;                      // of the recorded change
    json recorded_change;                  // its "change", when it has one
  };
  // The limit of 999 is on the step, not on the result: 1 portion raised by 5000 ends at 1 + 999 =
  // 1000. A cut is recorded as asked within that limit, even past what the line holds: -5 on 2
  // portions records -5, not -2. A null last entry marks the kinds whose payload is not compared.
  const Case cases[] = {
      {"raised in place", true, 1, 1, {2000}, "tab.line_quantity_changed", 1},
      {"raised by at most 999", true, 1, 5000, {1000000}, "tab.line_quantity_changed", 999},
      {"lowered in place", true, 3, -1, {2000}, "tab.line_quantity_changed", -1},
      {"lowered to nothing", true, 1, -5000, {}, "tab.line_quantity_changed", -999},
      {"lowered past nothing records the whole change", true, 2, -5, {}, "tab.line_quantity_changed", -5},
      {"raised as a new line", false, 1, 1, {1000, 1000}, "tab.lines_added", nullptr},
      {"lowered to nothing takes the line off", false, 1, -1, {}, "tab.line_voided", nullptr},
  };
  for (const auto& c : cases) {
    quantities_in_place(c.in_place);
    const std::string sale = fresh_bill();
    ASSERT_TRUE(add(sale, {dish("item-burger", c.portions)}).has_value());
    const std::string line = only_dish_line(sale);

    auto view = change(sale, line, c.change);
    ASSERT_TRUE(view.has_value()) << c.what << ": " << view.error().message();
    std::vector<std::int64_t> quantities;
    for (const TabLine& l : dishes_of(sale)) quantities.push_back(l.quantity.thousandths);
    EXPECT_EQ(quantities, c.quantities) << c.what;
    const auto recorded = changes(sale);
    // One entry for the dish added and one for the change, whatever form it took. This matches the
    // versions: 1 at opening, 2 after the add, 3 after the change.
    ASSERT_EQ(recorded.size(), 2u) << c.what;
    EXPECT_EQ(recorded[1][0], c.kind) << c.what;
    if (!c.recorded_change.is_null()) {
      // The whole payload is compared, so an extra or missing key fails too, and
      // tab_version_before must be the version the add left behind.
      EXPECT_EQ(recorded[1][1], (json{{"line_uuid", line}, {"change", c.recorded_change},
                                      {"sale_uuid", sale}, {"tab_version_before", 2}}))
          << c.what;
    }
    EXPECT_EQ(view->tab_version, 3) << c.what;
    EXPECT_EQ(version(sale), 3) << c.what;
  }
}

TEST_F(AddToTab, AChangeOfNothingWritesNothingButStillAnswersAndAnnounces) {
  const std::string sale = fresh_bill();
  ASSERT_TRUE(add(sale, {dish("item-burger")}).has_value());
  const std::string before = state(sale);
  // state() does not cover events, so they are counted apart: the call with 0 must add exactly one
  // event and no outbox row.
  const std::size_t events = event_kinds().size();

  auto view = change(sale, only_dish_line(sale), 0);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->tab_version, 2);
  EXPECT_EQ(state(sale), before);
  EXPECT_EQ(event_kinds().size(), events + 1);
}

TEST_F(AddToTab, RefusedChangesLeaveLinesVersionAndOutboxAsTheyWere) {
  struct Case {
    const char* what;
    bool in_place;
    std::string setup;  // SQL run on the dish line 'LINE' (2 portions)
    std::int64_t change;
    json error;
  };
  // The last case overflows through the product: 5000000000000000000 for each of 3 portions is far
  // above the largest 64-bit signed amount, about 9.2 x 10^18. The other cases put the line, the
  // dish or the setting into a state that forbids the change.
  const Case cases[] = {
      {"a fixed quantity lowered", true, "UPDATE tab_lines SET quantity_fixed = 1 WHERE uuid = 'LINE'", -1,
       {{"error", "line_quantity_fixed"}}},
      {"a guest's line lowered", true, "UPDATE tab_lines SET awaiting_confirmation = 1 WHERE uuid = 'LINE'", -1,
       {{"error", "guest_lines_waiting"}}},
      {"a sent line lowered", true, "UPDATE tab_lines SET sent_at = 5 WHERE uuid = 'LINE'", -1,
       {{"error", "line_already_sent"}}},
      {"lowered without reaching nothing", false, "", -1, {{"error", "line_quantity_fixed"}}},
      {"a line of part of a portion raised", true, "UPDATE tab_lines SET quantity = '1.5' WHERE uuid = 'LINE'", 1,
       {{"error", "line_quantity_fixed"}}},
      {"a sold-out dish raised", true,
       "INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
       "VALUES ('mark-1', 'item-burger', 'manual', '2000-01-01', 1, 1)",
       1, {{"error", "sold_out"}, {"name", "Burger"}}},
      {"an option's line", true, "UPDATE tab_lines SET parent_line_uuid = 'other' WHERE uuid = 'LINE'", 1,
       {{"error", "line_not_on_tab"}}},
      {"an amount past the money range", true,
       "UPDATE tab_lines SET unit_price_cents = 5000000000000000000 WHERE uuid = 'LINE'", 1, {{"error", "overflow"}}},
  };
  for (const auto& c : cases) {
    quantities_in_place(c.in_place);
    // A sold-out mark left by an earlier case would make the add below fail for each later one, as
    // they all order the burger.
    exec("DELETE FROM sold_out_items");
    const std::string sale = fresh_bill();
    ASSERT_TRUE(add(sale, {dish("item-burger", 2)}).has_value());
    // Looked up before the setup runs, because one case gives the line a parent, after which
    // dishes_of() would no longer list it.
    const std::string line = only_dish_line(sale);
    std::string setup = c.setup;
    if (const auto at = setup.find("LINE"); at != std::string::npos) setup.replace(at, 4, line);
    if (!setup.empty()) exec(setup);
    // Taken after the setup, so that only the effect of the refused call is compared and not the
    // setup's own edits.
    const std::string before = state(sale);

    auto view = change(sale, line, c.change);
    ASSERT_FALSE(view.has_value()) << c.what;
    EXPECT_EQ(view.error().code(), c.error["error"]) << c.what;
    // Errors with more fields than the code, such as the name of the sold-out dish, are compared
    // whole; for the rest the code is enough.
    if (c.error.size() > 1) {
      EXPECT_EQ(view.error().serialize(), c.error) << c.what;
    }
    EXPECT_EQ(state(sale), before) << c.what;
  }

  const std::string sale = fresh_bill();
  auto unknown = change(sale, "no-such-line", 1);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "line_not_on_tab");
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = '" + sale + "'");
  // The line is unknown and the change is 0, yet the answer is tab_not_open: a bill that is no
  // longer open is refused ahead of both.
  EXPECT_EQ(change(sale, "no-such-line", 0).error().code(), "tab_not_open");
}

TEST_F(AddToTab, RaisingScalesOptionLinesAndWholeDepositUnits) {
  const std::string sale = fresh_bill();
  ASSERT_TRUE(add(sale, {dish("item-burger", 2, {{"mod-soda", 1}}), dish("item-soda", 2)}).has_value());
  const auto before = lines(sale);
  ASSERT_EQ(before.size(), 5u);  // burger, soda option, its bottle, soda, its 2 bottles
  // These refer into `before`, which is never refilled, so they keep the first uuids and
  // quantities while `after` is read anew following each change.
  const TabLine& burger = before[0];
  const TabLine& option = before[1];
  const TabLine& option_bottle = before[2];
  const TabLine& soda = before[3];
  const TabLine& bottles = before[4];
  tenant_settings({{"capabilities", {"tables", "payment_method", "quantity_on_any_item", "discounts"}},
                   {"restaurant", {{"line_quantities", true}}}});
  // Splits the option's 200 into a discount of 150 and a charge of 50, to see how a fixed discount
  // behaves when the line grows and shrinks.
  exec("UPDATE tab_lines SET discount_cents = 150, charged_cents = 50 WHERE uuid = '" + option.uuid + "'");

  auto raised = change(sale, burger.uuid, 1);
  ASSERT_TRUE(raised.has_value()) << raised.error().message();
  auto after = lines(sale);
  EXPECT_EQ(after[0].quantity.thousandths, 3000);
  EXPECT_EQ(after[0].charged_cents, 2700);
  EXPECT_EQ(after[1].quantity.thousandths, 1500);
  EXPECT_EQ(after[1].discount_cents, 150);
  EXPECT_EQ(after[1].charged_cents, 150);  // 200 x 3 / 2 less the discount
  EXPECT_EQ(after[2], option_bottle);      // half a bottle more is no whole bottle

  // From 3 portions to 1 the option's gross falls from 300 to 300 / 3 = 100. That is less than the
  // discount of 150, which is therefore cut to 100 and leaves nothing to charge, never a negative
  // amount.
  auto lowered = change(sale, burger.uuid, -2);
  ASSERT_TRUE(lowered.has_value()) << lowered.error().message();
  after = lines(sale);
  EXPECT_EQ(after[1].quantity.thousandths, 500);
  EXPECT_EQ(after[1].discount_cents, 100);  // the discount is held to the smaller gross
  EXPECT_EQ(after[1].charged_cents, 0);

  const std::int64_t version_before = version(sale);
  ASSERT_TRUE(change(sale, soda.uuid, 1).has_value());
  // The soda's bottles are still at index 4, so the deposit line of the burger's option is still
  // on the bill although the option is down to half a bottle.
  after = lines(sale);
  EXPECT_EQ(after[4].quantity.thousandths, 3000);
  EXPECT_EQ(after[4].charged_cents, 30);
  // The soda and its bottles are recorded as two changes, the dish first. Each takes a version of
  // its own, so the second one starts from version_before + 1.
  EXPECT_EQ(version(sale), version_before + 2);
  const auto recorded = changes(sale);
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded[recorded.size() - 2][1]["line_uuid"], soda.uuid);
  EXPECT_EQ(recorded.back()[1]["line_uuid"], bottles.uuid);
  EXPECT_EQ(recorded.back()[1]["change"], 1);
  EXPECT_EQ(recorded.back()[1]["tab_version_before"], version_before + 1);

  // The soda goes from 3 to nothing and takes its 3 bottles along. This again makes two changes:
  // the soda's starts from version_before + 2 and the bottles' from version_before + 3.
  ASSERT_TRUE(change(sale, soda.uuid, -3).has_value());
  EXPECT_EQ(lines(sale).size(), 3u);  // the soda and its bottles are gone
  EXPECT_EQ(changes(sale).back()[1], (json{{"line_uuid", bottles.uuid}, {"change", -3}, {"sale_uuid", sale},
                                           {"tab_version_before", version_before + 3}}));
}

TEST_F(AddToTab, MoreOfASentDishGoesOnAnEqualUnsentLineOrANewOne) {
  const std::string sale = fresh_bill();
  // Every field that tells one burger from another is filled in, so the test sees whether the line
  // made for the extra portion carries them all over.
  NewDish ordered = dish("item-burger", 2, {{"mod-chips", 1}});
  ordered.variant_uuid = "var-double";
  ordered.note = "no salt";
  ordered.seat = 2;
  ordered.course = 2;
  ASSERT_TRUE(add(sale, {ordered}).has_value());
  const std::string sent = only_dish_line(sale);
  mark_sent(sent);

  ASSERT_TRUE(change(sale, sent, 1).has_value());
  auto dishes = dishes_of(sale);
  ASSERT_EQ(dishes.size(), 2u);
  // A copy and not a reference, since `dishes` is assigned again further down and the uuid is
  // still needed after that.
  const TabLine added = dishes[1];
  EXPECT_EQ(added.quantity.thousandths, 1000);
  EXPECT_EQ(added.variant_uuid, "var-double");
  EXPECT_EQ(added.note, "no salt");
  EXPECT_EQ(added.seat, 2);
  EXPECT_EQ(added.course, 2);
  EXPECT_FALSE(added.sent_at);
  const auto all = lines(sale);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].parent_line_uuid, added.uuid);
  EXPECT_EQ(all[3].modifier_uuid, "mod-chips");
  EXPECT_EQ(all[3].quantity.thousandths, 1000);
  EXPECT_EQ(changes(sale).back()[0], "tab.lines_added");

  // The same sent line is raised again, but now an unsent line equal to it exists. The portion
  // goes there, from 1 to 2, and the recorded change names that line rather than the one asked
  // for.
  ASSERT_TRUE(change(sale, sent, 1).has_value());
  dishes = dishes_of(sale);
  ASSERT_EQ(dishes.size(), 2u);
  EXPECT_EQ(dishes[1].quantity.thousandths, 2000);
  EXPECT_EQ(changes(sale).back()[1]["line_uuid"], added.uuid);
}

TEST_F(AddToTab, WhileTheBillIsBeingPaidMoreOfADishIsANewLine) {
  const std::string sale = fresh_bill();
  ASSERT_TRUE(add(sale, {dish("item-burger")}).has_value());
  const std::string line = only_dish_line(sale);
  // A payment begun 60 seconds ago still counts as running. Until it ends, neither change() nor
  // add() touches an existing line's quantity, so each makes a new line: 1, then 2, then 3 dishes.
  exec("UPDATE tabs SET paying_since = " + std::to_string(time_util::now_ms() - 60'000) + " WHERE sale_uuid = '" +
       sale + "'");
  ASSERT_TRUE(change(sale, line, 1).has_value());
  EXPECT_EQ(dishes_of(sale).size(), 2u);
  ASSERT_TRUE(add(sale, {dish("item-burger")}).has_value());
  EXPECT_EQ(dishes_of(sale).size(), 3u);

  // After 200 seconds the payment no longer holds the lines, although paying_since is still set.
  // The next burger joins an equal line and the count stays at 3.
  exec("UPDATE tabs SET paying_since = " + std::to_string(time_util::now_ms() - 200'000) + " WHERE sale_uuid = '" +
       sale + "'");
  ASSERT_TRUE(add(sale, {dish("item-burger")}).has_value());
  EXPECT_EQ(dishes_of(sale).size(), 3u);
}

TEST_F(AddToTab, APlainDishJoinsItsEqualLineButNeverOneAddedInTheSameCall) {
  const std::string sale = fresh_bill();
  // The bill has no burger before this call, and dishes of one call are not matched with each
  // other, so two equal lines result.
  ASSERT_TRUE(add(sale, {dish("item-burger"), dish("item-burger")}).has_value());
  EXPECT_EQ(dishes_of(sale).size(), 2u);

  ASSERT_TRUE(add(sale, {dish("item-burger", 3)}).has_value());
  auto dishes = dishes_of(sale);
  ASSERT_EQ(dishes.size(), 2u);
  EXPECT_EQ(dishes[1].quantity.thousandths, 4000);  // the newest equal line
  EXPECT_EQ(changes(sale).back()[1]["change"], 3);

  // A note or an option keeps a dish from joining the plain burgers, so both get lines of their
  // own, 2 + 2 = 4. With in-place quantities off, even a plain burger then becomes a fifth.
  NewDish noted = dish("item-burger");
  noted.note = "well done";
  ASSERT_TRUE(add(sale, {noted, dish("item-burger", 1, {{"mod-chips", 1}})}).has_value());
  EXPECT_EQ(dishes_of(sale).size(), 4u);

  quantities_in_place(false);
  ASSERT_TRUE(add(sale, {dish("item-burger")}).has_value());
  EXPECT_EQ(dishes_of(sale).size(), 5u);
}

TEST_F(AddToTab, AgeRestrictedDishesNeedTheAgeConfirmedOnceWhetherJoinedOrNew) {
  const std::string sale = fresh_bill();
  const std::string before = state(sale);
  // The burger alone would be accepted, but it comes in the same call as the beer, so the refusal
  // must keep it off the bill too. state() includes the confirmation time, so it also shows that
  // none was stored.
  auto refused = add(sale, {dish("item-burger"), dish("item-beer")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "age_check_needed");
  EXPECT_EQ(state(sale), before);

  auto confirmed = add(sale, {dish("item-beer")}, true);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error().message();
  EXPECT_TRUE(confirmed->age_confirmed);
  const json payload = changes(sale).back()[1];
  EXPECT_EQ(payload["age_confirmed_by_user_uuid"], kWaiter);
  EXPECT_EQ(payload["age_confirmed_through"], "self");

  // Confirmed earlier: joining and new lines pass without asking again.
  ASSERT_TRUE(add(sale, {dish("item-beer")}).has_value());
  EXPECT_EQ(dishes_of(sale)[0].quantity.thousandths, 2000);

  const std::string other = fresh_bill();
  // Lifting the restriction for a moment puts a beer on the bill without any confirmation. Once it
  // is back, a second beer would only join that line, and this must still ask for the age.
  exec("UPDATE catalogue_items SET age_restricted = 0 WHERE uuid = 'item-beer'");
  ASSERT_TRUE(add(other, {dish("item-beer")}).has_value());
  exec("UPDATE catalogue_items SET age_restricted = 1 WHERE uuid = 'item-beer'");
  const std::string unconfirmed = state(other);
  auto joining = add(other, {dish("item-beer")});
  ASSERT_FALSE(joining.has_value());
  EXPECT_EQ(joining.error().code(), "age_check_needed");
  EXPECT_EQ(state(other), unconfirmed);
}

TEST_F(AddToTab, ARefusedDishKeepsNothingOfTheCall) {
  const std::string sale = fresh_bill();
  ASSERT_TRUE(add(sale, {dish("item-burger")}).has_value());
  exec("INSERT INTO sold_out_items (uuid, modifier_uuid, until, business_date, marked_at, updated_seq) "
       "VALUES ('mark-chips', 'mod-chips', 'manual', '2000-01-01', 1, 1)");
  const std::string before = state(sale);
  struct Case {
    const char* what;
    std::vector<NewDish> dishes;
    json error;
  };
  // In the first case the burger could already have joined its line, raising it to 2, before the
  // unknown item is met; the quantity and version must still be the old ones afterwards. In the
  // second the chips are sold out, yet the error names the dish they were ordered with.
  const Case cases[] = {
      {"unknown item after a joining dish", {dish("item-burger"), dish("item-none")},
       json{{"error", "item_not_found"}}},
      {"sold-out option", {dish("item-crate"), dish("item-burger", 1, {{"mod-chips", 1}})},
       json{{"error", "sold_out"}, {"name", "Burger"}}},
  };
  for (const auto& c : cases) {
    auto refused = add(sale, c.dishes);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.error["error"]) << c.what;
    if (c.error.contains("name")) {
      EXPECT_EQ(refused.error().serialize(), c.error) << c.what;
    }
    EXPECT_EQ(state(sale), before) << c.what;
  }

  // An empty list of dishes is no error: the call succeeds without a new version or outbox row.
  auto nothing = add(sale, {});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(state(sale), before);
}

}  // namespace add_to_tab_test
