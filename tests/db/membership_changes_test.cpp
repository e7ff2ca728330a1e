/*
 * Feeds back-office records, as JSON, to apply_membership and apply_reward and checks the columns
 * they leave in customer_memberships and rewards. The fixture's helpers apply a record with a
 * change sequence, then read the row back as one JSON object, so tests compare plain JSON values.
 * Both applies are upserts by uuid: the table-driven tests send case after case to the same row,
 * which also shows that older values are replaced. One test goes on to read memberships through
 * the sale-time store, to show which stored texts that reader accepts.
 */
#include "db/membership_changes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/memberships_store.hpp"
#include "db/rows.hpp"
#include "records/server_clock.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace ch = repo::changes;
using Json = nlohmann::json;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// One fixture serves both suites: the aliases MembershipChanges and RewardChanges below name the
// same class, so the two groups are reported under their own names. GoogleTest builds a new object
// for each test, hence a new migrated database.
class ChangeTables : public ::testing::Test {
 protected:
  void membership(const Json& data, std::int64_t seq = 7) {
    auto r = ch::apply_membership(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void reward(const Json& data, std::int64_t seq = 7) {
    auto r = ch::apply_reward(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // One stored row as a JSON object of the columns named in `columns` (a json_object argument list).
  Json stored(std::string_view select, std::string_view uuid) {
    auto row = repo::query_one_row(
        conn, select, [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, uuid);
    EXPECT_TRUE(row.has_value() && row->has_value()) << uuid;
    // The outer result is empty if the query failed, the inner one if no row has this uuid. EXPECT
    // does not stop the function, so this return keeps either from being dereferenced; the test is
    // already marked failed by then.
    if (!row || !*row) return Json();
    return Json::parse(**row);
  }

  // json_object keeps SQLite's kinds apart: an INTEGER comes back as a JSON number, a NULL as
  // null, and a TEXT column holding JSON as one string, so list and map columns are compared as
  // exact text. multiplier_type carries typeof() because 2 and 2.0 compare equal as JSON. A test
  // that checks a further column must add it here first, since const operator[] requires the key
  // to be present.
  Json membership_row(std::string_view uuid = "m-1") {
    return stored(
        "SELECT json_object('customer_uuid', customer_uuid, 'number_plate', number_plate, 'status', status, "
        "'is_active', is_active, 'vehicle_bound', vehicle_bound, 'renewable', renewable, 'usage_limit', usage_limit, "
        "'covered_items', covered_items, 'item_uses', item_uses, 'branch_uuids', branch_uuids, "
        "'term_starts_at', term_starts_at, 'term_ends_at', term_ends_at, 'term_uses', term_uses, "
        "'daily_limit', daily_limit, 'min_minutes_between_uses', min_minutes_between_uses, 'plan_name', plan_name, "
        "'grace_ends_at', grace_ends_at, 'points_multiplier', points_multiplier, "
        "'multiplier_type', typeof(points_multiplier), 'recent_uses', recent_uses, 'freezes', freezes, "
        "'updated_seq', updated_seq, 'received_at', received_at, 'is_frozen', is_frozen, "
        "'uses_today', uses_today, 'uses_counted_on', uses_counted_on, 'last_used_at', last_used_at) "
        "FROM customer_memberships WHERE uuid = ?1",
        uuid);
  }

  Json reward_row(std::string_view uuid = "r-1") {
    return stored(
        "SELECT json_object('name', name, 'reward_type', reward_type, 'reward_value', reward_value, "
        "'reward_value_type', reward_value_type, 'item_uuid', item_uuid, 'points_required', points_required, "
        "'qualification_type', qualification_type, 'branch_uuid', branch_uuid, 'expires_on', expires_on, "
        "'is_active', is_active, 'payload', payload, 'updated_seq', updated_seq) FROM rewards WHERE uuid = ?1",
        uuid);
  }

  // Declared before conn, whose initialiser uses the folder; members are destroyed in reverse
  // order, so the connection closes before dir goes.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

using MembershipChanges = ChangeTables;
using RewardChanges = ChangeTables;

TEST_F(MembershipChanges, MapsEveryFieldOfTheRecord) {
  membership(Json::parse(R"({
    "uuid": "m-1", "customer_uuid": "c-1", "number_plate": "KDA 123A", "status": "active", "binding": "vehicle",
    "is_renewable": true, "usage_limit_per_term": "12", "branch_uuids": ["b-1", 7, {"x": 1}],
    "term_starts_at": "2024-03-01T10:00:00Z", "term_ends_at": 1711929600000, "uses_this_term": 3,
    "daily_limit": 2.5, "min_minutes_between_uses": 30, "plan_name": "Wash club",
    "grace_ends_at": "2024-04-08T00:00:00+03:00", "points_multiplier": 1.5, "unknown": "ignored"})"),
             41);
  const Json row = membership_row();
  EXPECT_EQ(row["customer_uuid"], "c-1");
  EXPECT_EQ(row["number_plate"], "KDA 123A");
  EXPECT_EQ(row["vehicle_bound"], 1);
  EXPECT_EQ(row["renewable"], 1);
  // The limit arrives as the text "12" and is stored as a number, whereas a limit inside
  // covered_items keeps the form it was sent in.
  EXPECT_EQ(row["usage_limit"], 12);
  EXPECT_EQ(row["branch_uuids"], R"(["b-1",7,{"x":1}])");
  // 2024-03-01 starts at 1709251200 seconds since 1970; ten hours add 36000, which gives
  // 1709287200 seconds, stored in milliseconds.
  EXPECT_EQ(row["term_starts_at"], 1709287200000);
  EXPECT_EQ(row["term_ends_at"], 1711929600000);
  EXPECT_EQ(row["term_uses"], 3);
  // 2.5 is rounded to 3, neither cut to 2 nor rounded to the even neighbour.
  EXPECT_EQ(row["daily_limit"], 3);
  EXPECT_EQ(row["min_minutes_between_uses"], 30);
  EXPECT_EQ(row["plan_name"], "Wash club");
  // Midnight at +03:00 is 21:00 UTC of the day before, so the stored instant is
  // 2024-04-07T21:00:00Z.
  EXPECT_EQ(row["grace_ends_at"], 1712523600000);
  EXPECT_EQ(row["points_multiplier"], 1.5);
  EXPECT_EQ(row["updated_seq"], 41);
  EXPECT_EQ(row["is_frozen"], 0);
}

// A record without "uuid" is kept under the empty uuid, as the back office's key rule leaves it.
TEST_F(MembershipChanges, EmptyRecordStoresTheDefaultsUnderTheEmptyUuid) {
  const std::int64_t before = server::now_ms();
  membership(Json::object());
  const Json row = membership_row("");
  EXPECT_EQ(row["status"], "active");
  EXPECT_EQ(row["is_active"], 1);
  EXPECT_EQ(row["customer_uuid"], nullptr);
  EXPECT_EQ(row["vehicle_bound"], 0);
  EXPECT_EQ(row["renewable"], 0);
  // A missing limit stays NULL instead of turning into 0, unlike the missing count in term_uses,
  // which becomes 0.
  EXPECT_EQ(row["usage_limit"], nullptr);
  // covered_items and item_uses are maps keyed by item, so empty is {}; the three columns after
  // them are lists, so empty is [].
  EXPECT_EQ(row["covered_items"], "{}");
  EXPECT_EQ(row["item_uses"], "{}");
  EXPECT_EQ(row["branch_uuids"], "[]");
  EXPECT_EQ(row["recent_uses"], "[]");
  EXPECT_EQ(row["freezes"], "[]");
  EXPECT_EQ(row["term_uses"], 0);
  EXPECT_EQ(row["points_multiplier"], nullptr);
  EXPECT_GE(row["received_at"].get<std::int64_t>(), before);
}

// A null in the table stands for a record without the key, not for a null that is sent. The match
// is exact: "Active" is stored unchanged but counts as inactive. The cases share m-1, so is_active
// must go back to 0 when "expired" follows "grace".
TEST_F(MembershipChanges, StatusIsStoredAsSentAndOnlyActiveOrGraceCountsAsActive) {
  const struct {
    Json status;
    std::string stored;
    int is_active;
  } cases[] = {
      {nullptr, "active", 1},         {"active", "active", 1}, {"grace", "grace", 1},
      {"expired", "expired", 0},      {"Active", "Active", 0}, {"frozen", "frozen", 0},
  };
  for (const auto& c : cases) {
    Json data = {{"uuid", "m-1"}};
    if (!c.status.is_null()) data["status"] = c.status;
    membership(data);
    const Json row = membership_row();
    EXPECT_EQ(row["status"], c.stored) << c.status;
    EXPECT_EQ(row["is_active"], c.is_active) << c.status;
  }
}

// Here null is sent as the value of binding, unlike in the status test. The first case sets the
// flag on m-1 and the next must clear it, so an update that left the flag alone would fail.
TEST_F(MembershipChanges, OnlyTheExactBindingVehicleBindsToTheVehicle) {
  const struct {
    Json binding;
    int vehicle_bound;
  } cases[] = {{"vehicle", 1}, {"Vehicle", 0}, {"customer", 0}, {nullptr, 0}, {true, 0}};
  for (const auto& c : cases) {
    membership({{"uuid", "m-1"}, {"binding", c.binding}});
    EXPECT_EQ(membership_row()["vehicle_bound"], c.vehicle_bound) << c.binding;
  }
}

TEST_F(MembershipChanges, CoveredItemsBecomeTheLimitAndUsesMapsKeyedByItem) {
  // Limits keep the form they were sent in ("6" stays text, an object stays an object), while uses
  // become whole numbers: "2" gives 2, 2.5 gives 3, missing gives 0. Keys come out sorted, so "12"
  // stands before "wax" although wax was sent first. A field that is no array gives two empty
  // maps.
  const struct {
    const char* covered_items;
    const char* covered;
    const char* uses;
  } cases[] = {
      // The later element for an item replaces the earlier one in both maps.
      {R"([{"catalogue_item_uuid":"wash","usage_limit_per_term":4,"uses_this_term":1},
           {"catalogue_item_uuid":"wash","usage_limit_per_term":"6","uses_this_term":"2"}])",
       R"({"wash":"6"})", R"({"wash":2})"},
      // No limit: null and no uses; no item uuid, or no object: left out; a numeric uuid as its text.
      {R"([{"catalogue_item_uuid":"wax"},{"usage_limit_per_term":9},"wash",{"catalogue_item_uuid":12,
           "usage_limit_per_term":{"per":"week"},"uses_this_term":2.5}])",
       R"({"12":{"per":"week"},"wax":null})", R"({"12":3,"wax":0})"},
      {R"({"catalogue_item_uuid":"wash"})", "{}", "{}"},
      {R"("wash")", "{}", "{}"},
  };
  for (const auto& c : cases) {
    membership({{"uuid", "m-1"}, {"covered_items", Json::parse(c.covered_items)}});
    const Json row = membership_row();
    EXPECT_EQ(row["covered_items"], c.covered) << c.covered_items;
    EXPECT_EQ(row["item_uses"], c.uses) << c.covered_items;
  }
}

