/*
 * Writes promotion rows straight into the table and checks what load_promotions makes of them. The
 * row's columns and its definition text disagree on purpose, so a loaded value shows which of the
 * two it came from. A definition that cannot be parsed drops its own row, whereas a column of the
 * wrong type fails the whole load.
 */
#include "db/promotions_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogue_fixture.hpp"

namespace {

class StoredPromotions : public testing_support::CatalogueDb {
 protected:
  // The name and kind columns are fixed and differ from what definition() writes, which is "Deal
  // ..." and buy_get.
  void add_promotion(const std::string& uuid, std::int64_t sort_order, const std::string& definition,
                     std::int64_t is_active = 1) {
    auto stored = conn.execute(
        "INSERT INTO promotions (uuid, name, kind, sort_order, definition, is_active, updated_seq) "
        "VALUES (?1, 'stored name', 'tiered', ?2, ?3, ?4, 1)",
        uuid, sort_order, definition, is_active);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  std::vector<Promotion> load() {
    auto promotions = repo::catalogue::load_promotions(conn);
    EXPECT_TRUE(promotions.has_value()) << promotions.error().message();
    // After a failed load this gives an empty list, so the caller's checks still run without
    // reading a missing value.
    return promotions.value_or(std::vector<Promotion>{});
  }

  static std::vector<std::string> uuids(const std::vector<Promotion>& promotions) {
    std::vector<std::string> out;
    for (const auto& p : promotions) out.push_back(p.uuid);
    return out;
  }
};

// The tail goes in just before the closing brace, so it has to be empty or begin with a comma.
std::string definition(const std::string& uuid, const std::string& tail = "") {
  return R"({"uuid":")" + uuid + R"(","name":"Deal )" + uuid +
         R"(","kind":"buy_get","sort_order":3,"is_active":true)" + tail + "}";
}

TEST_F(StoredPromotions, EmptyTableGivesNoPromotions) { EXPECT_TRUE(load().empty()); }

TEST_F(StoredPromotions, ComeBySortOrderThenUuidBytesWithTheRowsOrderAndFlag) {
  add_promotion("b", 2, definition("b"));
  add_promotion("z", 1, definition("z"));
  add_promotion("a", 1, definition("a"));
  add_promotion("B", 1, definition("B"));
  add_promotion("off", 7, definition("off"), 0);

  const auto promotions = load();
  // Three rows share order 1 and are sorted by byte value, which puts the capital "B" before "a"
  // and "z". The switched-off row is loaded too, with its flag false.
  EXPECT_EQ(uuids(promotions), (std::vector<std::string>{"B", "a", "z", "b", "off"}));
  ASSERT_EQ(promotions.size(), 5u);
  // The definitions all say sort order 3 and active.
  EXPECT_EQ(promotions[3].sort_order, 2);
  EXPECT_TRUE(promotions[3].is_active);
  EXPECT_EQ(promotions[4].sort_order, 7);
  EXPECT_FALSE(promotions[4].is_active);
}

TEST_F(StoredPromotions, UnreadableDefinitionsAreLeftOutAndTheOthersStillRead) {
  add_promotion("first", 1, definition("first"));
  // One fault each: a missing sort_order, a missing is_active, an unknown kind, a kind in the
  // wrong case, a flag given as text, a second object after the first, stray text at the end, and
  // no JSON at all.
  const std::string unreadable[] = {
      R"({"uuid":"x","name":"n","kind":"buy_get","is_active":true})",
      R"({"uuid":"x","name":"n","kind":"buy_get","sort_order":3})",
      R"({"uuid":"x","name":"n","kind":"bundle","sort_order":3,"is_active":true})",
      R"({"uuid":"x","name":"n","kind":"Tiered","sort_order":3,"is_active":true})",
      R"({"uuid":"x","name":"n","kind":"tiered","sort_order":3,"is_active":"yes"})",
      definition("x") + R"({"uuid":"y"})",
      definition("x") + " x",
      "not json",
  };
  // Runs from 2 to 9, which gives the bad rows distinct uuids and places them between "first" at 1
  // and "last" at 99, so reading must go on past them.
  std::int64_t sort_order = 2;
  for (const auto& text : unreadable) {
    add_promotion("bad-" + std::to_string(sort_order), sort_order, text);
    ++sort_order;
  }
  // White space after the object is accepted, unlike the stray " x" above.
  add_promotion("last", 99, definition("last") + " \n");

  EXPECT_EQ(uuids(load()), (std::vector<std::string>{"first", "last"}));
}

TEST_F(StoredPromotions, MissingOptionalKeysReadAsEmptyAndExtraKeysAreDropped) {
  add_promotion("p1", 4, definition("p1", R"(,"colour":"red","rules":{"days_of_week":[6,7]})"));

  Promotion expected;
  expected.uuid = "p1";
  expected.name = "Deal p1";
  // The kind and name come from the definition, not from the columns, but the order is the row's 4
  // and not the definition's 3.
  expected.kind = PromotionKind::BuyGet;
  expected.sort_order = 4;
  expected.is_active = true;
  expected.rules.days_of_week = {6, 7};
  EXPECT_EQ(load(), std::vector<Promotion>{expected});
}

TEST_F(StoredPromotions, ColumnOfTheWrongTypeFailsTheLoad) {
  add_promotion("p1", 1, definition("p1"));
  // X'...' is a blob literal, and SQLite keeps a blob as a blob even in a text column, so reading
  // it as text fails. The good row p1 is not returned either.
  exec("INSERT INTO promotions (uuid, name, kind, sort_order, definition, is_active, updated_seq) "
       "VALUES ('p2', 'n', 'tiered', 2, X'7B7D', 1, 1)");
  auto promotions = repo::catalogue::load_promotions(conn);
  ASSERT_FALSE(promotions.has_value());
  EXPECT_TRUE(promotions.error().is<db::dberr::Sqlite>()) << promotions.error().message();
}

}  // namespace
