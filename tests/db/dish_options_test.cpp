/*
 * Checks the reads behind an item's choices: the groups it lists, the options inside them, a
 * single option by uuid, and the station names of an item and its category. The tests plant rows
 * through the fixture's helpers and plain SQL, then call the reads on the same connection. Missing
 * or unreadable data is expected to come back as a successful but empty or default answer, so the
 * tests first check that the call worked and only then what it holds.
 */
#include "db/dish_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/catalogue_fixture.hpp"

namespace dish_options_test {

namespace {

using repo::restaurant::Modifier;
using repo::restaurant::ModifierGroup;
using testing_support::CategoryRow;
using testing_support::ItemRow;

class ModifierOptions : public testing_support::CatalogueDb {
 protected:
  // Stores the text as given, so a broken list can be planted. The item must have been added
  // before: an UPDATE that matches no row still succeeds, and the assertion would not notice.
  void set_groups(const std::string& item, const std::string& groups) {
    auto r = conn.execute("UPDATE catalogue_items SET modifier_groups = ?2 WHERE uuid = ?1", item, groups);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  std::vector<std::string> uuids_of(const std::vector<ModifierGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.uuid);
    return out;
  }

  std::vector<std::string> names_of(const std::vector<Modifier>& options) {
    std::vector<std::string> out;
    for (const auto& m : options) out.push_back(m.name);
    return out;
  }
};

TEST_F(ModifierOptions, AnItemWithoutAReadableGroupListOffersNoGroups) {
  // The group exists and is switched on, so an empty answer below can only come from the text of
  // the list.
  exec("INSERT INTO modifier_groups VALUES ('g-1', 'Sides', 0, 1, 0, 1, 1)");
  add_item(ItemRow{.uuid = "burger"});
  // A list is read whole or not at all: `["g-1", 2]` and `["g-1"] x` both hold a good uuid, yet
  // neither gives a group. The object and the bare string are valid JSON but not arrays.
  const char* stored[] = {"[]", "not json", "[\"g-1\", 2]", "[{\"uuid\": \"g-1\"}]", "[\"g-1\"] x",
                          "{\"g-1\": true}", "\"g-1\""};
  for (const char* text : stored) {
    set_groups("burger", text);
    auto uuids = repo::restaurant::item_modifier_group_uuids(conn, "burger");
    ASSERT_TRUE(uuids.has_value()) << text << ": " << uuids.error().message();
    EXPECT_TRUE(uuids->empty()) << text;
    auto groups = repo::restaurant::modifier_groups_for_item(conn, "burger");
    ASSERT_TRUE(groups.has_value()) << text << ": " << groups.error().message();
    EXPECT_TRUE(groups->empty()) << text;
  }

  // An unknown item answers like an item without groups, so a caller cannot tell the two apart
  // here.
  auto unknown = repo::restaurant::modifier_groups_for_item(conn, "no-such-item");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_TRUE(unknown->empty());
}

TEST_F(ModifierOptions, GroupsFollowTheItemsListLeavingOutSwitchedOffAndUnknownOnes) {
  // The groups' own sort_order runs against the item's list, which must win.
  exec("INSERT INTO modifier_groups VALUES "
       "('g-a', 'Doneness', 1, 1, 9, 1, 1),"
       "('g-b', 'Old sauces', 0, NULL, 5, 0, 1),"
       "('g-c', 'Extras', 0, NULL, 1, 1, 1);"
       "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) VALUES "
       "('m-well', 'g-a', 'Well done', 0, '1.000', 2),"
       "('m-rare', 'g-a', 'Rare', 0, '1.000', 1),"
       "('m-med', 'g-a', 'Medium', 0, '1.000', 1),"
       "('m-bbq', 'g-b', 'BBQ', 50, '1.000', 0)");
  add_item(ItemRow{.uuid = "steak"});
  // g-b has is_active 0 and g-missing has no row, so g-a and g-c remain. By sort_order (9 and 1)
  // g-c would come first.
  set_groups("steak", R"(["g-a", "g-b", "g-missing", "g-c"])");

  auto groups = repo::restaurant::modifier_groups_for_item(conn, "steak");
  ASSERT_TRUE(groups.has_value()) << groups.error().message();
  ASSERT_EQ(uuids_of(*groups), (std::vector<std::string>{"g-a", "g-c"}));
  EXPECT_EQ((*groups)[0].name, "Doneness");
  EXPECT_EQ((*groups)[0].min_select, 1);
  EXPECT_EQ((*groups)[0].max_select, 1);
  // Options go by sort_order, then by name: Medium and Rare share 1, and Medium comes first
  // although Rare was inserted before it.
  EXPECT_EQ(names_of((*groups)[0].modifiers), (std::vector<std::string>{"Medium", "Rare", "Well done"}));
  // A NULL limit stays empty instead of turning into 0, and a group without options is still
  // listed.
  EXPECT_EQ((*groups)[1].max_select, std::nullopt);
  EXPECT_TRUE((*groups)[1].modifiers.empty());

  // A group listed twice comes twice.
  set_groups("steak", R"(["g-c", "g-a", "g-c"])");
  groups = repo::restaurant::modifier_groups_for_item(conn, "steak");
  ASSERT_TRUE(groups.has_value()) << groups.error().message();
  EXPECT_EQ(uuids_of(*groups), (std::vector<std::string>{"g-c", "g-a", "g-c"}));
}

TEST_F(ModifierOptions, OptionReadsEveryColumnAndAnUnreadableQuantityAsOne) {
  exec("INSERT INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, variant_uuid, quantity_per_parent, "
       "kitchen_station_uuid, kitchen_station_name, sort_order) VALUES "
       "('m-fries', 'g-1', 'Fries', 150, 'item-fries', 'var-large', '0.500', 'st-fry', 'Fryer', 3),"
       "('m-salad', 'g-1', 'Salad', 0, NULL, NULL, 'a lot', NULL, NULL, 0)");

  auto fries = repo::restaurant::modifier(conn, "m-fries");
  ASSERT_TRUE(fries.has_value()) << fries.error().message();
  // Quantity counts thousandths, so '0.500' becomes 500. The station's name is expected in the
  // option, its uuid is not.
  EXPECT_EQ(*fries, (Modifier{"m-fries", "g-1", "Fries", 150, "item-fries", "var-large", pricing::Quantity{500},
                              "Fryer", 3}));

  auto salad = repo::restaurant::modifier(conn, "m-salad");
  ASSERT_TRUE(salad.has_value()) << salad.error().message();
  ASSERT_TRUE(salad->has_value());
  // 'a lot' is no number and reads as 1000 thousandths, one whole, without failing the read.
  EXPECT_EQ((*salad)->quantity_per_parent, pricing::Quantity{1000});

  auto unknown = repo::restaurant::modifier(conn, "m-none");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());
}

TEST_F(ModifierOptions, StationNamesOfItemAndCategoryComeAsStored) {
  using Names = std::pair<std::optional<std::string>, std::optional<std::string>>;
  add_category(CategoryRow{.uuid = "cat-grill"});
  exec("UPDATE catalogue_categories SET kitchen_station_name = 'Grill' WHERE uuid = 'cat-grill'");
  // Only this item has a category with a row behind it; the category of 'orphan' was never added.
  add_item(ItemRow{.uuid = "blank", .category_uuid = "cat-grill"});
  add_item(ItemRow{.uuid = "orphan", .category_uuid = "cat-deleted"});
  add_item(ItemRow{.uuid = "loose"});
  exec("UPDATE catalogue_items SET kitchen_station_name = '  ' WHERE uuid = 'blank';"
       "UPDATE catalogue_items SET kitchen_station_name = 'Bar' WHERE uuid IN ('orphan', 'loose')");

  struct Case {
    const char* item;
    Names names;
  };
  // The pair holds the item's own name, then its category's. Two spaces come back untrimmed and do
  // not give way to 'Grill', so choosing between the names is left to the caller.
  const Case cases[] = {
      {"blank", {"  ", "Grill"}},
      {"orphan", {"Bar", std::nullopt}},
      {"loose", {"Bar", std::nullopt}},
      {"unknown", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto names = repo::restaurant::item_station_name(conn, c.item);
    ASSERT_TRUE(names.has_value()) << c.item << ": " << names.error().message();
    EXPECT_EQ(*names, c.names) << c.item;
  }
}

}  // namespace

}  // namespace dish_options_test