TEST_F(MembershipChanges, RecentUsesKeepOnlyReadableTimesAndFreezesOnlyCompletePeriods) {
  membership(Json::parse(R"({"uuid": "m-1",
    "recent_uses": [{"catalogue_item_uuid": "wash", "used_at": "2024-03-01T10:00:00.123456Z"},
                    {"catalogue_item_uuid": "wax"},
                    {"catalogue_item_uuid": "wax", "used_at": "yesterday"},
                    {"used_at": 1700000000000, "item_uuid": "ignored"},
                    "2024-03-01T10:00:00Z"],
    "freezes": [{"starts_on": "2024-01-01", "ends_on": "2024-01-10", "reason": "travel"},
                {"starts_on": "2024-02-01"},
                {"starts_on": "2024-03-01T00:00:00Z", "ends_on": 20240305}]})"));
  const Json row = membership_row();
  // Two of five uses remain. The fraction .123456 ends as 123 ms; a number is taken as
  // milliseconds. The second use has a null item because its key item_uuid is not taken for
  // catalogue_item_uuid.
  EXPECT_EQ(row["recent_uses"],
            R"([{"item_uuid":"wash","used_at":1709287200123},{"item_uuid":null,"used_at":1700000000000}])");
  // A period needs both days. The texts are not checked as dates: one with a time is stored as it
  // came, the number 20240305 becomes its digits as text, and reason is dropped.
  EXPECT_EQ(row["freezes"],
            R"([{"ends_on":"2024-01-10","starts_on":"2024-01-01"},)"
            R"({"ends_on":"20240305","starts_on":"2024-03-01T00:00:00Z"}])");
}

