/*
 * Feeds promotion changes as JSON to apply_promotion against a test database and checks what lands
 * in the promotions table. Changes mostly go in through apply(), which records a failure on error;
 * the tests then look at the row's columns through row() or at its parsed definition text through
 * definition(). Sort order and active flag are held both in columns and in that text, so some
 * tests compare both. A change for a uuid already stored replaces its row, and several tests build
 * on the row left by their previous step, so the order of calls inside a test matters.
 */
#include "db/promotion_changes.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/promotions_store.hpp"
#include "db/rows.hpp"
#include "tests/support/catalogue_fixture.hpp"

namespace {

using Json = nlohmann::json;
using repo::changes::apply_promotion;

// Holds the columns in the order row() selects them. is_active stays an integer here, so a test
// can tell a stored 1 from any other non-zero value.
struct StoredRow {
  std::string name;
  std::string kind;
  std::int64_t sort_order = 0;
  std::string definition;
  std::int64_t is_active = 0;
  std::int64_t updated_seq = 0;
};

class PromotionChanges : public testing_support::CatalogueDb {
 protected:
  // The sequence ends up in updated_seq. A failed ASSERT returns from this helper only, so the
  // calling test carries on after it.
  void apply(const Json& data, std::int64_t seq = 10) {
    auto applied = apply_promotion(conn, data, seq);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
  }

  // Gives nullopt when no row has this uuid. A failed query also gives nullopt, but records a test
  // failure first.
  std::optional<StoredRow> row(const std::string& uuid) {
    auto read = repo::query_one_row(
        conn,
        "SELECT name, kind, sort_order, definition, is_active, updated_seq FROM promotions WHERE uuid = ?1",
        [](const db::Statement& s) -> std::expected<StoredRow, db::DbError> {
          // The types are matched to the SELECT by position, so a column added or moved there must
          // be moved here and in the binding below as well.
          auto r = db::read_row<std::string, std::string, std::int64_t, std::string, std::int64_t, std::int64_t>(s);
          if (!r) return std::unexpected(r.error());
          auto& [name, kind, sort_order, definition, is_active, updated_seq] = *r;
          return StoredRow{name, kind, sort_order, definition, is_active, updated_seq};
        },
        uuid);
    EXPECT_TRUE(read.has_value()) << read.error().message();
    // The query result is an expected around an optional; value_or turns the error case into the
    // same empty optional as a missing row.
    return read.value_or(std::nullopt);
  }

  // The stored definition, read back as the pricing reads it.
  Promotion definition(const std::string& uuid) {
    auto stored = row(uuid);
    if (!stored) {
      // ASSERT macros return without a value and cannot be used in a function that returns a
      // Promotion, hence ADD_FAILURE and an explicit return.
      ADD_FAILURE() << "no row " << uuid;
      return {};
    }
    auto promotion = Promotion::from_json_text(stored->definition);
    EXPECT_TRUE(promotion.has_value()) << stored->definition;
    // An unreadable definition gives a default Promotion, so the caller's comparisons still run
    // after the recorded failure.
    return promotion.value_or(Promotion{});
  }

