/*
 * Writes memberships, sales and sale lines straight into a migrated database and checks what
 * customer_memberships and points_multiplier read from them. The two add overloads fill the rows:
 * tests vary the fields of MembershipRow and Sale, the rest is fixed in the SQL. A read starts
 * from the counts in the stored record and adds the sale lines that this record cannot know of
 * yet, chosen by sale status, term start, sync and time of receipt. Damaged data has three
 * outcomes, depending on the damage: a column read as empty, the membership left out, or the whole
 * read failing.
 */
#include "db/memberships_store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace memberships_store_test {

namespace {

namespace people = repo::people;
using namespace std::chrono;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

constexpr std::int64_t kTermStart = 1'700'000'000'000;
// About 5.8 days after kTermStart, so a sale can fall inside the term and still before the record
// was received.
constexpr std::int64_t kReceived = 1'700'500'000'000;

// A readable active membership by default; tests name just the fields they change. Designated
// initialisers must follow the order of declaration, so moving a field can break the tests that
// set several. Expectations build on the base counts: 3 term uses, one use of item-a and one
// recent use.
struct MembershipRow {
  std::string uuid;
  std::string customer_uuid = "cust";
  std::optional<std::int64_t> term_starts_at = kTermStart;
  std::int64_t received_at = kReceived;
  std::int64_t term_uses = 3;
  std::string covered_items = R"({"item-a":5,"item-b":null})";
  std::string branch_uuids = R"(["branch-1"])";
  std::string item_uses = R"({"item-a":1})";
  std::string recent_uses = R"([{"item_uuid":"item-a","used_at":1700000000500}])";
  std::string freezes = "[]";
  std::int64_t is_active = 1;
  std::optional<double> points_multiplier{};
};

struct Line {
  std::string membership_uuid;
  std::optional<std::string> item_uuid;
};

struct Sale {
  std::string status = "completed";
  std::int64_t created_at = 0;
  // nullopt means not yet sent, so the back office's record cannot hold this sale.
  std::optional<std::int64_t> synced_at{};
  std::vector<Line> lines{};
};

class MembershipStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(conn.execute("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, "
                             "float_source, was_blind) VALUES ('shift', 1, 'staff', 0, 0, 'drawer', 0)")
                    .has_value());
  }

  void add(const MembershipRow& m) {
    // Limit 10, daily limit 2, 30 minutes and the two end times are literals here and come back in
    // the full comparison of StoredRecordGainsTheTillsUncountedUses; change both together.
    auto r = conn.execute(
        "INSERT INTO customer_memberships (uuid, customer_uuid, status, vehicle_bound, renewable, usage_limit, "
        "covered_items, branch_uuids, term_starts_at, term_ends_at, term_uses, item_uses, daily_limit, "
        "min_minutes_between_uses, is_active, updated_seq, plan_name, grace_ends_at, points_multiplier, "
        "recent_uses, freezes, received_at) VALUES (?1, ?2, 'active', 1, 0, 10, ?3, ?4, ?5, 1702000000000, ?6, ?7, "
        "2, 30, ?8, 4, 'Wash club', 1702500000000, ?9, ?10, ?11, ?12)",
        m.uuid, m.customer_uuid, m.covered_items, m.branch_uuids, m.term_starts_at, m.term_uses, m.item_uses,
        m.is_active, m.points_multiplier, m.recent_uses, m.freezes, m.received_at);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Plain rows: only the columns that the use count reads matter.
  void add(const Sale& s) {
    // The running number also serves as receipt counter and device_seq, so no two sales of a test
    // share them.
    const std::string uuid = "sale-" + std::to_string(++sales_);
    auto r = conn.execute(
        "INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
        "status, subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, "
        "reward_discount_cents, prices_include_tax, total_cents, paid_cents, change_cents, catalogue_seq_used, "
        "priced_offline, created_at, synced_at) "
        "VALUES (?1, ?1, ?2, ?2, 'shift', 'staff', ?3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, ?4, ?5)",
        uuid, sales_, s.status, s.created_at, s.synced_at);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::int64_t position = 0;
    for (const auto& line : s.lines) {
      // The line is written with quantity 2.000 yet the tests expect one use from it: uses are
      // counted by line, not by quantity.
      auto l = conn.execute(
          "INSERT INTO sale_lines (uuid, sale_uuid, position, item_uuid, unit_factor_milli, name, quantity, "
          "unit_price_cents, price_cents, offer_discount_cents, staff_discount_cents, reward_discount_cents, "
          "charged_cents, sale_discount_share_cents, net_cents, tracks_stock, stock_quantity, is_custom, "
          "membership_covered, membership_uuid) "
          "VALUES (?1 || '-' || ?2, ?1, ?2, ?3, 1000, 'Wash', '2.000', 0, 0, 0, 0, 0, 0, 0, 0, 0, '2.000', 0, 1, ?4)",
          uuid, position++, line.item_uuid, line.membership_uuid);
      ASSERT_TRUE(l.has_value()) << l.error().message();
    }
  }

  std::vector<CustomerMembership> memberships(std::string_view customer = "cust") {
    auto list = people::customer_memberships(conn, customer);
    EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().message());
    auto out = list.value_or(std::vector<CustomerMembership>{});
    // The tests do not rely on the order of the read; sorting by uuid gives them a fixed one.
    std::ranges::sort(out, {}, &CustomerMembership::uuid);
    return out;
  }

  std::optional<CustomerMembership> membership(std::string_view uuid) {
    for (auto& m : memberships())
      if (m.uuid == uuid) return m;
    return std::nullopt;
  }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
  std::int64_t sales_ = 0;
};

