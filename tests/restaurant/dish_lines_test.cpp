/*
 * Checks how ordered dishes become bill lines, and the rules applied around adding them. A menu is
 * put into the database, dishes are built against it, and the result is compared in two forms: the
 * lines for the bill and the JSON entries for the payload. The later tests cover confirming age,
 * noticing a payment under way and finding an equal line to merge with. Tests change the menu by
 * SQL between builds, and each build reads it on a new connection.
 */
#include "restaurant/dish_lines.hpp"

#include <gtest/gtest.h>

#include "tests/support/bill_till.hpp"

namespace dish_lines_test {

using json = nlohmann::json;
using restaurant_ops::BuiltLines;
using restaurant_ops::ChosenOption;
using restaurant_ops::NewDish;
using testing_support::BillTill;

// A menu: "Burger" (900) whose group "Sides" (1 to 2 options) offers "Chips" (150) and "Soda" (100, half a
// bottle of the catalogue's "Soda bottle", 120, with a 10-cent deposit "Bottle" per unit), and a
// "Crate" of 6 bottles (600) with the deposit.
class DishLines : public ::testing::Test, public BillTill {
 protected:
  // The groups, deposits and variants refer to the items by uuid, so the items are added first.
  // Two entries exist to be turned down: mod-elsewhere belongs to a group the burger doesn't have,
  // and var-off is inactive.
  DishLines() {
    store_bill("sale-1");
    add_item("item-burger", "Burger", 900, false);
    add_item("item-soda", "Soda bottle", 120, false, true);
    add_item("item-bottle", "Bottle", 10, false);
    add_item("item-crate", "Crate", 600, false);
    exec("UPDATE catalogue_items SET is_deposit = 1 WHERE uuid = 'item-bottle';"
         "UPDATE catalogue_items SET deposit_item_uuid = 'item-bottle' WHERE uuid IN ('item-soda', 'item-crate');"
         "UPDATE catalogue_items SET deposit_quantity = 6 WHERE uuid = 'item-crate';"
         "UPDATE catalogue_items SET modifier_groups = '[\"grp-sides\"]' WHERE uuid = 'item-burger';"
         "INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq) "
         "VALUES ('grp-sides', 'Sides', 1, 2, 1, 1);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) "
         "VALUES ('mod-chips', 'grp-sides', 'Chips', 150, '1', 0);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, quantity_per_parent, sort_order) "
         "VALUES ('mod-soda', 'grp-sides', 'Soda', 100, 'item-soda', '0.5', 1);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent) "
         "VALUES ('mod-elsewhere', 'grp-other', 'Rice', 50, '1');");
    exec("INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, price_cents, is_active, updated_seq) "
         "VALUES ('var-double', 'item-burger', 'Double', '{}', 1400, 1, 1), "
         "('var-off', 'item-burger', 'Triple', '{}', 1900, 0, 1)");
  }

  std::expected<BuiltLines, errors::PosError> build(const std::vector<NewDish>& dishes) {
    auto conn = connection();
    return restaurant_ops::build_tab_lines(conn, "sale-1", dishes, kWaiter, 5000);
  }

  // The group Sides needs at least one option, so one Chips is chosen by default. Without it the
  // build would fail before reaching what a test is about.
  static NewDish burger(std::vector<ChosenOption> options = {{"mod-chips", 1}}, std::int64_t quantity = 1) {
    NewDish d;
    d.item_uuid = "item-burger";
    d.options = std::move(options);
    d.quantity = quantity;
    return d;
  }
};

TEST_F(DishLines, PortionsAndOptionCountsAreHeldWithinTheirLimits) {
  struct Case {
    std::int64_t portions;
    std::int64_t stored;
  };
  // Portions are held between 1 and 999 and stored in thousandths: 0 and -3 become 1000, and 1500
  // becomes 999000. The payload carries whole portions instead.
  for (const Case c : {Case{0, 1000}, Case{-3, 1000}, Case{1500, 999000}, Case{2, 2000}}) {
    auto built = build({burger({{"mod-chips", 1}}, c.portions)});
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(built->lines[0].quantity.thousandths, c.stored) << c.portions;
    EXPECT_EQ(built->lines[0].charged_cents, 900 * c.stored / 1000) << c.portions;
    EXPECT_EQ(built->payload_lines[0]["quantity"], c.stored / 1000) << c.portions;
  }

  // With the group's own maximum gone, the general cap on an option shows: 250 is cut to 99,
  // charged 99 x 150.
  exec("UPDATE modifier_groups SET max_select = NULL");
  auto many = build({burger({{"mod-chips", 250}})});
  ASSERT_TRUE(many.has_value()) << many.error().message();
  EXPECT_EQ(many->lines[1].quantity.thousandths, 99000);
  EXPECT_EQ(many->lines[1].charged_cents, 99 * 150);
  // The group's maximum is compared with the 250 asked for, before the cut to 99. Checked
  // afterwards, 99 would pass.
  exec("UPDATE modifier_groups SET max_select = 249");
  auto refused = build({burger({{"mod-chips", 250}})});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().serialize(),
            (json{{"error", "too_many_options"}, {"group", "Sides"}, {"dish", "Burger"}, {"max", 249}}));
}