TEST_F(MembershipChanges, PointsMultiplierIsARealOnlyForJsonNumbers) {
  // The text "2" and true store NULL rather than a converted number, and "2" must also clear the
  // 1.25 left by the case before it.
  const struct {
    Json multiplier;
    Json stored;
    const char* type;
  } cases[] = {{2, 2.0, "real"}, {1.25, 1.25, "real"}, {"2", nullptr, "null"}, {true, nullptr, "null"}};
  for (const auto& c : cases) {
    membership({{"uuid", "m-1"}, {"points_multiplier", c.multiplier}});
    const Json row = membership_row();
    EXPECT_EQ(row["points_multiplier"], c.stored) << c.multiplier;
    EXPECT_EQ(row["multiplier_type"], c.type) << c.multiplier;
  }
}

// Three groups of columns are told apart: those the record sets are replaced (term_uses goes from
// 1 to 4, not to 5), those the till counts for itself stay, and is_active, is_frozen and
// received_at are set anew by the apply.
TEST_F(MembershipChanges, AnUpsertKeepsTheTillsUsageClearsTheFreezeAndStampsReceivedAnew) {
  membership({{"uuid", "m-1"}, {"customer_uuid", "c-1"}, {"uses_this_term", 1}}, 5);
  // Puts in values that the second apply must visibly keep or change: received_at = 5 lies far
  // below a present clock reading, and is_active = 0 contradicts the status grace that follows.
  ASSERT_TRUE(conn.execute("UPDATE customer_memberships SET uses_today = 2, uses_counted_on = '2024-03-01', "
                           "last_used_at = 1709287200000, is_frozen = 1, received_at = 5, is_active = 0 "
                           "WHERE uuid = 'm-1'")
                  .has_value());
  const std::int64_t before = server::now_ms();
  membership({{"uuid", "m-1"}, {"customer_uuid", "c-2"}, {"uses_this_term", 4}, {"status", "grace"}}, 6);
  const Json row = membership_row();
  EXPECT_EQ(row["customer_uuid"], "c-2");
  EXPECT_EQ(row["term_uses"], 4);
  EXPECT_EQ(row["updated_seq"], 6);
  EXPECT_EQ(row["is_active"], 1);
  EXPECT_EQ(row["is_frozen"], 0);
  EXPECT_GE(row["received_at"].get<std::int64_t>(), before);
  EXPECT_EQ(row["uses_today"], 2);
  EXPECT_EQ(row["uses_counted_on"], "2024-03-01");
  EXPECT_EQ(row["last_used_at"], 1709287200000);
}

