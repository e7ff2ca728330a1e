/*
 * Checks the customer store on a migrated database: lookup by phone and by uuid, creating a
 * customer on the till, and recording the server's answer for it. A customer starts in
 * insert_local_customer as local and unsynced; mark_customer_synced then either accepts it or
 * points it at another uuid and switches it off. Server rows are written with plain SQL, and
 * by_uuid reads the outcome back.
 */
#include "db/customers.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace people = repo::people;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

constexpr std::string_view kPhone = "+254700000001";

// The defaults describe an active server row with kPhone that is not a walk-in, so a case names
// only the columns that make it different.
struct CustomerRow {
  std::string uuid;
  std::string phone = std::string(kPhone);
  std::int64_t updated_seq = 0;
  std::int64_t created_locally = 0;
  std::int64_t is_active = 1;
  std::int64_t is_walk_in = 0;
};

class CustomerStore : public ::testing::Test {
 protected:
  void add(const CustomerRow& c) {
    auto r = conn.execute(
        "INSERT INTO customers (uuid, phone, points_balance, updated_seq, created_locally, is_active, is_walk_in) "
        "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6)",
        c.uuid, c.phone, c.updated_seq, c.created_locally, c.is_active, c.is_walk_in);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A read error fails the test and then looks like a missing customer, so none from here means
  // "no row" only when no failure was logged.
  std::optional<Customer> by_uuid(std::string_view uuid) {
    auto c = people::customer_by_uuid(conn, uuid);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    return c.value_or(std::nullopt);
  }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(CustomerStore, PhoneFindsTheActiveServerRowWithTheHighestSequence) {
  struct Case {
    std::string_view name;
    std::vector<CustomerRow> rows;
    std::optional<std::string> expected;
  };
  // The local row has seq 0, so the server row at 40 comes first, and 55 beats 40. In the third
  // case 90 is a walk-in and 80 is inactive; neither may be chosen however high its sequence,
  // which leaves the local row. The phone is compared as it stands, with nothing trimmed: one
  // leading space is enough to miss.
  const Case cases[] = {
      {"server before local", {{.uuid = "local", .created_locally = 1}, {.uuid = "server", .updated_seq = 40}},
       "server"},
      {"highest sequence", {{.uuid = "s40", .updated_seq = 40}, {.uuid = "s55", .updated_seq = 55}}, "s55"},
      {"walk-in and inactive never",
       {{.uuid = "walk-in", .updated_seq = 90, .is_walk_in = 1},
        {.uuid = "off", .updated_seq = 80, .is_active = 0},
        {.uuid = "local", .created_locally = 1}},
       "local"},
      {"only walk-in", {{.uuid = "walk-in", .is_walk_in = 1}}, std::nullopt},
      {"phone matched exactly", {{.uuid = "spaced", .phone = " +254700000001"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one database, and rows left from the case before would join the choice.
    ASSERT_TRUE(conn.execute("DELETE FROM customers").has_value());
    for (const auto& row : c.rows) add(row);
    auto found = people::customer_by_phone(conn, kPhone);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(*found ? std::optional<std::string>((*found)->uuid) : std::nullopt, c.expected) << c.name;
  }
}

TEST_F(CustomerStore, ACustomerMadeOnTheTillStartsLocalAndUnsynced) {
  ASSERT_TRUE(people::insert_local_customer(conn, "c1", kPhone, std::string("Wanjiru")));
  ASSERT_TRUE(people::insert_local_customer(conn, "c2", "0711", std::nullopt));

  // The whole struct is compared, so a changed column default shows up here as well. Points start
  // at 0, while visits and the credit figures are none, not zero.
  EXPECT_EQ(by_uuid("c1"), (Customer{.uuid = "c1",
                                     .phone = std::string(kPhone),
                                     .name = "Wanjiru",
                                     .email = std::nullopt,
                                     .points_balance = 0,
                                     .tier_name = std::nullopt,
                                     .total_visits = std::nullopt,
                                     .date_of_birth = std::nullopt,
                                     .member_multiplier = std::nullopt,
                                     .credit_enabled = false,
                                     .credit_limit_cents = std::nullopt,
                                     .credit_balance_cents = std::nullopt,
                                     .credit_available_cents = std::nullopt,
                                     .is_placeholder_phone = false,
                                     .is_walk_in = false,
                                     .is_active = true,
                                     .merged_into_uuid = std::nullopt,
                                     .created_locally = true,
                                     .synced_at = std::nullopt,
                                     .updated_seq = 0}));
  auto c2 = by_uuid("c2");
  ASSERT_TRUE(c2.has_value());
  EXPECT_FALSE(c2->name.has_value());

  // A second insert with the same uuid is an error and must not overwrite: c1 keeps its first
  // phone.
  auto again = people::insert_local_customer(conn, "c1", "0722", std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(by_uuid("c1")->phone, kPhone);
}

TEST_F(CustomerStore, SyncedAnswerAcceptsOrMergesTheTillsCustomer) {
  ASSERT_TRUE(people::insert_local_customer(conn, "kept", kPhone, std::nullopt));
  ASSERT_TRUE(people::insert_local_customer(conn, "merged", "0711", std::nullopt));

  // The second uuid is the server's. Equal to the first, it leaves the row active and only stamps
  // synced_at; different, it also deactivates the row and goes into merged_into_uuid. A till uuid
  // with no row succeeds and creates nothing.
  ASSERT_TRUE(people::mark_customer_synced(conn, "kept", "kept", 5000));
  ASSERT_TRUE(people::mark_customer_synced(conn, "merged", "server-9", 6000));
  ASSERT_TRUE(people::mark_customer_synced(conn, "nobody", "server-9", 7000));

  auto kept = by_uuid("kept");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->synced_at, 5000);
  EXPECT_TRUE(kept->is_active);
  // Being synced does not clear the local origin, so synced_at is what tells an answered customer
  // from a waiting one.
  EXPECT_TRUE(kept->created_locally);
  EXPECT_FALSE(kept->merged_into_uuid.has_value());

  auto merged = by_uuid("merged");
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->synced_at, 6000);
  EXPECT_FALSE(merged->is_active);
  EXPECT_EQ(merged->merged_into_uuid, "server-9");
  EXPECT_FALSE(by_uuid("nobody").has_value());
}

TEST_F(CustomerStore, ReadsEveryColumnOfAServerRow) {
  // credit_enabled is stored as 5 and must read as true, so a flag may not be compared with 1. The
  // integer 2 comes back as the multiplier 2.0. The row is both inactive and a walk-in, which the
  // phone lookup skips; by uuid it is still returned.
  auto r = conn.execute(
      "INSERT INTO customers (uuid, phone, name, email, points_balance, tier_name, total_visits, date_of_birth, "
      "member_multiplier, credit_enabled, credit_limit_cents, credit_balance_cents, credit_available_cents, "
      "marketing_opt_in, is_placeholder_phone, is_walk_in, is_active, merged_into_uuid, created_locally, synced_at, "
      "updated_seq) VALUES ('c1', '0000', 'Otieno', 'o@example.test', 120, 'Gold', 9, '1990-04-01', 2, 5, 50000, "
      "1000, 49000, 1, 1, 1, 0, 'c9', 0, NULL, 77)");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(by_uuid("c1"), (Customer{.uuid = "c1",
                                     .phone = "0000",
                                     .name = "Otieno",
                                     .email = "o@example.test",
                                     .points_balance = 120,
                                     .tier_name = "Gold",
                                     .total_visits = 9,
                                     .date_of_birth = "1990-04-01",
                                     .member_multiplier = 2.0,
                                     .credit_enabled = true,
                                     .credit_limit_cents = 50000,
                                     .credit_balance_cents = 1000,
                                     .credit_available_cents = 49000,
                                     .is_placeholder_phone = true,
                                     .is_walk_in = true,
                                     .is_active = false,
                                     .merged_into_uuid = "c9",
                                     .created_locally = false,
                                     .synced_at = std::nullopt,
                                     .updated_seq = 77}));
  EXPECT_FALSE(by_uuid("c2").has_value());
}

TEST_F(CustomerStore, AValueOfTheWrongKindFailsTheRead) {
  struct Case {
    std::string_view damage;
    bool found_by_phone;
  };
  // SQLite keeps a value that does not convert to the column's type, so text or a blob can sit in
  // a number column and each UPDATE succeeds. The read must then fail instead of turning 'many'
  // into 0.
  const Case cases[] = {
      {"UPDATE customers SET points_balance = 'many'", true},
      {"UPDATE customers SET phone = X'00'", false},
      {"UPDATE customers SET member_multiplier = 'x'", true},
      {"UPDATE customers SET synced_at = 'soon'", true},
      {"UPDATE customers SET is_walk_in = X'00'", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.execute("DELETE FROM customers").has_value());
    add({.uuid = "c1", .updated_seq = 1});
    ASSERT_TRUE(conn.execute(c.damage).has_value()) << c.damage;
    EXPECT_FALSE(people::customer_by_uuid(conn, "c1").has_value()) << c.damage;
    // Damage to phone or is_walk_in hits columns that the phone lookup selects by, so the row is
    // not picked and there is no bad value to report.
    if (c.found_by_phone) {
      EXPECT_FALSE(people::customer_by_phone(conn, kPhone).has_value()) << c.damage;
    }
  }
}

}  // namespace