TEST_F(DishLines, OptionsMustComeFromTheDishGroupsWithinTheirLimits) {
  struct Case {
    const char* what;
    std::vector<ChosenOption> options;
    json error;
  };
  // The maximum counts all options of the group together: 2 Chips and 1 Soda make 3, over the
  // limit of 2. An option from another group and one that doesn't exist get the same error.
  const Case cases[] = {
      {"nothing chosen", {}, {{"error", "options_missing"}, {"group", "Sides"}, {"dish", "Burger"}}},
      {"another dish's option", {{"mod-elsewhere", 1}}, {{"error", "option_not_offered"}, {"dish", "Burger"}}},
      {"unknown option", {{"mod-none", 1}}, {{"error", "option_not_offered"}, {"dish", "Burger"}}},
      {"too many",
       {{"mod-chips", 2}, {"mod-soda", 1}},
       {{"error", "too_many_options"}, {"group", "Sides"}, {"dish", "Burger"}, {"max", 2}}},
  };
  for (const auto& c : cases) {
    auto built = build({burger(c.options)});
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_EQ(built.error().serialize(), c.error) << c.what;
  }
  NewDish unknown;
  unknown.item_uuid = "item-gone";
  auto missing = build({unknown});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "item_not_found");
}

// Half a bottle per portion for 2 portions makes 1 bottle, stored as 1000 thousandths. The option
// costs 100 per portion, so 200 is charged, and that is also the price per whole bottle. The
// deposit follows the bottles and not the portions: 1 x 10.
TEST_F(DishLines, AnOptionWithItsOwnItemCountsPerPortionAndBringsItsDeposit) {
  auto built = build({burger({{"mod-soda", 1}}, 2)});
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->lines.size(), 3u);
  const TabLine& dish = built->lines[0];
  const TabLine& soda = built->lines[1];
  const TabLine& bottle = built->lines[2];
  EXPECT_EQ(soda.parent_line_uuid, dish.uuid);
  EXPECT_EQ(soda.item_uuid, "item-soda");
  EXPECT_EQ(soda.quantity.thousandths, 1000);
  EXPECT_EQ(soda.charged_cents, 200);
  EXPECT_EQ(soda.unit_price_cents, 200);
  EXPECT_EQ(bottle.deposit_for_line_uuid, soda.uuid);
  EXPECT_EQ(bottle.quantity.thousandths, 1000);
  EXPECT_EQ(bottle.charged_cents, 10);
  EXPECT_EQ((std::vector<std::int64_t>{dish.position, soda.position, bottle.position}),
            (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(built->needs_age_check);  // the soda bottle is age restricted

  // Three lines give two payload entries, because the option sits inside its dish's modifiers
  // while the deposit stands as its own entry. The payload keeps the option's own price of 100,
  // unlike the 200 on the line.
  ASSERT_EQ(built->payload_lines.size(), 2u);
  EXPECT_EQ(built->payload_lines[0]["modifiers"],
            (json{{{"uuid", soda.uuid}, {"modifier_uuid", "mod-soda"}, {"name", "Soda"}, {"quantity", 1},
                   {"unit_price_cents", 100}}}));
  EXPECT_EQ(built->payload_lines[1],
            (json{{"uuid", bottle.uuid}, {"service_uuid", "item-bottle"}, {"quantity", 1},
                  {"unit_price_cents", 10}, {"discount_cents", 0}, {"seat", nullptr}, {"course", nullptr},
                  {"deposit_for_line_uuid", soda.uuid}, {"modifiers", json::array()}}));
}

TEST_F(DishLines, ACrateOfSixOrderedTwiceCarriesTwelveDeposits) {
  NewDish crate;
  crate.item_uuid = "item-crate";
  crate.quantity = 2;
  auto built = build({crate});
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->lines.size(), 2u);
  // 2 crates x 6 bottles = 12 deposits, at 10 cents each 120.
  EXPECT_EQ(built->lines[1].quantity.thousandths, 12000);
  EXPECT_EQ(built->lines[1].charged_cents, 120);
  EXPECT_EQ(built->payload_lines[1]["quantity"], 12);

  // A deposit quantity of zero counts as one per unit, so two crates carry two deposits.
  exec("UPDATE catalogue_items SET deposit_quantity = 0 WHERE uuid = 'item-crate'");
  EXPECT_EQ(build({crate})->lines[1].quantity.thousandths, 2000);
}