// The back office's texts are stored as sent; the sale-time read then refuses the ones that are no plain
// dates or uuid texts and leaves that membership out rather than apply it without its limits.
TEST_F(MembershipChanges, DataStoredAsSentThatDoesNotReadLeavesTheMembershipOutOfSales) {
  // The base record has no uuid. Each copy gets its own and, but for the good one, a single
  // change, so a membership left out can be put down to that change.
  const Json readable = Json::parse(R"({"customer_uuid": "c-1", "status": "active",
    "covered_items": [{"catalogue_item_uuid": "wash", "usage_limit_per_term": 4}],
    "branch_uuids": ["b-1"], "freezes": [{"starts_on": "2024-01-01", "ends_on": "2024-01-10"}]})");
  Json timed_freeze = readable;
  timed_freeze["uuid"] = "m-timed-freeze";
  timed_freeze["freezes"] = Json::parse(R"([{"starts_on": "2024-01-01T00:00:00Z", "ends_on": "2024-01-10"}])");
  Json numeric_branch = readable;
  numeric_branch["uuid"] = "m-numeric-branch";
  numeric_branch["branch_uuids"] = Json::parse(R"(["b-1", 7])");
  Json good = readable;
  good["uuid"] = "m-good";
  for (const Json& data : {timed_freeze, numeric_branch, good}) membership(data);

  auto memberships = repo::people::customer_memberships(conn, "c-1");
  ASSERT_TRUE(memberships.has_value()) << memberships.error().message();
  ASSERT_EQ(memberships->size(), 1u);
  EXPECT_EQ(memberships->front().uuid, "m-good");
  EXPECT_EQ(memberships->front().freezes.size(), 1u);
}

