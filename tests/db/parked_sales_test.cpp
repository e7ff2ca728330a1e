/*
 * Exercises parking and taking sales, looking up recent receipts, and summing points and credit,
 * all on the connection that the SalesStoreTest fixture supplies. Both fixtures here derive from
 * it and add helpers that write through the repository and turn a failed result into a test
 * failure. Where a damaged or unusual row is needed, the tests send SQL straight to the
 * connection. Lookups return an optional inside an expected: the outer layer tells whether the
 * call worked, the inner one whether there was something to return.
 */
#include "db/parked_sales.hpp"

#include <gtest/gtest.h>

#include "db/rows.hpp"
#include "db/sale_sums.hpp"
#include "db/sales.hpp"
#include "tests/support/sales_fixture.hpp"

namespace parked_sales_test {

namespace {

namespace sales = repo::sales;
using testing_support::sample_payment;
using testing_support::sample_sale;

// Equal arguments give equal values, since the label is built from the uuid and the rest is fixed.
// Tests can therefore call it again for the expected sale instead of keeping the one they parked.
ParkedSale parked(std::string_view uuid, std::int64_t created_at) {
  return ParkedSale{.uuid = std::string(uuid),
                    .label = "Table " + std::string(uuid),
                    .cart = nlohmann::json{{"lines", nlohmann::json::array({{{"name", "Tea"}, {"qty", "1.000"}}})},
                                           {"customer", nullptr}},
                    .staff_uuid = "staff-1",
                    .shift_uuid = std::string(testing_support::SHIFT_UUID),
                    .catalogue_seq = 88,
                    .created_at = created_at};
}

class ParkedSales : public testing_support::SalesStoreTest {
 protected:
  // Returns void because ASSERT_TRUE leaves the function with a plain return. A failure ends this
  // helper but not the test that called it.
  void park(const ParkedSale& p) {
    auto r = sales::park_sale(conn, p);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  std::vector<ParkedSale> list() {
    auto all = sales::parked_sales(conn);
    // EXPECT rather than ASSERT, as this function returns a value. On failure the test is marked
    // failed and goes on with an empty list.
    EXPECT_TRUE(all.has_value()) << all.error().message();
    return all.value_or(std::vector<ParkedSale>{});
  }
};

TEST_F(ParkedSales, ListOldestFirstWithTheCartAsStored) {
  ParkedSale later = parked("p-later", 5);
  ParkedSale earlier = parked("p-earlier", 3);
  // One sale has no shift, so the list comparison also covers an absent shift_uuid.
  earlier.shift_uuid.reset();
  // The later sale is parked first, so insertion order cannot produce the expected result.
  park(later);
  park(earlier);

  EXPECT_EQ(list(), (std::vector<ParkedSale>{earlier, later}));
  auto cart = repo::query_one_row(conn, "SELECT cart FROM parked_sales WHERE uuid = 'p-later'",
                                  [](const db::Statement& s) { return db::read_column<std::string>(s, 0); });
  // The keys come out sorted because nlohmann::json keeps object keys in order: "customer"
  // precedes "lines" although parked() names them the other way round.
  EXPECT_EQ(cart.value().value(), R"({"customer":null,"lines":[{"name":"Tea","qty":"1.000"}]})");
}

TEST_F(ParkedSales, TakingReturnsTheSaleOnceAndRemovesIt) {
  park(parked("p-1", 1));
  park(parked("p-2", 2));

  auto first = sales::take_parked_sale(conn, "p-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, parked("p-1", 1));
  // Taking a sale that is already gone is a success holding an empty optional, not an error.
  auto second = sales::take_parked_sale(conn, "p-1");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(list(), std::vector<ParkedSale>{parked("p-2", 2)});
}

TEST_F(ParkedSales, DamagedCartListsAsNullAndCanStillBeTaken) {
  park(parked("p-1", 1));
  // The truncated JSON goes in by SQL because park_sale takes an already parsed cart and could not
  // store such text.
  ASSERT_TRUE(conn.execute("UPDATE parked_sales SET cart = '{\"lines\": [' WHERE uuid = 'p-1'").has_value());

  const auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].cart.is_null());
  auto taken = sales::take_parked_sale(conn, "p-1");
  // Both layers are checked before the double dereference below, which is undefined on an empty
  // expected or optional.
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  EXPECT_TRUE((*taken)->cart.is_null());
  EXPECT_TRUE(list().empty());
}

TEST_F(ParkedSales, CartThatCannotBeWrittenIsRefusedBeforeStoring) {
  ParkedSale p = parked("p-1", 1);
  // These two bytes are not valid UTF-8, which nlohmann::json refuses to serialise by default. The
  // failure must arrive as a Json error and leave no row behind.
  p.cart = nlohmann::json{{"label", "\xff\xfe"}};
  auto r = sales::park_sale(conn, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Json>());
  EXPECT_TRUE(list().empty());
}

TEST_F(ParkedSales, RecentReceiptIsFoundBySaleUuidOrReceiptNumber) {
  // The second row exists but its payload does not parse. The lookup has to answer as it does for
  // an unknown key: success with nothing found.
  ASSERT_TRUE(conn.execute("INSERT INTO recent_receipts (sale_uuid, receipt_number, payload, fetched_at) VALUES\n"
                           "  ('sale-1', 'NRB-000001', '{\"header\":{\"uuid\":\"sale-1\"}}', 1),\n"
                           "  ('sale-2', 'NRB-000002', 'damaged {', 2)")
                  .has_value());
  // Nested pairs that start with a string become objects here, so this equals
  // {"header":{"uuid":"sale-1"}}, the payload of the first row.
  const nlohmann::json payload = {{"header", {{"uuid", "sale-1"}}}};
  struct Case {
    std::string_view key;
    std::optional<nlohmann::json> found;
  };
  const Case cases[] = {
      {"sale-1", payload}, {"NRB-000001", payload}, {"sale-2", std::nullopt}, {"no-such", std::nullopt}};
  for (const Case& c : cases) {
    auto r = sales::recent_receipt(conn, c.key);
    ASSERT_TRUE(r.has_value()) << c.key;
    EXPECT_EQ(*r, c.found) << c.key;
  }
}

class SaleSums : public testing_support::SalesStoreTest {
 protected:
  // A sale of the customer spending points, paid by the given payments.
  void insert_sale(std::string_view uuid, std::optional<std::string> customer, SaleStatus status,
                   std::int64_t created_at, std::int64_t points_spent,
                   std::vector<std::pair<pricing::PaymentMethod, std::int64_t>> payments = {}) {
    SaleRecord sale = sample_sale(uuid, "R-" + std::string(uuid));
    sale.header.customer_uuid = std::move(customer);
    sale.header.status = status;
    sale.header.created_at = created_at;
    sale.header.points_spent = points_spent;
    // Raised before use, so positions start at 1: the first payment of "s-1" gets the uuid
    // "s-1-pay-1".
    std::int64_t position = 0;
    for (auto [method, amount] : payments) {
      ++position;
      sale.payments.push_back(
          sample_payment(uuid, std::string(uuid) + "-pay-" + std::to_string(position), position, method, amount));
    }
    auto r = sales::insert_sale(conn, sale);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void mark_synced(std::string_view uuid) {
    ASSERT_TRUE(
        sales::mark_sale_synced(conn, uuid, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt).has_value());
  }

  // A failed sum becomes -1, which none of the expected totals equals, so it cannot pass as a real
  // sum of 0.
  std::int64_t value(std::expected<std::int64_t, db::DbError> sum) {
    EXPECT_TRUE(sum.has_value()) << sum.error().message();
    return sum.value_or(-1);
  }
};

TEST_F(SaleSums, UnsyncedPointsCountCompletedSalesUntilSynced) {
  insert_sale("s-1", "cust-a", SaleStatus::Completed, 10, 40);
  insert_sale("s-2", "cust-a", SaleStatus::Voided, 11, 60);
  insert_sale("s-3", "cust-b", SaleStatus::Completed, 12, 7);

  // Only s-1 counts: s-2 is voided and s-3 belongs to cust-b.
  EXPECT_EQ(value(sales::unsynced_points_spent(conn, "cust-a")), 40);
  EXPECT_EQ(value(sales::unsynced_points_spent(conn, "cust-c")), 0);
  mark_synced("s-1");
  EXPECT_EQ(value(sales::unsynced_points_spent(conn, "cust-a")), 0);
}

TEST_F(SaleSums, PointsSinceCountSalesStrictlyAfterTheTimeOfEveryCustomer) {
  insert_sale("s-1", "cust-a", SaleStatus::Completed, 100, 40);
  insert_sale("s-2", "cust-b", SaleStatus::Completed, 101, 5);
  insert_sale("s-3", std::nullopt, SaleStatus::Completed, 102, 3);
  insert_sale("s-4", "cust-a", SaleStatus::Voided, 103, 60);
  mark_synced("s-2");

  // s-1 lies exactly at 100 and is left out, giving 5 + 3 = 8. Synced s-2 and s-3 without a
  // customer both count, voided s-4 does not. From 99 on, s-1 joins in: 40 + 8 = 48.
  EXPECT_EQ(value(sales::points_spent_since(conn, 100)), 8);
  EXPECT_EQ(value(sales::points_spent_since(conn, 99)), 48);
  EXPECT_EQ(value(sales::points_spent_since(conn, 103)), 0);
}

TEST_F(SaleSums, CreditCountsCreditAndAccountPaymentsOfCompletedSales) {
  using M = pricing::PaymentMethod;
  insert_sale("s-1", "cust-a", SaleStatus::Completed, 100, 0, {{M::Card, 500}, {M::Account, 1200}});

  // No customer means the sum runs over all of them. The card payment of 500 is not credit, so
  // 1200 remains.
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, std::nullopt)), 1200);
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, "cust-a")), 1200);
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, "cust-b")), 0);

  insert_sale("s-2", "cust-b", SaleStatus::Completed, 101, 0, {{M::Credit, 300}});
  insert_sale("s-3", "cust-a", SaleStatus::Voided, 102, 0, {{M::Credit, 9000}});
  ASSERT_TRUE(conn.execute("UPDATE sale_payments SET status = 'pending' WHERE sale_uuid = 's-2'").has_value());
  // 1200 + 300 = 1500. A payment still counts while its own status is pending, whereas the 9000
  // drops out because its sale is voided.
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, std::nullopt)), 1500);
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, "cust-b")), 300);

  mark_synced("s-1");
  // Syncing s-1 takes its 1200 out of the unsynced sum, but not out of the sums by time below.
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, std::nullopt)), 300);
  EXPECT_EQ(value(sales::unsynced_credit_cents(conn, "cust-a")), 0);

  // Synced or not, by every customer, strictly after the time.
  EXPECT_EQ(value(sales::credit_cents_since(conn, 99)), 1500);
  // s-1 was created at exactly 100 and falls out, which leaves the 300 of s-2.
  EXPECT_EQ(value(sales::credit_cents_since(conn, 100)), 300);
  EXPECT_EQ(value(sales::credit_cents_since(conn, 101)), 0);
}

}  // namespace

}  // namespace parked_sales_test