TEST_F(DishLines, VariantsSeatsCoursesAndNotesKeepOnlyWhatIsValid) {
  struct Case {
    std::optional<std::string> variant;
    std::optional<std::int64_t> seat, course;
    std::optional<std::string> note;
    std::string name;
    std::int64_t price;
    std::optional<std::int64_t> stored_seat, stored_course;
    std::optional<std::string> stored_note;
  };
  const std::string long_note(200, 'n');
  // Seats 1 and 255 are kept while 0 and 300 are dropped, and courses 1 and 3 are kept while 0 and
  // 4 are dropped. Notes are trimmed, emptied when blank and cut to 120 characters. An inactive or
  // unknown variant falls back to the plain burger at 900. None of this refuses the dish.
  const Case cases[] = {
      {"var-double", 1, 3, " well done ", "Burger Double", 1400, 1, 3, "well done"},
      {"var-off", 0, 4, "   ", "Burger", 900, std::nullopt, std::nullopt, std::nullopt},
      {"var-unknown", 300, 0, long_note, "Burger", 900, std::nullopt, std::nullopt, std::string(120, 'n')},
      {std::nullopt, 255, 1, std::nullopt, "Burger", 900, 255, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    NewDish d = burger();
    d.variant_uuid = c.variant;
    d.seat = c.seat;
    d.course = c.course;
    d.note = c.note;
    auto built = build({d});
    ASSERT_TRUE(built.has_value()) << built.error().message();
    const TabLine& line = built->lines[0];
    EXPECT_EQ(line.name, c.name);
    EXPECT_EQ(line.unit_price_cents, c.price);
    EXPECT_EQ(line.variant_uuid, c.variant == "var-double" ? c.variant : std::nullopt);
    EXPECT_EQ(line.seat, c.stored_seat);
    EXPECT_EQ(line.course, c.stored_course);
    EXPECT_EQ(line.note, c.stored_note);
    // The option takes over the seat of its dish.
    EXPECT_EQ(built->lines[1].seat, c.stored_seat);
    EXPECT_EQ(built->payload_lines[0]["seat"], c.stored_seat ? json(*c.stored_seat) : json(nullptr));
    EXPECT_EQ(built->payload_lines[0]["variant_uuid"], line.variant_uuid ? json(*line.variant_uuid) : json(nullptr));
  }
}

TEST_F(DishLines, AmountsOutOfRangeAreAPricingOverflow) {
  // The price fits into 64 bits by itself, but twice the price doesn't. The order must then fail
  // with an error and not be charged a wrapped amount.
  exec("UPDATE catalogue_items SET price_cents = 9223372036854775000 WHERE uuid = 'item-crate'");
  NewDish crate;
  crate.item_uuid = "item-crate";
  crate.quantity = 2;
  auto built = build({crate});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().serialize(), (json{{"error", "pricing"}, {"code", "overflow"}}));
}