TEST_F(RewardChanges, MapsEveryFieldAndKeepsTheWholeRecordAsPayload) {
  // Names change on the way: type goes to reward_type, catalogue_item_uuid to item_uuid and
  // expires_at to expires_on. terms has no column checked here and is looked for in the payload.
  reward(Json::parse(R"({"uuid": "r-1", "name": "Free wash", "type": "discount", "reward_value": "500",
    "reward_value_type": "amount", "catalogue_item_uuid": "wash", "points_required": 200,
    "qualification_type": "visits", "branch_uuid": "b-1", "expires_at": "2024-12-31", "is_active": true,
    "terms": {"note": "weekdays"}})"),
         9);
  const Json row = reward_row();
  EXPECT_EQ(row["name"], "Free wash");
  EXPECT_EQ(row["reward_type"], "discount");
  EXPECT_EQ(row["reward_value"], 500);
  EXPECT_EQ(row["reward_value_type"], "amount");
  EXPECT_EQ(row["item_uuid"], "wash");
  EXPECT_EQ(row["points_required"], 200);
  EXPECT_EQ(row["qualification_type"], "visits");
  EXPECT_EQ(row["branch_uuid"], "b-1");
  EXPECT_EQ(row["expires_on"], "2024-12-31");
  EXPECT_EQ(row["is_active"], 1);
  EXPECT_EQ(row["updated_seq"], 9);
  // The record before any conversion: reward_value is still the text "500" here though its column
  // holds 500. Keys are sorted, because the JSON library keeps objects ordered by key.
  EXPECT_EQ(row["payload"],
            R"({"branch_uuid":"b-1","catalogue_item_uuid":"wash","expires_at":"2024-12-31","is_active":true,)"
            R"("name":"Free wash","points_required":200,"qualification_type":"visits","reward_value":"500",)"
            R"("reward_value_type":"amount","terms":{"note":"weekdays"},"type":"discount","uuid":"r-1"})");
}

TEST_F(RewardChanges, MissingFieldsTakeTheirDefaults) {
  reward({{"uuid", "r-1"}});
  const Json row = reward_row();
  EXPECT_EQ(row["name"], "");
  EXPECT_EQ(row["reward_type"], "item");
  EXPECT_EQ(row["reward_value"], 0);
  EXPECT_EQ(row["reward_value_type"], nullptr);
  EXPECT_EQ(row["item_uuid"], nullptr);
  EXPECT_EQ(row["points_required"], 0);
  EXPECT_EQ(row["qualification_type"], "points");
  EXPECT_EQ(row["expires_on"], nullptr);
  EXPECT_EQ(row["is_active"], 1);
  EXPECT_EQ(row["payload"], R"({"uuid":"r-1"})");
}

TEST_F(RewardChanges, TheFirstItemKeyThatGivesATextWins) {
  // catalogue_item_uuid is looked at first; a null there does not count as an answer, so item_uuid
  // is taken. A number gives its digits as text.
  const struct {
    const char* data;
    Json item_uuid;
  } cases[] = {
      {R"({"catalogue_item_uuid": "wash", "item_uuid": "wax"})", "wash"},
      {R"({"catalogue_item_uuid": null, "item_uuid": "wax"})", "wax"},
      {R"({"item_uuid": 12})", "12"},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    Json data = Json::parse(c.data);
    data["uuid"] = "r-1";
    reward(data);
    EXPECT_EQ(reward_row()["item_uuid"], c.item_uuid) << c.data;
  }
}

TEST_F(RewardChanges, IsActiveFallsBackToActiveAndReadsOnlyTrueTexts) {
  // "true" and "1" read as true, while "yes" and "TRUE" give 0 rather than the default. null falls
  // back to active; it comes last in the list, so it must also lift the 0 left by the case before.
  const struct {
    Json is_active;
    int stored;
  } cases[] = {{"yes", 0}, {"TRUE", 0}, {"true", 1}, {"1", 1}, {false, 0}, {0, 0}, {nullptr, 1}};
  for (const auto& c : cases) {
    reward({{"uuid", "r-1"}, {"is_active", c.is_active}});
    EXPECT_EQ(reward_row()["is_active"], c.stored) << c.is_active;
  }
  // A new uuid, so this goes through the insert, and the key is absent rather than null.
  reward({{"uuid", "r-2"}});
  EXPECT_EQ(reward_row("r-2")["is_active"], 1);
}

}  // namespace
