/*
 * Checks which quick key layout is picked for a branch, and how each key's label, price and state
 * are worked out from the rows it points at. Tests store layouts and keys with the class's own
 * helpers and the things sold with the fixture's, then call quick_key_layout with an optional
 * layout uuid and a branch. Without a uuid the branch decides; with one the branch is ignored.
 * Keys are stored under the layout "main", so a test that reads keys has to add that layout.
 */
#include "db/catalogue_quick_keys.hpp"

#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.hpp"

namespace {

namespace cat = repo::catalogue;
using testing_support::OptText;

// No branch_uuid means that the layout is for every branch.
struct LayoutRow {
  std::string uuid;
  OptText branch_uuid{};
  bool is_default = false;
};

// A key can point at several things at once, such as an item, its variant and a sale unit. Fields
// left empty are bound as empty optionals.
struct KeyRow {
  std::string uuid;
  std::int64_t page = 0;
  std::int64_t position = 0;
  OptText item_uuid{};
  OptText variant_uuid{};
  OptText item_unit_uuid{};
  OptText category_uuid{};
  OptText label{};
  OptText colour{};
};

class QuickKeys : public testing_support::CatalogueDb {
 protected:
  // A layout is named after its uuid.
  void add_layout(const LayoutRow& r) {
    // Parameter ?1 fills both uuid and name, so ordering by name in these tests is ordering by
    // uuid.
    auto stored = conn.execute(
        "INSERT INTO quick_key_layouts (uuid, branch_uuid, name, columns, is_default, updated_seq) "
        "VALUES (?1, ?2, ?1, 4, ?3, 1)",
        r.uuid, r.branch_uuid, r.is_default);
    // A fatal assertion leaves only this helper. The calling test is marked as failed but runs on.
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  void add_key(const KeyRow& r) {
    auto stored = conn.execute(
        "INSERT INTO quick_keys (uuid, layout_uuid, page, position, item_uuid, variant_uuid, item_unit_uuid, "
        "category_uuid, label, colour, updated_seq) VALUES (?1, 'main', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1)",
        r.uuid, r.page, r.position, r.item_uuid, r.variant_uuid, r.item_unit_uuid, r.category_uuid, r.label,
        r.colour);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // Returns the uuid of the layout picked. No layout and a failed read both come back as none, but
  // the failed read also records a test failure, so an expected none cannot hide it.
  std::optional<std::string> chosen(const std::optional<std::string>& layout_uuid, std::string_view branch) {
    auto layout = cat::quick_key_layout(conn, layout_uuid, branch);
    EXPECT_TRUE(layout.has_value()) << layout.error().message();
    if (!layout || !*layout) return std::nullopt;
    return (*layout)->uuid;
  }
};

// The order of choice is own branch before every branch, then default before non-default, then
// name. A layout of another branch is not a fallback, even when it is the sole one and a default.
TEST_F(QuickKeys, BranchOwnLayoutsComeFirstThenDefaultThenName) {
  struct Case {
    std::string_view what;
    std::vector<LayoutRow> layouts;
    std::optional<std::string> expected;
  };
  // In the first case "everyone" is a default and also sorts before "zed", so "zed" can win only
  // because it belongs to b1.
  const Case cases[] = {
      {"own non-default before a default for every branch",
       {{"everyone", std::nullopt, true}, {"zed", "b1", false}},
       "zed"},
      {"of two own layouts the default", {{"alpha", "b1", false}, {"beta", "b1", true}}, "beta"},
      {"of two non-default ones the first by name", {{"beta", "b1", false}, {"alpha", "b1", false}}, "alpha"},
      {"for every branch, the default", {{"a", std::nullopt, false}, {"z", std::nullopt, true}}, "z"},
      {"another branch's layout never", {{"theirs", "b2", true}}, std::nullopt},
      {"no layouts", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Layouts of the previous case would compete in this one, so the table is emptied first.
    exec("DELETE FROM quick_key_layouts");
    for (const auto& l : c.layouts) add_layout(l);
    EXPECT_EQ(chosen(std::nullopt, "b1"), c.expected) << c.what;
  }
}

// A uuid that is not held gives none and does not fall back to "mine", the default of the asking
// branch.
TEST_F(QuickKeys, NamedLayoutIsTakenWhateverItsBranch) {
  add_layout({"mine", "b1", true});
  add_layout({"theirs", "b2", false});
  EXPECT_EQ(chosen("theirs", "b1"), "theirs");
  EXPECT_EQ(chosen("unknown", "b1"), std::nullopt);
}

// The label is the key's own text, else the item's name, else the category's. The price comes from
// the most specific thing sold: the sale unit, then the variant, then the item.
TEST_F(QuickKeys, KeysTakeTheirLabelPriceAndStateFromWhatTheySell) {
  // Being a default for every branch, "main" is what branch b1 gets below when no uuid is given.
  add_layout({"main", std::nullopt, true});
  add_category({.uuid = "bakery", .name = "Bakery"});
  add_category({.uuid = "closed", .name = "Closed", .is_active = false});
  add_item({.uuid = "bread", .name = "Bread", .price_cents = 500});
  add_item({.uuid = "old", .name = "Old", .price_cents = 100, .is_active = false});
  // Having no price of its own, "loaf" has to show the bread's 500, while "roll" shows its own 80.
  add_variant({.uuid = "loaf", .item_uuid = "bread", .name = "Loaf"});
  add_variant({.uuid = "roll", .item_uuid = "bread", .name = "Roll", .price_cents = 80});
  add_item_unit({.uuid = "tray", .item_uuid = "bread", .unit_uuid = "tray", .price_cents = 4500});

  add_key({.uuid = "item", .page = 0, .position = 0, .item_uuid = "bread", .colour = "#fff"});
  add_key({.uuid = "variant", .page = 0, .position = 1, .item_uuid = "bread", .variant_uuid = "loaf"});
  add_key({.uuid = "priced-variant", .page = 0, .position = 2, .item_uuid = "bread", .variant_uuid = "roll"});
  // Three prices are in reach of this key: 500 for the item, 80 for the variant and 4500 for the
  // sale unit. The sale unit's is expected.
  add_key({.uuid = "unit", .page = 0, .position = 3, .item_uuid = "bread", .variant_uuid = "roll",
           .item_unit_uuid = "tray"});
  add_key({.uuid = "labelled", .page = 0, .position = 4, .item_uuid = "bread", .label = "Fresh"});
  add_key({.uuid = "switched-off", .page = 0, .position = 5, .item_uuid = "old"});
  // The item "gone" is not stored, so the label falls back to the category. The key is inactive
  // all the same, because what it would sell is missing.
  add_key({.uuid = "removed-in-category", .page = 1, .position = 0, .item_uuid = "gone", .category_uuid = "bakery"});
  add_key({.uuid = "removed", .page = 1, .position = 1, .item_uuid = "gone"});
  add_key({.uuid = "category", .page = 1, .position = 2, .category_uuid = "bakery"});
  add_key({.uuid = "closed-category", .page = 1, .position = 3, .category_uuid = "closed"});
  // A key with a label and no target keeps its label but counts as inactive.
  add_key({.uuid = "nothing", .page = 1, .position = 4, .label = "Spare"});
  // Stored out of order: the read orders by page, then position.
  add_key({.uuid = "first", .page = 0, .position = -1, .category_uuid = "bakery"});

  struct Expected {
    std::string uuid;
    std::string label;
    std::optional<std::int64_t> price_cents;
    bool is_active;
  };
  // A key is active only while its target is held and switched on. "switched-off" still shows its
  // name and price of 100, whereas "removed" has nothing left to show and gets an empty label.
  const std::vector<Expected> expected{
      {"first", "Bakery", std::nullopt, true},
      {"item", "Bread", 500, true},
      {"variant", "Bread", 500, true},
      {"priced-variant", "Bread", 80, true},
      {"unit", "Bread", 4500, true},
      {"labelled", "Fresh", 500, true},
      {"switched-off", "Old", 100, false},
      {"removed-in-category", "Bakery", std::nullopt, false},
      {"removed", "", std::nullopt, false},
      {"category", "Bakery", std::nullopt, true},
      {"closed-category", "Closed", std::nullopt, false},
      {"nothing", "Spare", std::nullopt, false},
  };

  auto layout = cat::quick_key_layout(conn, std::nullopt, "b1");
  ASSERT_TRUE(layout.has_value() && layout->has_value());
  EXPECT_EQ((*layout)->name, "main");
  EXPECT_EQ((*layout)->columns, 4);
  const auto& keys = (*layout)->keys;
  // Fatal on purpose: the loop indexes both lists by the same counter and would run past the
  // shorter one.
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].uuid, expected[i].uuid) << i;
    EXPECT_EQ(keys[i].label, expected[i].label) << expected[i].uuid;
    EXPECT_EQ(keys[i].price_cents, expected[i].price_cents) << expected[i].uuid;
    EXPECT_EQ(keys[i].is_active, expected[i].is_active) << expected[i].uuid;
  }
  // Index 1 is the key "item" and index 4 the key "unit", counted in the sorted order with "first"
  // at 0.
  EXPECT_EQ(keys[1].colour, "#fff");
  EXPECT_EQ(keys[4].item_unit_uuid, "tray");
  EXPECT_EQ(keys[4].variant_uuid, "roll");
}

// The layout itself must still be found when it has no keys; a read that joined the two tables
// strictly would lose it.
TEST_F(QuickKeys, LayoutWithoutKeysHasAnEmptyList) {
  add_layout({"bare", "b1", false});
  auto layout = cat::quick_key_layout(conn, std::nullopt, "b1");
  ASSERT_TRUE(layout.has_value() && layout->has_value());
  EXPECT_TRUE((*layout)->keys.empty());
}

}  // namespace