// The inactive 2.0 and the other customer's 3.0 are both higher than 1.5, so either would show if
// it were let in. The NULL of m2 takes no part.
TEST_F(MembershipStore, PointsMultiplierIsTheLargestOfTheActiveMemberships) {
  add({.uuid = "m1", .points_multiplier = 1.5});
  add({.uuid = "m2"});
  add({.uuid = "m3", .is_active = 0, .points_multiplier = 2.0});
  add({.uuid = "m4", .customer_uuid = "other", .points_multiplier = 3.0});

  auto multiplier = people::points_multiplier(conn, "cust");
  ASSERT_TRUE(multiplier.has_value());
  EXPECT_EQ(*multiplier, 1.5);

  // A customer without memberships is no error: the outer result holds a value and the inner one
  // is empty.
  auto none = people::points_multiplier(conn, "nobody");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// The record's 3 uses grow to 6: two m1 lines of the first sale, which is unsynced, and one of the
// second, which is synced but was made after the record was received. item-a goes from 1 to 2,
// item-b starts at 1, and the line without an item raises the term count alone.
TEST_F(MembershipStore, StoredRecordGainsTheTillsUncountedUses) {
  add({.uuid = "m1",
       .freezes = R"([{"starts_on":"2024-02-01","ends_on":"2024-02-10","reason":"travel"}])"});
  add({.uuid = "m-off", .is_active = 0});
  add({.uuid = "m-other", .customer_uuid = "other"});
  add(Sale{.created_at = kTermStart + 10,
           .lines = {{"m1", "item-a"}, {"m1", std::nullopt}, {"m-other", "item-a"}}});
  add(Sale{.created_at = kReceived + 5, .synced_at = kReceived + 6, .lines = {{"m1", "item-b"}}});

  auto list = memberships();
  ASSERT_EQ(list.size(), 1u);
  auto& m = list[0];
  // The two lines of one sale share a time and come in no set order.
  ASSERT_EQ(m.recent_uses.size(), 4u);
  // An empty optional sorts before a value, so the line without an item comes first. Index 0 is
  // left out: it is the record's own use, which stays in front although its time, 500 ms into the
  // term, is later than the first sale's 10 ms.
  std::sort(m.recent_uses.begin() + 1, m.recent_uses.begin() + 3,
            [](const auto& a, const auto& b) { return a.item_uuid < b.item_uuid; });

  EXPECT_EQ(m, (CustomerMembership{
                   .uuid = "m1",
                   .customer_uuid = "cust",
                   .vehicle_bound = true,
                   .renewable = false,
                   .usage_limit = 10,
                   .covered_items = {{"item-a", 5}, {"item-b", std::nullopt}},
                   .branch_uuids = {"branch-1"},
                   .term_uses = 6,
                   .item_uses = {{"item-a", 2}, {"item-b", 1}},
                   .daily_limit = 2,
                   .min_minutes_between_uses = 30,
                   .recent_uses = {{"item-a", 1'700'000'000'500},
                                   {std::nullopt, kTermStart + 10},
                                   {"item-a", kTermStart + 10},
                                   {"item-b", kReceived + 5}},
                   .freezes = {{2024y / February / 1, 2024y / February / 10}},
                   .term_ends_at = 1'702'000'000'000,
                   .grace_ends_at = 1'702'500'000'000,
               }));
}

// Both bounds are inclusive. An unsynced sale counts from the term start on; a synced one has to
// be made at or after the receipt, as an earlier one may already be in the record. It is
// created_at that is compared with the receipt: the three synced cases share one synced_at, 100 ms
// after it, and still differ.
TEST_F(MembershipStore, OnlyCompletedSalesOfTheTermThatTheRecordCannotHoldCount) {
  struct Case {
    std::string_view name;
    std::string status;
    std::int64_t created_at;
    std::optional<std::int64_t> synced_at;
    std::int64_t uses;
  };
  const Case cases[] = {
      {"unsynced in the term", "completed", kTermStart + 1, std::nullopt, 1},
      {"unsynced at the term start", "completed", kTermStart, std::nullopt, 1},
      {"unsynced before the term", "completed", kTermStart - 1, std::nullopt, 0},
      {"synced before receipt", "completed", kReceived - 1, kReceived + 100, 0},
      {"synced at receipt", "completed", kReceived, kReceived + 100, 1},
      {"synced after receipt", "completed", kReceived + 1, kReceived + 100, 1},
      {"voided", "voided", kTermStart + 1, std::nullopt, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A membership per case, so the sales of earlier cases, which stay in the database, do not add
    // to this count.
    const std::string uuid = "m" + std::to_string(++n);
    add({.uuid = uuid});
    add(Sale{.status = c.status, .created_at = c.created_at, .synced_at = c.synced_at, .lines = {{uuid, "item-a"}}});
    auto m = membership(uuid);
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(m->term_uses, 3 + c.uses) << c.name;
    EXPECT_EQ(m->item_uses["item-a"], 1 + c.uses) << c.name;
    EXPECT_EQ(m->recent_uses.size(), 1u + c.uses) << c.name;
  }
}

// Without a stored term start the lower bound is time 0, itself included. 3 stored uses plus two
// lines give 5, and the line without an item leaves item_uses with item-c alone.
TEST_F(MembershipStore, WithoutATermStartEverySaleSince1970Counts) {
  add({.uuid = "m1", .term_starts_at = std::nullopt, .item_uses = "{}"});
  add(Sale{.created_at = 0, .lines = {{"m1", std::nullopt}}});
  add(Sale{.created_at = 5, .lines = {{"m1", "item-c"}}});

  auto m = membership("m1");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->term_uses, 5);
  EXPECT_EQ(m->item_uses, (std::map<std::string, std::int64_t>{{"item-c", 1}}));
  ASSERT_EQ(m->recent_uses.size(), 3u);
  EXPECT_EQ(m->recent_uses[1], (MembershipUse{std::nullopt, 0}));
  EXPECT_EQ(m->recent_uses[2], (MembershipUse{"item-c", 5}));
}

// Here the damaged column is read as empty and the membership stays in the list, unlike the
// columns of the next test.
TEST_F(MembershipStore, UnreadableCoveredItemsReadAsNoneAndTheRestStillReads) {
  add({.uuid = "m1", .covered_items = "not json"});
  add({.uuid = "m2", .covered_items = R"({"item-a":"five"})"});
  for (const auto& m : memberships()) {
    EXPECT_TRUE(m.covered_items.empty()) << m.uuid;
    EXPECT_EQ(m.branch_uuids, (std::vector<std::string>{"branch-1"})) << m.uuid;
    EXPECT_EQ(m.recent_uses.size(), 1u) << m.uuid;
    EXPECT_EQ(m.item_uses.at("item-a"), 1) << m.uuid;
  }
}

// Read as empty, these columns would lift a freeze or a limit; such a membership is left out instead.
TEST_F(MembershipStore, UnreadableLimitColumnsLeaveTheMembershipOutAndLogItsUuid) {
  struct Case {
    std::string_view name;
    MembershipRow row;
  };
  const Case cases[] = {
      {"freeze without ends_on", {.uuid = "m1", .freezes = R"([{"starts_on":"2024-02-01"}])"}},
      {"freeze day not a date",
       {.uuid = "m2", .freezes = R"([{"starts_on":"01/02/2024","ends_on":"2024-02-10"}])"}},
      {"freezes not json", {.uuid = "m3", .freezes = "[{"}},
      {"item use null", {.uuid = "m4", .item_uses = R"({"item-a":null})"}},
      {"recent use without used_at", {.uuid = "m5", .recent_uses = R"([{"item_uuid":"item-a"}])"}},
      {"recent use given twice",
       {.uuid = "m6", .recent_uses = R"([{"used_at":1,"used_at":2}])"}},
      {"branches not an array", {.uuid = "m7", .branch_uuids = R"({"branch-1":true})"}},
      {"branches trailing text", {.uuid = "m8", .branch_uuids = R"(["branch-1"] x)"}},
  };
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));

  add({.uuid = "m0"});
  for (const auto& c : cases) {
    add(c.row);
    // Uses to add must not bring a left-out membership back; m0, the one undamaged row, is all
    // that may remain.
    add(Sale{.created_at = kTermStart + 1, .lines = {{c.row.uuid, "item-a"}}});
  }
  auto list = memberships();
  // Put back before the first ASSERT: an early return would otherwise leave the global logger
  // writing to a stream that is gone.
  spdlog::set_default_logger(previous);

  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uuid, "m0");
  const std::string text = log.str();
  for (const auto& c : cases) EXPECT_NE(text.find("membership=" + c.row.uuid), std::string::npos) << c.name;
  // The log names the membership but not its contents: no year from the stored freeze days, nor
  // the customer uuid. "cust" is searched as a substring, so a message with the word customer
  // would fail here too.
  EXPECT_EQ(text.find("2024"), std::string::npos);
  EXPECT_EQ(text.find("cust"), std::string::npos);
}

