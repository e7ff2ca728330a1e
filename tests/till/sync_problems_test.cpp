/*
 * Fills a store with outbox rows and the records they point at, then checks the list that
 * sync_problems builds from them. Rows go in through queue, and sql changes columns that queue is
 * not used for here. The list comes back newest first and holds at most one hundred rows. The
 * tests cover which rows are listed, how a subject is worded, how digits in a message are masked
 * and which time is shown.
 */
#include "till/sync_problems.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/till/maintenance_fixture.hpp"

namespace {

using SyncProblems = testing_support::MaintenanceTest;

TEST_F(SyncProblems, ListsRefusedAndHeldRecordsWithReadableSubjects) {
  // The sale, the return and the deposit refund below all carry shift-1 as their shift.
  sql("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, was_blind) "
      "VALUES ('shift-1', 1, 'staff-1', 0, 0, 'drawer', 0)");
  sql("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, status, "
      "subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, reward_discount_cents, "
      "prices_include_tax, total_cents, paid_cents, change_cents, catalogue_seq_used, priced_offline, created_at) "
      "VALUES ('sale-1', 'NRB-000042', 42, 2, 'shift-1', 'staff-1', 'completed', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0)");
  sql("INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
      "staff_uuid, reason, refund_cents, refund_method, created_at) "
      "VALUES ('ret-1', 'sale-1', 'NRB-R000003', 3, 3, 'shift-1', 'staff-1', 'broken', 100, 'cash', 0)");
  // The second customer has no name, so its subject falls back to the phone number.
  sql("INSERT INTO customers (uuid, phone, name, points_balance, updated_seq) VALUES ('cust-named', '0700000001', 'Achieng', 0, 1), "
      "('cust-phone', '0700000002', NULL, 0, 1)");
  sql("INSERT INTO deposit_refunds (uuid, shift_uuid, item_uuid, item_name, quantity, unit_refund_cents, "
      "amount_cents, refund_method, staff_uuid, device_seq, created_at) "
      "VALUES ('dep-1', 'shift-1', 'item-1', 'Crate 500ml', 1, 500, 500, 'cash', 'staff-1', 4, 0)");

  // A subject of nullopt means the problem must be listed without one, not left out.
  struct Case {
    const char* uuid;
    const char* kind;
    const char* entity;
    std::optional<std::string> subject;
  };
  // The kind decides how the entity is looked up. sale-gone has no row, so it gets no subject,
  // while shift-x and ev-1 have none either and still read "Shift". A tab.opened row gets no
  // subject even though sale-1 exists as a sale.
  const Case cases[] = {
      {"m-01", "sale.recorded", "sale-1", "Sale NRB-000042"},
      {"m-02", "sale.voided", "sale-1", "Sale NRB-000042"},
      {"m-03", "sale.recorded", "sale-gone", std::nullopt},
      {"m-04", "return.recorded", "ret-1", "Return NRB-R000003"},
      {"m-05", "customer.created", "cust-named", "Customer Achieng"},
      {"m-06", "customer.updated", "cust-phone", "Customer 0700000002"},
      {"m-07", "deposit.refunded", "dep-1", "Deposit refund Crate 500ml"},
      {"m-08", "shift.opened", "shift-1", "Shift"},
      {"m-09", "shift.closed", "shift-x", "Shift"},
      {"m-10", "cash_event.recorded", "ev-1", "Shift"},
      {"m-11", "tab.opened", "sale-1", std::nullopt},
  };
  for (const auto& c : cases) queue(c.uuid, c.kind, c.entity, "rejected", "validation_failed", true);

  auto problems = screen_ops::sync_problems(*till);
  ASSERT_TRUE(problems.has_value()) << problems.error().message();
  ASSERT_EQ(problems->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // With 11 cases, i = 0 compares with cases[10], m-11, and i = 10 with cases[0], m-01.
    const Case& c = cases[std::size(cases) - 1 - i];  // newest device_seq first
    EXPECT_EQ((*problems)[i].mutation_uuid, c.uuid);
    EXPECT_EQ((*problems)[i].kind, c.kind);
    EXPECT_EQ((*problems)[i].subject, c.subject) << c.uuid;
  }
}

TEST_F(SyncProblems, LeavesOutSentAgainAndUnrefusedRowsAndKeepsTheNewestHundred) {
  queue("pending", "sale.recorded", "s", "pending");
  queue("applied", "sale.recorded", "s", "applied");
  queue("duplicate", "sale.recorded", "s", "duplicate");
  queue("superseded", "sale.recorded", "s", "rejected", "validation_failed");
  // The row stays rejected; superseded_by alone takes it off the list.
  sql("UPDATE outbox SET superseded_by = 'later' WHERE mutation_uuid = 'superseded'");
  // 101 listable rows, one more than the limit: held-0 is the oldest and drops out, so the list
  // runs from held-100 down to held-1.
  for (int i = 0; i < 101; ++i) queue("held-" + std::to_string(i), "tab.paid", "s", "held", "server_error");

  auto problems = screen_ops::sync_problems(*till);
  ASSERT_TRUE(problems.has_value());
  ASSERT_EQ(problems->size(), 100u);
  EXPECT_EQ(problems->front().mutation_uuid, "held-100");
  EXPECT_EQ(problems->back().mutation_uuid, "held-1");
  EXPECT_EQ(problems->front().status, "held");
  EXPECT_EQ(problems->front().error_code, "server_error");
}

TEST_F(SyncProblems, MasksLongDigitRunsAndTakesTheAnswerTime) {
  queue("m-1", "customer.created", "c", "rejected", "validation_failed", true, 1000);
  // The answer time 2500 must win over the creation time 1000.
  sql("UPDATE outbox SET last_error_message = 'phone 254712345678 is taken', applied_at = 2500 "
      "WHERE mutation_uuid = 'm-1'");
  queue("m-2", "sale.recorded", "s", "held", std::nullopt, false, 3000);

  auto problems = screen_ops::sync_problems(*till);
  ASSERT_TRUE(problems.has_value());
  ASSERT_EQ(problems->size(), 2u);
  EXPECT_EQ((*problems)[0].at, 3000);  // no answer: its creation time
  EXPECT_FALSE((*problems)[0].message.has_value());
  EXPECT_FALSE((*problems)[0].error_code.has_value());
  EXPECT_EQ((*problems)[1].at, 2500);
  // Of the 12 digits the first nine become stars and the last three stay readable.
  EXPECT_EQ((*problems)[1].message, "phone *********678 is taken");
}

}  // namespace
