/*
 * Checks that quick keys come back with the facts of their items, and how many SQL statements that
 * takes. The fixture fills a migrated database, and StatementLog listens to SQLite's trace on the
 * same connection while quick_key_views runs. The log has to be opened after the items are
 * inserted, or those statements would be counted too. The counts are part of the tested behaviour,
 * so caching or joining the reads would change the expected numbers.
 */
#include "core/quick_key_views.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using catalogue_ops::QuickKeyView;

// Every statement the connection starts, with its bound values written in.
class StatementLog {
 public:
  // SQLite keeps this as a raw pointer and holds one trace callback per connection. A second log
  // on the same connection would replace the first one.
  explicit StatementLog(db::Connection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn_.raw(), SQLITE_TRACE_STMT, &record, this);
  }
  // Turns the trace off; otherwise SQLite would go on calling record with a pointer to a destroyed
  // object.
  ~StatementLog() { sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr); }
  // A copy's destructor would end the trace that still belongs to the original.
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // Counts statements, not occurrences. Bound texts appear in single quotes, so searching for
  // "'wine'" finds the value and not part of another word.
  std::size_t count(std::string_view part) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(statements, [&](const std::string& s) { return s.find(part) != std::string::npos; }));
  }

  std::vector<std::string> statements;

 private:
  // Static because SQLite takes a plain function pointer; the object comes back as the second
  // argument. The expanded SQL belongs to the caller and must be released with sqlite3_free. It
  // can be null, for example when memory runs out, and is then recorded as an empty text so the
  // total stays right.
  static int record(unsigned, void* self, void* stmt, void*) {
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<StatementLog*>(self)->statements.emplace_back(sql ? sql : "");
    sqlite3_free(sql);
    return 0;
  }

  db::Connection& conn_;
};

QuickKey item_key(const std::string& uuid, const std::string& item) {
  QuickKey k;
  k.uuid = uuid;
  k.item_uuid = item;
  k.label = "Key " + uuid;
  k.is_active = true;
  return k;
}

class QuickKeyViews : public ::testing::Test {
 protected:
  // The facts are placed in the UPDATE as raw SQL, so a test can store values of the wrong type,
  // such as X'00'. The ASSERT macros here leave just this helper, not the test that called it.
  void item(const std::string& uuid, const std::string& facts = "age_restricted = 0") {
    ASSERT_TRUE(conn.execute("INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, "
                             "counts_as_visit, is_active, is_custom, search_text, updated_seq) "
                             "VALUES (?1, 'product', ?1, 100, 'fixed', 0, 0, 1, 0, ?1, 1)",
                             uuid)
                    .has_value());
    ASSERT_TRUE(conn.execute("UPDATE catalogue_items SET " + facts + " WHERE uuid = ?1", uuid).has_value());
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

TEST_F(QuickKeyViews, NoKeysGiveNoViewsAndReadNothing) {
  StatementLog log(conn);
  auto views = catalogue_ops::quick_key_views(conn, {});
  ASSERT_TRUE(views.has_value());
  EXPECT_TRUE(views->empty());
  EXPECT_TRUE(log.statements.empty());
}

TEST_F(QuickKeyViews, EachKeyCarriesItsItemFactsInKeyOrder) {
  // Any number other than zero is meant to count as restricted, so 3 must come back as true.
  item("wine", R"(age_restricted = 3, package_items = '[{"name":"Glass","quantity":2,"vehicle_types":[]}]')");

  QuickKey category;
  category.uuid = "k2";
  category.page = 1;
  category.position = 4;
  category.variant_uuid = "v";
  category.item_unit_uuid = "u";
  category.category_uuid = "drinks";
  category.label = "Drinks";
  category.colour = "#aa0000";
  category.price_cents = 250;
  category.is_active = true;

  StatementLog log(conn);
  auto views = catalogue_ops::quick_key_views(
      conn, {item_key("k1", "wine"), category, item_key("k3", "not-held"), item_key("k4", "wine")});
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 4u);

  QuickKeyView wine;
  wine.uuid = "k1";
  wine.item_uuid = "wine";
  wine.label = "Key k1";
  wine.is_active = true;
  wine.age_restricted = true;
  wine.package_items = {PackageItem{std::nullopt, std::nullopt, "Glass", 2, {}}};
  QuickKeyView drinks;
  drinks.uuid = "k2";
  drinks.page = 1;
  drinks.position = 4;
  drinks.variant_uuid = "v";
  drinks.item_unit_uuid = "u";
  drinks.category_uuid = "drinks";
  drinks.label = "Drinks";
  drinks.colour = "#aa0000";
  drinks.price_cents = 250;
  drinks.is_active = true;
  QuickKeyView unknown;
  unknown.uuid = "k3";
  unknown.item_uuid = "not-held";
  unknown.label = "Key k3";
  unknown.is_active = true;
  EXPECT_EQ((*views)[0], wine);
  EXPECT_EQ((*views)[1], drinks);
  EXPECT_EQ((*views)[2], unknown);
  EXPECT_EQ((*views)[3].uuid, "k4");
  EXPECT_EQ((*views)[3].package_items, wine.package_items);

  // Two facts per item key, read again for a repeated item; none for the category key.
  EXPECT_EQ(log.count("'wine'"), 4u);
  // k1, k3 and k4 take two reads each and k2 takes none. The item that is not held costs both of
  // its reads.
  EXPECT_EQ(log.statements.size(), 6u);
}

TEST_F(QuickKeyViews, AFailedReadIsTheAnswerAndTheKeysAfterItAreNotRead) {
  struct Case {
    const char* name;
    const char* fault;         // stored on the third key's item
    std::size_t third_reads;   // statements run for the third key's item
  };
  // The age restriction is read before the package items, so a text there stops after one
  // statement, while a blob in the package items is noticed at the second.
  const Case cases[] = {
      {"age restriction unreadable: its package items are not read", "age_restricted = 'yes'", 1},
      {"package items unreadable", "package_items = X'00'", 2},
  };
  for (const auto& c : cases) {
    // The same uuids are inserted again in the next case.
    ASSERT_TRUE(conn.execute("DELETE FROM catalogue_items").has_value());
    item("first");
    item("second");
    item("third", c.fault);
    item("fourth");

    StatementLog log(conn);
    auto views = catalogue_ops::quick_key_views(conn, {item_key("k1", "first"), item_key("k2", "second"),
                                                       item_key("k3", "third"), item_key("k4", "fourth")});
    // The two keys read before the fault are not returned as a partial list.
    ASSERT_FALSE(views.has_value()) << c.name;
    EXPECT_EQ(views.error().code(), "database_error") << c.name;
    EXPECT_EQ(log.count("'third'"), c.third_reads) << c.name;
    EXPECT_EQ(log.count("'fourth'"), 0u) << c.name;
  }
}

}  // namespace