TEST_F(MembershipStore, AValueOfTheWrongKindFailsTheWholeRead) {
  // SQLite keeps a text that is no number as text even in an integer column; such a value is
  // reported as an error instead of being read as 0 or empty. Three damages hit m2 and the last
  // one the sale line of m1. Either way no list is returned, not even its intact part.
  const std::string_view damages[] = {
      "UPDATE customer_memberships SET term_uses = 'many' WHERE uuid = 'm2'",
      "UPDATE customer_memberships SET usage_limit = 'ten' WHERE uuid = 'm2'",
      "UPDATE customer_memberships SET covered_items = X'7B7D' WHERE uuid = 'm2'",
      "UPDATE sale_lines SET item_uuid = X'00'",
  };
  for (auto damage : damages) {
    // Starts the pass from undamaged rows, so a failure comes from this pass's damage alone. Older
    // sales stay but have no lines left to count.
    ASSERT_TRUE(conn.execute("DELETE FROM sale_lines").has_value());
    ASSERT_TRUE(conn.execute("DELETE FROM customer_memberships").has_value());
    add({.uuid = "m1"});
    add({.uuid = "m2"});
    add(Sale{.created_at = kTermStart + 1, .lines = {{"m1", "item-a"}}});
    ASSERT_TRUE(conn.execute(damage).has_value()) << damage;
    EXPECT_FALSE(people::customer_memberships(conn, "cust").has_value()) << damage;
  }
}

}  // namespace

}  // namespace memberships_store_test
