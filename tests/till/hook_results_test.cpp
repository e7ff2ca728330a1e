// Applied sales, stock changes, returns, customers and shifts, as the back office answers them through the
// sync engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/till/sync_hooks_fixture.hpp"

namespace {

using testing_support::SyncHooksTest;

// "$" stands for the case's prefix, so that the cases' lines do not share uuids.
std::string with_prefix(std::string text, const std::string& prefix) {
  for (auto at = text.find('$'); at != std::string::npos; at = text.find('$', at + prefix.size()))
    text.replace(at, 1, prefix);
  return text;
}

TEST_F(SyncHooksTest, AnsweredSaleKeepsWhatTheAnswerLeavesOutAndGivesBackItsStock) {
  struct Case {
    const char* name;
    nlohmann::json result;
    bool has_customer;
    const char* stored;  // points_awarded|customer_uuid|server_receipt_code|server_receipt_url
  };
  const Case cases[] = {
      {"no result", nullptr, true, "5|customer-1|OLD|old-url"},
      {"full answer", {{"points_awarded", 12}, {"customer_uuid", "c-9"}, {"receipt_code", "RC-1"},
                       {"receipt_url", "https://r/1"}}, true, "12|customer-1|RC-1|https://r/1"},
      {"customer fills an empty one", {{"points_awarded", 12}, {"customer_uuid", "c-9"}}, false, "12|c-9|OLD|old-url"},
      {"wrong types", {{"points_awarded", "12"}, {"customer_uuid", 9}, {"receipt_code", 7}, {"receipt_url", nullptr}},
       true, "5|customer-1|OLD|old-url"},
      {"points beyond the range or fractional", {{"points_awarded", 18446744073709551615ULL}}, true,
       "5|customer-1|OLD|old-url"},
      {"fractional points", {{"points_awarded", 1.5}}, true, "5|customer-1|OLD|old-url"},
      {"result not an object", nlohmann::json::array({1}), true, "5|customer-1|OLD|old-url"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string sale = "sale-" + std::to_string(i);
    add_sale(sale, {sale + "-line"});
    sql("UPDATE sales SET points_awarded = 5, server_receipt_code = 'OLD', server_receipt_url = 'old-url'" +
        std::string(cases[i].has_customer ? "" : ", customer_uuid = NULL") + " WHERE uuid = '" + sale + "'");
    queue("sale.recorded", sale, {{"uuid", sale}}, applied(cases[i].result));
  }
  ASSERT_TRUE(push().has_value());

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string sale = "sale-" + std::to_string(i);
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(row("SELECT points_awarded, customer_uuid, server_receipt_code, server_receipt_url FROM sales "
                  "WHERE uuid = '" + sale + "'"),
              cases[i].stored);
    EXPECT_EQ(row("SELECT synced_at IS NOT NULL FROM sales WHERE uuid = '" + sale + "'"), "1");
    EXPECT_EQ(delta("item-" + sale + "-line"), "1.000");
    EXPECT_EQ(column("SELECT uuid AS v FROM sale_lines WHERE sale_uuid = '" + sale + "'"), sale + "-line");
  }
}

// Local lines a, r (added for a reward), b and c, where c is the deposit of a; a return of a and b.
TEST_F(SyncHooksTest, SaleLinesTakeTheBackOfficesUuidsByPosition) {
  struct Case {
    const char* result;
    const char* lines;    // all lines by position
    const char* returns;  // original lines of the return lines
    const char* deposit;  // the deposit line's deposit_for_line_uuid
  };
  const Case cases[] = {
      {R"({"line_uuids": ["$x", "$y"]})", "$x,$r,$y,$c", "$x,$y", "$x"},
      {R"({"line_uuids": ["$c", "$a", "$b"]})", "$a,$r,$b,$c", "$a,$b", "$a"},
      // A line takes the uuid the next one gives up.
      {R"({"line_uuids": ["$b", "$x"]})", "$b,$r,$x,$c", "$b,$x", "$b"},
      {R"({"line_uuids": ["$b", "$a", "$x", "$y"]})", "$b,$r,$a,$x", "$b,$a", "$b"},
      {R"({"line_uuids": "no", "lines": [{"uuid": "$x"}, {"uuid": "$o", "parent_line_uuid": "$x"}, 5,
          {"uuid": "$y", "parent_line_uuid": null}, {"uuid": 3}]})", "$x,$r,$y,$c", "$x,$y", "$x"},
      {R"({"line_uuids": ["$x", 4], "lines": [{"uuid": "$y"}]})", "$x,$r,$b,$c", "$x,$b", "$x"},
      // A uuid a staying line holds, or one answered twice, is not given to another line.
      {R"({"line_uuids": ["$c", "$x"]})", "$a,$r,$x,$c", "$a,$x", "$a"},
      {R"({"line_uuids": ["$x", "$x"]})", "$x,$r,$b,$c", "$x,$b", "$x"},
      {R"({"receipt_code": "R-1"})", "$a,$r,$b,$c", "$a,$b", "$a"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string p = "s" + std::to_string(i) + "-";
    const std::string sale = p + "sale";
    add_sale(sale, {p + "a", p + "r", p + "b", p + "c"});
    sql(with_prefix("UPDATE sale_lines SET added_by_reward = 1 WHERE uuid = '$r';"
                    "UPDATE sale_lines SET deposit_for_line_uuid = '$a' WHERE uuid = '$c';"
                    "INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, "
                    "shift_uuid, staff_uuid, reason, refund_cents, refund_method, created_at) VALUES ('$ret', '$sale', "
                    "'$ret', 1, 1, 'shift', 'staff-1', 'faulty', 100, 'cash', 1);"
                    "INSERT INTO sale_return_lines (uuid, return_uuid, original_line_uuid, quantity, refund_cents, "
                    "discount_cents, stock_quantity, restock) VALUES "
                    "('$rl1', '$ret', '$a', '1.000', 50, 0, '1.000', 0), "
                    "('$rl2', '$ret', '$b', '1.000', 50, 0, '1.000', 0)",
                    p));
    queue("sale.recorded", sale, nlohmann::json::object(),
          applied(nlohmann::json::parse(with_prefix(cases[i].result, p))));
  }
  ASSERT_TRUE(push().has_value());

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string p = "s" + std::to_string(i) + "-";
    SCOPED_TRACE(cases[i].result);
    EXPECT_EQ(column(with_prefix("SELECT uuid AS v FROM sale_lines WHERE sale_uuid = '$sale' ORDER BY position", p)),
              with_prefix(cases[i].lines, p));
    EXPECT_EQ(column(with_prefix("SELECT original_line_uuid AS v FROM sale_return_lines WHERE return_uuid = '$ret' "
                                 "ORDER BY uuid",
                                 p)),
              with_prefix(cases[i].returns, p));
    EXPECT_EQ(row(with_prefix("SELECT deposit_for_line_uuid FROM sale_lines WHERE sale_uuid = '$sale' AND position = 3",
                              p)),
              with_prefix(cases[i].deposit, p));
  }
}