TEST_F(DishLines, AgeIsConfirmedOnceWhenTheLinesNeedIt) {
  repo::restaurant::Tab tab;
  auto refused = restaurant_ops::confirm_age_for_lines(kWaiter, tab, true, false, 7);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "age_check_needed");
  // Comparing the result with a bool checks success too, since a result holding an error is equal
  // to neither value. False means that nothing was recorded by this call.
  EXPECT_EQ(restaurant_ops::confirm_age_for_lines(kWaiter, tab, false, false, 7), false);
  EXPECT_EQ(restaurant_ops::confirm_age_for_lines(kWaiter, tab, true, true, 7), true);
  EXPECT_EQ(tab.age_confirmed_at, 7);
  EXPECT_EQ(tab.age_confirmed_by_staff_uuid, kWaiter);
  // The bill already carries a confirmation, so another member of staff passes without confirming
  // and the call records nothing new.
  EXPECT_EQ(restaurant_ops::confirm_age_for_lines("other", tab, true, false, 9), false);

  // The confirmation time of 7 ms is written in whole seconds, hence the start of 1970. With the
  // last argument false the age fields are left out entirely, even though the bill holds them.
  const json payload = restaurant_ops::lines_added_payload(tab, {json{{"uuid", "l-1"}}}, true);
  EXPECT_EQ(payload, (json{{"lines", {{{"uuid", "l-1"}}}},
                           {"age_confirmed_at", "1970-01-01T00:00:00Z"},
                           {"age_confirmed_by_user_uuid", kWaiter},
                           {"age_confirmed_through", "self"}}));
  EXPECT_EQ(restaurant_ops::lines_added_payload(tab, {}, false), (json{{"lines", json::array()}}));
}

TEST_F(DishLines, APaymentIsUnderWayWhileThisTillsMarkIsFreshOrAHoldIsStored) {
  const std::int64_t now = 1'714'600'000'000;
  struct Case {
    std::optional<std::int64_t> paying_since;
    std::optional<std::string> hold;
    bool paying;
  };
  // A mark 60 seconds old is fresh, and at exactly 180 seconds it no longer is. A stored hold
  // counts even as an empty object, but text that isn't JSON doesn't.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {now - 60'000, std::nullopt, true}, {now - 180'000, std::nullopt, false},
      {std::nullopt, "{}", true},          {std::nullopt, "not json", false},
  };
  for (const auto& c : cases) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("UPDATE tabs SET paying_since = ?1, payment_hold = ?2", c.paying_since, c.hold));
    auto paying = restaurant_ops::payment_in_progress(conn, "sale-1", now);
    ASSERT_TRUE(paying.has_value());
    EXPECT_EQ(*paying, c.paying) << c.paying_since.value_or(0) << " " << c.hold.value_or("-");
  }
}

TEST_F(DishLines, IdenticalUnsentDishesAreFoundToMerge) {
  auto built = build({burger()});
  ASSERT_TRUE(built.has_value());
  std::vector<TabLine> lines = built->lines;
  // The key is made from the dish and the full list of lines, because its options are separate
  // lines. It is copied below so that each check changes one part only.
  const auto key = restaurant_ops::dish_key(lines[0], lines);
  EXPECT_EQ(restaurant_ops::mergeable_line(lines, {}, key, std::nullopt)->uuid, lines[0].uuid);

  auto other_seat = key;
  other_seat.seat = 2;
  EXPECT_FALSE(restaurant_ops::mergeable_line(lines, {}, other_seat, std::nullopt));
  auto other_note = key;
  other_note.note = "no onions";
  EXPECT_FALSE(restaurant_ops::mergeable_line(lines, {}, other_note, std::nullopt));
  auto any_price = key;
  // A key without a price matches a line at whatever price it has.
  any_price.unit_price_cents = std::nullopt;
  EXPECT_TRUE(restaurant_ops::mergeable_line(lines, {}, any_price, std::nullopt));
  // A line can be kept from matching in two ways: as the single uuid in the last argument, or in
  // the list of uuids passed second.
  EXPECT_FALSE(restaurant_ops::mergeable_line(lines, {}, key, lines[0].uuid));
  EXPECT_FALSE(restaurant_ops::mergeable_line(lines, {lines[0].uuid}, key, std::nullopt));

  // A discounted line must not take in another portion, and neither may a dish that was already
  // sent. The discount is reset before sent_at is set, so each check rests on one cause.
  lines[0].discount_cents = 100;
  EXPECT_FALSE(restaurant_ops::mergeable_line(lines, {}, key, std::nullopt));
  lines[0].discount_cents = 0;
  lines[0].sent_at = 1;
  EXPECT_FALSE(restaurant_ops::mergeable_line(lines, {}, key, std::nullopt));
}

}  // namespace dish_lines_test
