/*
 * Exercises the two ends of the offers table: changes written through apply_offer and deactivate,
 * and rows read back through load_offers. Loader tests insert raw rows with add_offer, so they can
 * hold text the change writer might not produce, and then compare what load returns. Change tests
 * go through apply and look at the bare columns with row, because load leaves out unknown kinds
 * and turns unreadable values into defaults. The last test joins both ends by loading an offer
 * that was changed twice and then switched off. The tests share the fixture's conn.
 */
#include "db/offers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/change_records.hpp"
#include "db/rows.hpp"
#include "tests/support/catalogue_fixture.hpp"

namespace {

using Json = nlohmann::json;

// Input for a raw insert. The defaults form a loadable, active offer, so a test names just the
// columns it is about with designated initialisers.
struct OfferRow {
  std::string uuid;
  std::string kind = "percent_off";
  std::string value = "10";
  std::int64_t sort_order = 1;
  std::string rules = "{}";
  std::int64_t is_active = 1;
};

// The columns exactly as stored. Kind, value and rules stay text so that a kind such as "coupon",
// which load would drop, can still be checked.
struct StoredOffer {
  std::string name;
  std::string kind;
  std::string value;
  std::int64_t sort_order = 0;
  std::string rules;
  std::int64_t is_active = 0;
  std::int64_t updated_seq = 0;
};

class Offers : public testing_support::CatalogueDb {
 protected:
  // Bypasses apply_offer on purpose. The name is derived in SQL from the uuid, and updated_seq is
  // 1. A failed ASSERT leaves this helper but not the calling test.
  void add_offer(const OfferRow& r) {
    auto stored = conn.execute(
        "INSERT INTO offers (uuid, name, kind, value, sort_order, rules, is_active, updated_seq) "
        "VALUES (?1, 'Offer ' || ?1, ?2, ?3, ?4, ?5, ?6, 1)",
        r.uuid, r.kind, r.value, r.sort_order, r.rules, r.is_active);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  std::vector<Offer> load() {
    auto offers = repo::catalogue::load_offers(conn);
    // The streamed error() is evaluated only when the expectation fails, which matters because an
    // expected that holds a value has no error to read.
    EXPECT_TRUE(offers.has_value()) << offers.error().message();
    return offers.value_or(std::vector<Offer>{});
  }

  void apply(const Json& data, std::int64_t seq = 10) {
    auto applied = repo::changes::apply_offer(conn, data, seq);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
  }

  // Query failure and missing row are told apart: the first trips the expectation, the second adds
  // its own failure naming the uuid. Both come back as nullopt.
  std::optional<StoredOffer> row(const std::string& uuid) {
    auto read = repo::query_one_row(
        conn, "SELECT name, kind, value, sort_order, rules, is_active, updated_seq FROM offers WHERE uuid = ?1",
        [](const db::Statement& s) -> std::expected<StoredOffer, db::DbError> {
          auto r = db::read_row<std::string, std::string, std::string, std::int64_t, std::string, std::int64_t,
                                std::int64_t>(s);
          if (!r) return std::unexpected(r.error());
          auto& [name, kind, value, sort_order, rules, is_active, updated_seq] = *r;
          return StoredOffer{name, kind, value, sort_order, rules, is_active, updated_seq};
        },
        uuid);
    EXPECT_TRUE(read.has_value()) << read.error().message();
    if (read && !*read) ADD_FAILURE() << "no offer " << uuid;
    return read.value_or(std::nullopt);
  }
};

std::vector<std::string> uuids(const std::vector<Offer>& offers) {
  std::vector<std::string> out;
  for (const auto& o : offers) out.push_back(o.uuid);
  return out;
}

// ---- Loading ----------------------------------------------------------------------------------------

TEST_F(Offers, RowsOfAKindOutsideTheFourAreLeftOut) {
  // Kinds match by exact text: capitals or a trailing blank are enough to lose the row, and the
  // load still succeeds. An inactive row is kept, with is_active false.
  add_offer({.uuid = "percent", .kind = "percent_off", .sort_order = 1});
  add_offer({.uuid = "capitals", .kind = "PERCENT_OFF", .sort_order = 2});
  add_offer({.uuid = "blank", .kind = "amount_off ", .sort_order = 3});
  add_offer({.uuid = "amount", .kind = "amount_off", .sort_order = 4});
  add_offer({.uuid = "coupon", .kind = "coupon", .sort_order = 5});
  add_offer({.uuid = "fixed", .kind = "fixed_price", .sort_order = 6});
  add_offer({.uuid = "points", .kind = "bonus_points", .sort_order = 7, .is_active = 0});

  const auto offers = load();
  // Fatal on purpose, since the lines below index four elements.
  ASSERT_EQ(uuids(offers), (std::vector<std::string>{"percent", "amount", "fixed", "points"}));
  EXPECT_EQ(offers[0].kind, OfferKind::PercentOff);
  EXPECT_EQ(offers[1].kind, OfferKind::AmountOff);
  EXPECT_EQ(offers[2].kind, OfferKind::FixedPrice);
  EXPECT_EQ(offers[3].kind, OfferKind::BonusPoints);
  EXPECT_TRUE(offers[2].is_active);
  EXPECT_FALSE(offers[3].is_active);
}

TEST_F(Offers, ValuesReadExactlyOrAsZero) {
  struct Case {
    std::string stored;
    std::string loaded;
  };
  // Text that is not wholly a number gives 0 instead of failing the load, and a leading blank
  // already counts as such. Exponents are expanded, so "1e2" gives 100, while the trailing zero of
  // "12.50" survives.
  const Case cases[] = {
      {"ten", "0"}, {"", "0"}, {" 10", "0"}, {"1e2", "100"}, {"12.50", "12.50"}, {"-2.5", "-2.5"}, {"1.2.3", "0"},
  };
  // Using the index as sort_order gives each row a distinct place, so offers[i] below lines up
  // with cases[i].
  for (std::int64_t i = 0; i < std::ssize(cases); ++i)
    add_offer({.uuid = std::to_string(i), .value = cases[i].stored, .sort_order = i});
  const auto offers = load();
  ASSERT_EQ(offers.size(), std::size(cases));
  for (std::size_t i = 0; i < offers.size(); ++i)
    EXPECT_EQ(pricing::decimal::exact_text(offers[i].value), cases[i].loaded) << "stored: '" << cases[i].stored << "'";
}

TEST_F(Offers, RulesThatDoNotReadAreTheEmptyRules) {
  OfferRules weekend;
  weekend.days_of_week = {6, 7};
  struct Case {
    std::string stored;
    OfferRules loaded;
  };
  // Rules are read whole or not at all: one text element in days_of_week, or a second JSON value
  // after the first, yields the empty rules. Trailing white space such as a newline is accepted.
  const Case cases[] = {
      {"not json", {}},
      {"5", {}},
      {R"({"days_of_week":[6,7]})", weekend},
      {"{\"days_of_week\":[6,7]}\n", weekend},
      {R"({"days_of_week":[6,7]}{})", {}},
      {R"({"days_of_week":["6"]})", {}},
  };
  for (std::int64_t i = 0; i < std::ssize(cases); ++i)
    add_offer({.uuid = std::to_string(i), .sort_order = i, .rules = cases[i].stored});
  const auto offers = load();
  ASSERT_EQ(offers.size(), std::size(cases));
  for (std::size_t i = 0; i < offers.size(); ++i) EXPECT_EQ(offers[i].rules, cases[i].loaded) << cases[i].stored;
}

TEST_F(Offers, AColumnOfTheWrongTypeFailsTheLoad) {
  add_offer({.uuid = "a"});
  // SQLite does not convert a blob to text through column affinity, so the column really holds
  // another storage class. Unlike unreadable text, that fails the load as a whole instead of
  // giving 0.
  exec("UPDATE offers SET value = X'3130'");
  auto offers = repo::catalogue::load_offers(conn);
  ASSERT_FALSE(offers.has_value());
  EXPECT_TRUE(offers.error().is<db::dberr::Sqlite>()) << offers.error().message();
}

// ---- Offer changes ----------------------------------------------------------------------------------

TEST_F(Offers, ChangeStoresAllSevenRuleKeysInKeyOrder) {
  // Covers each way a key can arrive. A text where a list belongs and a null list both become [],
  // the absent ends_on is written as null, and the stored keys are in alphabetical order whatever
  // order the change had.
  apply({{"uuid", "o1"},
         {"days_of_week", "weekends"},
         {"time_windows", Json::array({Json::array({"08:00", "12:00"})})},
         {"branch_uuids", {"b1"}},
         {"vehicle_types", nullptr},
         {"item_uuids", {"i1"}},
         {"starts_on", 20240101}});
  EXPECT_EQ(row("o1")->rules,
            R"({"branch_uuids":["b1"],"days_of_week":[],"ends_on":null,"item_uuids":["i1"],"starts_on":20240101,)"
            R"("time_windows":[["08:00","12:00"]],"vehicle_types":[]})");

  // The presence of catalogue_item_uuids decides, not its content: a null there still overrides
  // item_uuids and stores an empty list.
  apply({{"uuid", "o2"}, {"catalogue_item_uuids", nullptr}, {"item_uuids", {"i1"}}});
  EXPECT_NE(row("o2")->rules.find(R"("item_uuids":[])"), std::string::npos) << row("o2")->rules;
  apply({{"uuid", "o3"}, {"catalogue_item_uuids", {"i2"}}, {"item_uuids", {"i1"}}});
  EXPECT_NE(row("o3")->rules.find(R"("item_uuids":["i2"])"), std::string::npos) << row("o3")->rules;
}

TEST_F(Offers, SortOrderComesFromTheChangeElseTheRowElseAfterTheHighest) {
  apply({{"uuid", "first"}});
  EXPECT_EQ(row("first")->sort_order, 1);

  // The switched-off row counts towards the highest sort order, so the next new offer gets 7 + 1 =
  // 8.
  add_offer({.uuid = "off", .sort_order = 7, .is_active = 0});
  apply({{"uuid", "new"}});
  EXPECT_EQ(row("new")->sort_order, 8);

  // Without an order in the change the existing row keeps its 1; treating it as new would have
  // given 9.
  apply({{"uuid", "first"}, {"name", "renamed"}});
  EXPECT_EQ(row("first")->sort_order, 1);

  // When both keys are present tie_break_order wins, so 3 is stored and the 9 is ignored until it
  // comes alone.
  apply({{"uuid", "first"}, {"tie_break_order", 3}, {"sort_order", 9}});
  EXPECT_EQ(row("first")->sort_order, 3);
  apply({{"uuid", "first"}, {"sort_order", 9}});
  EXPECT_EQ(row("first")->sort_order, 9);
}

TEST_F(Offers, ChangeFieldsTakeTheirDefaults) {
  struct Case {
    const char* uuid;
    Json data;  // the uuid is added
    std::string value;
    std::string kind;
    std::int64_t is_active;
  };
  // A missing or null is_active means on, while a text such as "yes" means off. A numeric value is
  // stored as its text, and a boolean value becomes "0". The kind is not checked on writing, so
  // "coupon" is stored here and left for the loader to drop.
  const Case cases[] = {
      {"bare", Json::object(), "0", "percent_off", 1},
      {"number", {{"value", 10}, {"is_active", "yes"}}, "10", "percent_off", 0},
      {"fraction", {{"value", 12.5}, {"is_active", nullptr}}, "12.5", "percent_off", 1},
      {"text", {{"value", "7.50"}, {"kind", "amount_off"}, {"is_active", false}}, "7.50", "amount_off", 0},
      {"boolean", {{"value", true}, {"kind", "coupon"}}, "0", "coupon", 1},
  };
  for (const auto& c : cases) {
    // The cases are const, so the uuid is added to a copy.
    Json data = c.data;
    data["uuid"] = c.uuid;
    apply(data);
    const auto stored = row(c.uuid);
    ASSERT_TRUE(stored.has_value()) << c.uuid;
    EXPECT_EQ(stored->value, c.value) << c.uuid;
    EXPECT_EQ(stored->kind, c.kind) << c.uuid;
    EXPECT_EQ(stored->is_active, c.is_active) << c.uuid;
    EXPECT_EQ(stored->name, "") << c.uuid;
  }

  apply({{"name", "No uuid"}});
  EXPECT_EQ(row("")->name, "No uuid");
}

TEST_F(Offers, ALaterChangeReplacesTheRowAndADeleteOnlySwitchesItOff) {
  apply({{"uuid", "o1"}, {"name", "Ten off"}, {"kind", "percent_off"}, {"value", "10"}, {"days_of_week", {1}}}, 40);
  // The sequence is lower than the first change's 40 and still wins: apply_offer does not compare
  // it with the stored updated_seq, so the order of calls decides. The days_of_week of the first
  // change must vanish too, as a change replaces the rules as a whole.
  apply({{"uuid", "o1"}, {"name", "Five off"}, {"kind", "amount_off"}, {"value", "5"}, {"sort_order", 4}}, 30);
  const auto replaced = row("o1");
  EXPECT_EQ(replaced->name, "Five off");
  EXPECT_EQ(replaced->kind, "amount_off");
  EXPECT_EQ(replaced->value, "5");
  EXPECT_EQ(replaced->sort_order, 4);
  EXPECT_EQ(replaced->updated_seq, 30);

  // Only is_active and updated_seq may differ afterwards; the comparisons with replaced cover the
  // remaining columns.
  auto deleted = repo::changes::deactivate(conn, repo::changes::ServerTable::Offers, "o1", 41);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  const auto after = row("o1");
  EXPECT_EQ(after->name, replaced->name);
  EXPECT_EQ(after->kind, replaced->kind);
  EXPECT_EQ(after->value, replaced->value);
  EXPECT_EQ(after->sort_order, replaced->sort_order);
  EXPECT_EQ(after->rules, replaced->rules);
  EXPECT_EQ(after->is_active, 0);
  EXPECT_EQ(after->updated_seq, 41);

  // A switched-off offer is still loaded, and its empty rules show that the day list from the
  // first change is gone.
  const auto offers = load();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0],
            (Offer{.uuid = "o1", .name = "Five off", .kind = OfferKind::AmountOff, .value = {5, 0}, .sort_order = 4,
                   .rules = {}, .is_active = false}));
}

}  // namespace