TEST_F(SyncHooksTest, StockChangesGiveBackOnlyAdjustmentsAndAreStamped) {
  sql("INSERT INTO stock_changes (uuid, kind, item_uuid, variant_uuid, quantity, staff_uuid, device_seq, created_at) "
      "VALUES ('adj-1', 'adjusted', 'item-s', NULL, '2.500', 'staff-1', 1, 1), "
      "('adj-2', 'adjusted', 'item-v', 'var-1', '-1.250', 'staff-1', 2, 1), "
      "('count-1', 'counted', 'item-c', NULL, '7.000', 'staff-1', 3, 1)");
  queue("stock.adjusted", "adj-1", {{"catalogue_item_uuid", "item-s"}});
  queue("stock.adjusted", "adj-2", {{"catalogue_item_uuid", "item-v"}, {"catalogue_variant_uuid", "var-1"}});
  queue("stock.counted", "count-1", {{"catalogue_item_uuid", "item-c"}});
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(delta("item-s"), "-2.500");
  EXPECT_EQ(delta("item-v", "var-1"), "1.250");
  EXPECT_EQ(delta("item-c"), "none");
  EXPECT_EQ(column("SELECT uuid || ':' || (synced_at IS NOT NULL) AS v FROM stock_changes ORDER BY uuid"),
            "adj-1:1,adj-2:1,count-1:1");
}

TEST_F(SyncHooksTest, AnsweredReturnStoresTheAnswerTakesRestockedStockOffAndSettlesItsExchangeSale) {
  add_sale("sale-orig", {"l1", "l2", "l3"});
  add_sale("sale-ex", {"x1"});
  sql("UPDATE sale_lines SET tracks_stock = 0 WHERE uuid = 'l2';"
      "UPDATE sale_lines SET item_uuid = NULL WHERE uuid = 'l3';"
      "INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
      "staff_uuid, reason, refund_cents, refund_method, created_at, exchange_sale_uuid) VALUES "
      "('ret-1', 'sale-orig', 'RT-1', 1, 1, 'shift', 'staff-1', 'faulty', 100, 'cash', 1, 'sale-ex'), "
      "('ret-2', 'sale-orig', 'RT-2', 2, 2, 'shift', 'staff-1', 'faulty', 100, 'cash', 1, NULL);"
      "INSERT INTO sale_return_lines (uuid, return_uuid, original_line_uuid, quantity, refund_cents, discount_cents, "
      "stock_quantity, restock) VALUES ('rl1', 'ret-1', 'l1', '2', 50, 0, '2.000', 1), "
      "('rl2', 'ret-1', 'l2', '1', 50, 0, '1.000', 1), ('rl3', 'ret-1', 'l3', '1', 50, 0, '1.000', 1), "
      "('rl4', 'ret-1', 'l1', '1', 50, 0, '1.000', 0), ('rl5', 'ret-2', 'l1', '1', 50, 0, '0.500', 1)");
  queue("return.recorded", "ret-1", nlohmann::json::object(), applied({{"refund", "ok"}}));
  queue("return.recorded", "ret-2");
  const auto missing = queue("return.recorded", "ret-not-here");
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(row("SELECT server_result, synced_at IS NOT NULL FROM sale_returns WHERE uuid = 'ret-1'"),
            R"({"refund":"ok"}|1)");
  EXPECT_EQ(row("SELECT server_result, synced_at IS NOT NULL FROM sale_returns WHERE uuid = 'ret-2'"), "NULL|1");
  EXPECT_EQ(delta("item-l1"), "-2.500");
  EXPECT_EQ(delta("item-l2"), "none");
  EXPECT_EQ(row("SELECT synced_at IS NOT NULL, points_awarded FROM sales WHERE uuid = 'sale-ex'"), "1|NULL");
  EXPECT_EQ(delta("item-x1"), "1.000");
  EXPECT_EQ(row("SELECT synced_at FROM sales WHERE uuid = 'sale-orig'"), "NULL");
  EXPECT_EQ(outbox(missing, "status"), "applied");
}