  std::int64_t row_count() {
    auto count = repo::query_one_row(
        conn, "SELECT count(*) FROM promotions",
        [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
    // A failed query gives -1, which no count can be, so it cannot pass for an empty table.
    return count && *count ? **count : -1;
  }
};

// Leaves out sort order, active flag and tiers, so a test adds just the key it is about and the
// rest takes its default.
Json tiered(const std::string& uuid) { return {{"uuid", uuid}, {"kind", "tiered"}, {"name", "Deal"}}; }

TEST_F(PromotionChanges, UnknownKindIsSkippedWithAWarningAndNothingWritten) {
  // The first two have no kind at all, "Tiered" differs from a known kind only by its capital, and
  // 3 is not text. None of them is an error: apply() expects success for all five.
  const Json changes[] = {
      Json::object(),  // a change without data
      Json(nullptr),
      {{"uuid", "p1"}, {"kind", "Tiered"}},
      {{"uuid", "p1"}, {"kind", "bundle"}},
      {{"uuid", "p1"}, {"kind", 3}},
  };
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  // The warning goes through spdlog's default logger, so that one is swapped for a logger writing
  // into the stream.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  for (const auto& data : changes) apply(data);
  // Restored before the checks, because the test logger's sink refers to the local stream and must
  // not stay the default once that stream is gone. A failed apply() does not skip this line, as
  // its ASSERT leaves the helper alone.
  spdlog::set_default_logger(previous);

  EXPECT_EQ(row_count(), 0);
  EXPECT_NE(log.str().find("ignored a promotion of a kind this app does not know promotion=p1"), std::string::npos)
      << log.str();
}

TEST_F(PromotionChanges, ChangeWithoutUuidIsStoredUnderTheEmptyText) {
  // With no uuid in the data the change is neither refused nor skipped, so the row is found under
  // "".
  apply({{"kind", "buy_get"}});
  ASSERT_TRUE(row("").has_value());
  EXPECT_EQ(row("")->kind, "buy_get");
}

TEST_F(PromotionChanges, SortOrderComesFromTheChangeElseTheRowElseAfterTheLast) {
  // In an empty table the first row gets 1, and the next gets one more than the highest order
  // stored, here 2.
  apply(tiered("first"));
  apply(tiered("second"));
  EXPECT_EQ(row("first")->sort_order, 1);
  EXPECT_EQ(row("second")->sort_order, 2);

  apply(tiered("first"));  // no order fields: keeps its place
  EXPECT_EQ(row("first")->sort_order, 1);

  Json both = tiered("first");
  // When both keys are present tie_break_order wins, so 5 is stored and 9 is not. The chosen value
  // goes into the definition as well as the column.
  both["tie_break_order"] = 5;
  both["sort_order"] = 9;
  apply(both);
  EXPECT_EQ(row("first")->sort_order, 5);
  EXPECT_EQ(definition("first").sort_order, 5);

  Json only_sort_order = tiered("first");
  // Whole numbers sent as text are read too: "12" is stored as 12.
  only_sort_order["sort_order"] = "12";
  apply(only_sort_order);
  EXPECT_EQ(row("first")->sort_order, 12);

  // The row now holds order 12, the highest in the table. If switched-off rows were passed over,
  // "third" would come after "second" with 3 instead of 13.
  exec("UPDATE promotions SET is_active = 0 WHERE uuid = 'first'");
  apply(tiered("third"));  // a switched-off row still counts
  EXPECT_EQ(row("third")->sort_order, 13);
}

TEST_F(PromotionChanges, ActiveFlagReadsLeniently) {
  struct Case {
    const char* name;
    std::optional<Json> is_active;  // none: key left out
    std::int64_t stored;
  };
  // A missing key and an explicit null both mean active. Of the rest, 2 counts as true and is
  // stored as 1, while 0.5 is not a whole number and "yes" is not a known text, so both store 0.
  const Case cases[] = {
      {"missing", std::nullopt, 1}, {"null", Json(nullptr), 1}, {"yes", Json("yes"), 0},
      {"fraction", Json(0.5), 0},   {"two", Json(2), 1},        {"false", Json(false), 0},
  };
  for (const auto& c : cases) {
    // The case name serves as the uuid, so every case gets a new row and cannot pass on the flag
    // left by the one before.
    Json data = tiered(c.name);
    if (c.is_active) data["is_active"] = *c.is_active;
    apply(data);
    ASSERT_TRUE(row(c.name).has_value()) << c.name;
    EXPECT_EQ(row(c.name)->is_active, c.stored) << c.name;
    EXPECT_EQ(definition(c.name).is_active, c.stored != 0) << c.name;
  }
}

TEST_F(PromotionChanges, GroupsTakeTheirMembersFromAnItemsList) {
  Json data = tiered("p1");
  // The catalogue_ keys win over the plain ones: i1 beats i9 and v2 beats v9. An entry without an
  // item uuid and an entry that is not an object are dropped, and the number 5 becomes the text
  // "5", so five entries give three members.
  data["group"] = {{"items",
                    {
                        {{"catalogue_item_uuid", "i1"}, {"item_uuid", "i9"}, {"variant_uuid", "v1"}},
                        {{"item_uuid", "i2"}, {"catalogue_variant_uuid", "v2"}, {"variant_uuid", "v9"}},
                        {{"variant_uuid", "v3"}},
                        "i4",
                        {{"item_uuid", 5}},
                    }}};
  // An empty items list is kept as a list with no members, which is different from having no
  // get_group.
  data["get_group"] = {{"items", Json::array()}};
  apply(data);
  const Promotion stored = definition("p1");
  EXPECT_EQ(stored.group, (std::vector<PromotionGroupItem>{{"i1", "v1"}, {"i2", "v2"}, {"5", std::nullopt}}));
  EXPECT_EQ(stored.get_group, std::vector<PromotionGroupItem>{});

  // Without the items wrapper the members are not read. group then falls back to an empty list,
  // while get_group, being optional, becomes absent.
  data["group"] = Json::array({{{"item_uuid", "i1"}}});  // a plain list instead of {"items": [...]}
  data["get_group"] = Json::array({{{"item_uuid", "i1"}}});
  apply(data);
  EXPECT_EQ(definition("p1").group, std::vector<PromotionGroupItem>{});
  EXPECT_FALSE(definition("p1").get_group.has_value());
}

TEST_F(PromotionChanges, QuantitiesThatDoNotReadAreNull) {
  struct Case {
    Json given;
    std::optional<std::int64_t> thousandths;
  };
  // Quantities are held in thousandths, so "1.5" is 1500. "2.0005" is 2000.5 thousandths and
  // rounds up to 2001. A boolean is not taken as 1.
  const Case cases[] = {
      {Json(2), 2000},         {Json("1.5"), 1500},         {Json(0.25), 250},
      {Json("2.0005"), 2001},  // more decimals are rounded
      {Json("two"), std::nullopt}, {Json(true), std::nullopt}, {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    // All cases write the same uuid, so "two", following a stored 2001, also shows that an
    // unreadable quantity clears the old value.
    Json data = {{"uuid", "p1"}, {"kind", "buy_get"}, {"buy_quantity", c.given}, {"get_quantity", c.given}};
    apply(data);
    const Promotion stored = definition("p1");
    const auto expected =
        c.thousandths ? std::optional<pricing::Quantity>(pricing::Quantity{*c.thousandths}) : std::nullopt;
    EXPECT_EQ(stored.buy_quantity, expected) << c.given.dump();
    EXPECT_EQ(stored.get_quantity, expected) << c.given.dump();
  }
  apply({{"uuid", "p2"}, {"kind", "buy_get"}, {"buy_quantity", 2}});
  // Checks the stored text itself: a quantity is written as text with three decimals, and a
  // missing one is written as null rather than left out.
  EXPECT_NE(row("p2")->definition.find(R"("buy_quantity":"2.000","get_quantity":null)"), std::string::npos)
      << row("p2")->definition;
}

TEST_F(PromotionChanges, UnreadableRulesOrTiersFailWithTheJsonErrorAndLeaveTheRow) {
  Json original = tiered("p1");
  original["name"] = "Original";
  // Stored with sequence 5 so that a trace of the later attempts, made with 6, would show in
  // updated_seq.
  apply(original, 5);

  // One fault per case, such as a tier without a price, a price of 1.5 cents, or a day written as
  // 1.0, which is refused although its value is whole. One bad entry, as in {1, -1}, fails the
  // whole change.
  const Json fields[] = {
      {{"tiers", {{{"min_quantity", "2"}}}}},
      {{"tiers", {{{"min_quantity", "2"}, {"unit_price_cents", 1.5}}}}},
      {{"tiers", {"two"}}},
      {{"days_of_week", {1, -1}}},
      {{"days_of_week", {1.0}}},
      {{"starts_on", "soon"}},
      {{"ends_on", 20240101}},
      {{"time_windows", {{{"from", 8}}}}},
      {{"branch_uuids", {7}}},
  };
  for (const auto& field : fields) {
    Json data = tiered("p1");
    data["name"] = "Changed";
    // Merges the faulty field into a change that is otherwise good, so the failure can come from
    // that field alone.
    data.update(field);
    // Called directly, since apply() would count the expected error as a failure.
    auto applied = apply_promotion(conn, data, 6);
    ASSERT_FALSE(applied.has_value()) << field.dump();
    EXPECT_TRUE(applied.error().is<db::dberr::Json>()) << field.dump() << ": " << applied.error().message();
    // rfind with position 0 looks at the start of the text alone, so this checks the prefix.
    EXPECT_EQ(applied.error().message().rfind("json: ", 0), 0u) << applied.error().message();
  }
  EXPECT_EQ(row("p1")->name, "Original");
  EXPECT_EQ(row("p1")->updated_seq, 5);
}

TEST_F(PromotionChanges, OddButReadableValuesAreStoredAsTheyCome) {
  apply({{"uuid", "tiered"}, {"kind", "tiered"}});
  apply({{"uuid", "buy-get"}, {"kind", "buy_get"}});
  // Here the whole value has the wrong shape, such as text where a list belongs, and that reads as
  // empty. A proper list with a bad entry in it fails instead, as the test above shows.
  apply({{"uuid", "odd"},
         {"kind", "mix_and_match"},
         {"days_of_week", "weekends"},
         {"time_windows", Json::object({{"from", "08:00"}})},
         {"branch_uuids", nullptr},
         {"tiers", "many"},
         {"group", "all"}});
  EXPECT_EQ(definition("tiered").tiers, std::vector<PromotionTier>{});
  EXPECT_FALSE(definition("buy-get").buy_quantity.has_value());
  EXPECT_FALSE(definition("buy-get").get_quantity.has_value());
  const Promotion odd = definition("odd");
  EXPECT_EQ(odd.rules, OfferRules{});
  EXPECT_EQ(odd.tiers, std::vector<PromotionTier>{});
  EXPECT_EQ(odd.group, std::vector<PromotionGroupItem>{});
}

// The sequence is stored but not compared with the one in the row: after 50, a change with 20
// still replaces both the name and updated_seq.
TEST_F(PromotionChanges, ALowerSequenceStillReplacesTheRow) {
  apply(tiered("p1"), 50);
  Json older = tiered("p1");
  older["name"] = "Older";
  apply(older, 20);
  EXPECT_EQ(row("p1")->name, "Older");
  EXPECT_EQ(row("p1")->updated_seq, 20);
}

TEST_F(PromotionChanges, DefinitionIsWrittenInRecordOrderAndReadsBackAsConverted) {
  // Mixes the accepted spellings: tiers as an object and as a [quantity, price] pair, a time
  // window as a pair, numbers as text, and 10.4 percent, which is stored as 10. item_uuids,
  // vehicle_types, "extra" and "unknown" are not carried over.
  const Json data = Json::parse(R"({
    "uuid": "p1", "kind": "tiered", "name": "Wash more, pay less", "sort_order": 4, "is_active": "1",
    "days_of_week": [6, 7], "time_windows": [["08:00", "12:00"]], "starts_on": "2024-05-01", "ends_on": null,
    "branch_uuids": ["b1"], "item_uuids": ["ignored"], "vehicle_types": ["ignored"],
    "tiers": [{"min_quantity": "3", "unit_price_cents": 900, "extra": 1}, ["5.5", 800]],
    "group": {"items": [{"catalogue_item_uuid": "i1", "catalogue_variant_uuid": "v1"}]},
    "get_group": null, "buy_quantity": "1", "counts_by_measure": 1, "bundle_price_cents": "1500",
    "percent_off": 10.4, "unknown": "dropped"
  })");
  apply(data, 33);

  const auto stored = row("p1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name, "Wash more, pay less");
  EXPECT_EQ(stored->kind, "tiered");
  EXPECT_EQ(stored->sort_order, 4);
  EXPECT_EQ(stored->is_active, 1);
  EXPECT_EQ(stored->updated_seq, 33);
  // Compares the exact text, so the order of keys and the nulls for absent values are part of the
  // check. Reordering the fields when writing would fail here even if reading still worked.
  EXPECT_EQ(stored->definition,
            R"({"uuid":"p1","name":"Wash more, pay less","kind":"tiered","sort_order":4,"is_active":true,)"
            R"("rules":{"days_of_week":[6,7],"time_windows":[{"from":"08:00","to":"12:00"}],"starts_on":"2024-05-01",)"
            R"("ends_on":null,"item_uuids":[],"branch_uuids":["b1"],"vehicle_types":[]},)"
            R"("group":[{"item_uuid":"i1","variant_uuid":"v1"}],"get_group":null,"buy_quantity":"1.000",)"
            R"("get_quantity":null,"counts_by_measure":true,"bundle_price_cents":1500,"percent_off":10,)"
            R"("tiers":[{"min_quantity":"3.000","unit_price_cents":900},{"min_quantity":"5.500","unit_price_cents":800}]})");

  // ends_on, get_group and get_quantity stay unset and match the nulls in the stored text. "1"
  // becomes Quantity{1000}, and "5.5" becomes 5500.
  Promotion expected;
  expected.uuid = "p1";
  expected.name = "Wash more, pay less";
  expected.kind = PromotionKind::Tiered;
  expected.sort_order = 4;
  expected.is_active = true;
  expected.group = {{"i1", "v1"}};
  expected.buy_quantity = pricing::Quantity{1000};
  expected.counts_by_measure = true;
  expected.bundle_price_cents = 1500;
  expected.percent_off = 10;
  expected.tiers = {{pricing::Quantity{3000}, 900}, {pricing::Quantity{5500}, 800}};
  expected.rules.days_of_week = {6, 7};
  expected.rules.time_windows = {{"08:00", "12:00"}};
  expected.rules.starts_on = std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::May, std::chrono::day{1}};
  expected.rules.branch_uuids = {"b1"};
  // Reads through the store's own loader, so the written definition is shown to survive the full
  // round trip, and to be the only promotion in the table.
  auto loaded = repo::catalogue::load_promotions(conn);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, std::vector<Promotion>{expected});
}

}  // namespace
