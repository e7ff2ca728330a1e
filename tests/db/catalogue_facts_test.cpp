/*
 * Checks three reads on catalogue items: the deposit items, the age restriction and the contents
 * of a package. Tests insert plain items and then overwrite single columns with SQL, which lets
 * them store values such as malformed JSON. The reads differ on bad data: an unreadable age
 * restriction is an error, while an unreadable package list is simply empty.
 */
#include "db/catalogue_facts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace cat = repo::catalogue;

class CatalogueFacts : public ::testing::Test {
 protected:
  void item(const std::string& uuid, const std::string& name, std::int64_t sort_order = 0, bool active = true) {
    ASSERT_TRUE(conn.execute("INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, "
                             "counts_as_visit, is_active, is_custom, sort_order, search_text, updated_seq) "
                             "VALUES (?1, 'product', ?2, 100, 'fixed', 0, 0, ?3, 0, ?4, ?2, 1)",
                             uuid, name, active, sort_order)
                    .has_value());
  }
  // The assignment is pasted into the statement as SQL, so it can hold any expression, with text
  // values in their own quotes. Only the uuid is bound.
  void set(const std::string& uuid, const std::string& assignment) {
    ASSERT_TRUE(conn.execute("UPDATE catalogue_items SET " + assignment + " WHERE uuid = ?1", uuid).has_value());
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

// Soda is no deposit and the old bottle is inactive, so both drop out despite the lowest sort
// order. The bottles tie at 1 and are inserted B first, so only sorting by name puts A ahead.
TEST_F(CatalogueFacts, DepositItemsAreTheActiveDepositsBySortOrderThenName) {
  item("crate", "Crate", 2);
  item("bottle-b", "Bottle B", 1);
  item("bottle-a", "Bottle A", 1);
  item("old", "Old bottle", 0, false);
  item("soda", "Soda", 0);
  for (const char* uuid : {"crate", "bottle-b", "bottle-a", "old"}) set(uuid, "is_deposit = 1");
  set("crate", "price_cents = 5000");

  auto items = cat::deposit_items(conn);
  ASSERT_TRUE(items.has_value());
  const std::vector<DepositItem> expected{{"bottle-a", "Bottle A", 100}, {"bottle-b", "Bottle B", 100},
                                          {"crate", "Crate", 5000}};
  EXPECT_EQ(*items, expected);
}

// An item not held counts as unrestricted, but text in the column fails the read, so a caller can
// tell bad data from a plain no.
TEST_F(CatalogueFacts, AgeRestrictionIsAnyStoredValueButZero) {
  struct Case {
    const char* stored;
    bool expected;
  };
  const Case cases[] = {{"0", false}, {"1", true}, {"2", true}, {"-1", true}};
  item("beer", "Beer");
  for (const auto& c : cases) {
    set("beer", std::string("age_restricted = ") + c.stored);
    auto restricted = cat::is_age_restricted(conn, "beer");
    ASSERT_TRUE(restricted.has_value()) << c.stored;
    EXPECT_EQ(*restricted, c.expected) << c.stored;
  }
  auto unknown = cat::is_age_restricted(conn, "not-held");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(*unknown);

  set("beer", "age_restricted = 'yes'");
  EXPECT_FALSE(cat::is_age_restricted(conn, "beer").has_value());
}

TEST_F(CatalogueFacts, PackageItemsReadInStoredOrderAndAnythingUnreadableIsEmpty) {
  item("wash", "Full wash");
  set("wash",
      R"(package_items = '[{"service_id":null,"service_uuid":"s2","name":"Vacuum","quantity":1,"vehicle_types":[]},)"
      R"({"service_id":7,"service_uuid":null,"name":"Rinse","quantity":2,"vehicle_types":["saloon"]}]')");
  auto items = cat::package_items(conn, "wash");
  ASSERT_TRUE(items.has_value());
  const std::vector<PackageItem> expected{{std::nullopt, "s2", "Vacuum", 1, {}}, {7, std::nullopt, "Rinse", 2, {"saloon"}}};
  EXPECT_EQ(*items, expected);

  struct Case {
    const char* name;
    const char* uuid;
    const char* assignment;
  };
  // Each case is a successful read of an empty list. The last assignment changes nothing, since
  // that case only asks for an item that isn't there.
  const Case empty_cases[] = {
      {"default", "wash", "package_items = '[]'"},
      {"not JSON", "wash", "package_items = 'oops'"},
      {"not a list of package items", "wash", R"(package_items = '[{"name": 3}]')"},
      {"item not held", "not-held", "package_items = package_items"},
  };
  for (const auto& c : empty_cases) {
    set("wash", c.assignment);
    auto read = cat::package_items(conn, c.uuid);
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_TRUE(read->empty()) << c.name;
  }
}

}  // namespace