TEST_F(SyncHooksTest, CustomerMergedByTheBackOfficeTakesItsSalesAlong) {
  sql("INSERT INTO customers (uuid, phone, points_balance, created_locally, updated_seq) VALUES "
      "('cust-local', '0700000001', 0, 1, 0), ('cust-same', '0700000002', 0, 1, 0), "
      "('cust-bare', '0700000003', 0, 1, 0)");
  add_sale("sale-c", {"c1"});
  sql("UPDATE sales SET customer_uuid = 'cust-local' WHERE uuid = 'sale-c'");
  queue("customer.created", "cust-local", nlohmann::json::object(), applied({{"customer_uuid", "cust-server"}}));
  queue("customer.created", "cust-same", nlohmann::json::object(), applied({{"customer_uuid", "cust-same"}}));
  queue("customer.created", "cust-bare");
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(column("SELECT uuid || ':' || coalesce(merged_into_uuid, '-') || ':' || is_active || ':' || "
                   "(synced_at IS NOT NULL) AS v FROM customers ORDER BY uuid"),
            "cust-bare:-:1:1,cust-local:cust-server:0:1,cust-same:-:1:1");
  EXPECT_EQ(row("SELECT customer_uuid FROM sales WHERE uuid = 'sale-c'"), "cust-server");
}

TEST_F(SyncHooksTest, ShiftsVoidsAndPaidBillsSettleTheirOwnRows) {
  add_sale("sale-v", {"v1"});
  add_sale("sale-t", {"t1"});
  queue("shift.opened", std::string(testing_support::SHIFT_UUID));
  queue("sale.voided", "void-1", nlohmann::json::object(), std::nullopt, "sale-v");
  queue("sale.voided", "void-2");
  queue("tab.paid", "pay-1", nlohmann::json::object(), applied({{"receipt_code", "RC-9"}}));
  queue("tab.paid", "pay-2", {{"sale_uuid", "sale-t"}}, applied({{"receipt_code", "RC-T"}}));
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(row("SELECT synced_at IS NOT NULL FROM shifts"), "1");
  EXPECT_EQ(delta("item-v1"), "-1.000");
  EXPECT_EQ(row("SELECT server_receipt_code, synced_at IS NOT NULL FROM sales WHERE uuid = 'sale-t'"), "RC-T|1");
  EXPECT_EQ(delta("item-t1"), "1.000");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE status = 'applied'"), "5");
}

TEST_F(SyncHooksTest, AFailingStepLeavesItsAnswerUnrecordedAndEventsCollectedBeforeAreStillEmitted) {
  add_bill("bill-1");
  add_sale("sale-r", {"r1"});
  sql("INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
      "staff_uuid, reason, refund_cents, refund_method, created_at) VALUES "
      "('ret-bad', 'sale-r', 'RT-1', 1, 1, 'shift', 'staff-1', 'faulty', 100, 'cash', 1);"
      "INSERT INTO sale_return_lines (uuid, return_uuid, original_line_uuid, quantity, refund_cents, discount_cents, "
      "stock_quantity, restock) VALUES ('rl1', 'ret-bad', 'r1', '1', 50, 0, 'lots', 1)");
  const auto lines = queue("tab.lines_added", "add-1", {{"sale_uuid", "bill-1"}},
                           applied({{"tab_version", 2}}, {"table_shared"}));
  const auto bad = queue("return.recorded", "ret-bad");

  auto pushed = push();
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(emitted, (std::vector<nlohmann::json>{{{"event", "bill_notice"},
                                                   {"sale_uuid", "bill-1"},
                                                   {"place", "Table Patio 4"},
                                                   {"warning", "table_shared"}}}));
  EXPECT_EQ(outbox(lines, "status"), "applied");
  EXPECT_EQ(outbox(bad, "status || '|' || (applied_at IS NULL)"), "pending|1");
  EXPECT_EQ(row("SELECT synced_at FROM sale_returns WHERE uuid = 'ret-bad'"), "NULL");
}

}  // namespace
