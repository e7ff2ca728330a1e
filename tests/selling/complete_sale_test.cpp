/*
 * Sells carts on a till with a real database and compares the rows, counters, approvals and events
 * left behind. A sale prices the cart again at the current catalogue, then writes receipt number,
 * rows, stock, print job and outbox mutation as one unit, so a refusal leaves them all unchanged.
 * Exchanges and bills go through price_and_record inside their caller's write transaction; they
 * bring their own receipt number and get the payload back in place of a queued mutation. Expected
 * rows are compared as one text, with columns joined by a bar.
 */
#include "selling/complete_sale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "db/local_settings.hpp"
#include "db/staff.hpp"
#include "tests/selling/sale_fixture.hpp"
#include "tests/selling/sale_till.hpp"

namespace complete_sale_test {
namespace {

using pricing::PaymentMethod;
using testing_support::SaleTill;
using testing_support::tender;

// handed_over is what the customer gave, which may be more than the amount paid: cash(850, 1000)
// leads to 150 in change. When it is left out, the tender carries no such figure.
pricing::Tender cash(std::int64_t amount_cents, std::optional<std::int64_t> handed_over = std::nullopt) {
  auto t = tender(PaymentMethod::Cash, amount_cents);
  t.tendered_cents = handed_over;
  return t;
}

// The payload is filled in to show that it stays out of the text. Optional fields without a value
// are written as null and not dropped, and the receipt preview is written as a string even though
// it holds JSON.
TEST(CompletedSaleAnswer, WritesItsFieldsInOrderWithoutThePayload) {
  selling::CompletedSale sale;
  sale.sale_uuid = "sale-1";
  sale.receipt_number = "NRB1-000042";
  sale.total_cents = 850;
  sale.paid_cents = 850;
  sale.change_cents = 150;
  sale.payment_method = PaymentMethod::MpesaStk;
  sale.receipt_preview = "[]";
  sale.payload = nlohmann::json{{"uuid", "sale-1"}};
  EXPECT_EQ(sale.to_json(),
            R"({"sale_uuid":"sale-1","receipt_number":"NRB1-000042","total_cents":850,"paid_cents":850,)"
            R"("change_cents":150,"payment_method":"mpesa_stk","points_estimate":null,"print_job_uuid":null,)"
            R"("drawer_opened":false,"receipt_preview":"[]","sold_offline":false,"receipt_sms_to":null})");
}

// The SaleTill base is built with the fixture object, so each test starts on a till of its own.
// The helpers pass that till's session; a test that needs another session calls the selling
// functions directly.
class CompleteSale : public ::testing::Test, public SaleTill {
 protected:
  // Two soaps (stock tracked) and a bread: 850 cents.
  Cart basket() {
    // Quantities are in thousandths, so 2000 is two soaps. At 300 cents each they make 600, and
    // the bread adds 250.
    Cart cart;
    cart.lines = {line("0192f0a0-0000-7000-8000-0000000000c1", "item-soap", 2000),
                  line("0192f0a0-0000-7000-8000-0000000000c2", "item-bread")};
    return cart;
  }

  std::expected<selling::CompletedSale, errors::PosError> sell(const Cart& cart,
                                                               const std::vector<pricing::Tender>& tenders,
                                                               const std::vector<auth::Approval>& approvals = {}) {
    return selling::complete_sale(*till, session, cart, tenders, approvals);
  }

  // Every counter and table a sale moves, as one text.
  std::string counters() {
    // Read before and after a refused sale, and the two texts have to be equal. Scale readings are
    // counted only while unused, so claiming one lowers the count, and stock shows through its
    // local deltas. If a sale comes to write another table, it has to be added here, or rows left
    // behind in it go unseen.
    return row("SELECT (SELECT next_value FROM receipt_counter), (SELECT next_value FROM device_sequence), "
               "(SELECT count(*) FROM sales), (SELECT count(*) FROM sale_lines), "
               "(SELECT count(*) FROM sale_payments), (SELECT count(*) FROM outbox), "
               "(SELECT count(*) FROM print_jobs), (SELECT count(*) FROM sale_receipts), "
               "(SELECT count(*) FROM audit_log), "
               "(SELECT count(*) FROM scale_readings WHERE used_by_sale_uuid IS NULL), "
               "(SELECT count(*) FROM used_approvals), "
               "(SELECT group_concat(item_uuid || '=' || local_delta) FROM stock_levels), "
               "(SELECT value FROM local_settings WHERE key = 'sale.open')");
  }

  // Waits up to 2000 ms for the wake signal and takes a return within 1000 ms as proof that it
  // came. The sale has finished by then, so this relies on print_wake keeping a signal sent before
  // the wait began. Without one the call blocks for the full two seconds.
  bool print_worker_woken() {
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    till->print_wake.wait_timeout(std::chrono::milliseconds(2000), stop);
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000);
  }
};

TEST_F(CompleteSale, RecordsTheSaleItsRowsMutationStockAndReceipt) {
  // A saved open sale is put in place first, so that its removal by the completed sale can be seen
  // further down.
  set_setting("sale.open", R"({"staff_uuid":"staff-1","saved_at":1,"sale":{}})");
  auto done = sell(basket(), {cash(850, 1000)});
  ASSERT_TRUE(done.has_value()) << done.error().message();

  EXPECT_EQ(done->receipt_number, "NRB-000042");
  EXPECT_EQ(done->total_cents, 850);
  EXPECT_EQ(done->paid_cents, 850);
  EXPECT_EQ(done->change_cents, 150);
  EXPECT_EQ(done->payment_method, PaymentMethod::Cash);
  // Nothing here has called set_online, and the fixture's till starts offline.
  EXPECT_TRUE(done->sold_offline);
  EXPECT_TRUE(done->print_job_uuid.has_value());
  EXPECT_TRUE(done->drawer_opened);
  // The payload went into the outbox, so it is not handed back as it is for exchanges and bills.
  EXPECT_FALSE(done->payload.has_value());
  EXPECT_TRUE(print_worker_woken());

  const std::string& uuid = done->sale_uuid;
  // Comparisons inside the SQL come back as 1 when true, which lets values that differ on each
  // run, such as times and UUIDs, be checked without knowing them.
  EXPECT_EQ(row("SELECT receipt_number, receipt_counter, shift_uuid, sold_by_staff_uuid, customer_uuid, status, "
                "payment_method, total_cents, paid_cents, change_cents, priced_offline, approved_by_staff_uuid, "
                "created_at = completed_at FROM sales WHERE uuid = '" + uuid + "'"),
            "NRB-000042|42|shift-1|staff-1|NULL|completed|cash|850|850|150|1|NULL|1");
  // The inner query sorts by position so that the lines are joined in cart order. They keep the
  // UUIDs they were sent with.
  EXPECT_EQ(row("SELECT group_concat(position || ':' || uuid || ':' || quantity || ':' || net_cents, ' ') FROM "
                "(SELECT * FROM sale_lines WHERE sale_uuid = '" + uuid + "' ORDER BY position)"),
            "0:0192f0a0-0000-7000-8000-0000000000c1:2.000:600 1:0192f0a0-0000-7000-8000-0000000000c2:1.000:250");
  // The amount is what the payment covers, 850, and not the 1000 handed over; the difference is
  // kept as change.
  EXPECT_EQ(row("SELECT position, method, amount_cents, tendered_cents, change_cents, status, taken_by_staff_uuid "
                "FROM sale_payments WHERE sale_uuid = '" + uuid + "'"),
            "0|cash|850|1000|150|confirmed|staff-1");

  // The mutation waits on the shift, and the sale keeps the outbox's sequence number.
  EXPECT_EQ(row("SELECT o.kind, o.entity_uuid = s.uuid, o.depends_on_entity_uuid, o.device_seq = s.device_seq, "
                "s.device_seq > 0, json_extract(o.payload, '$.receipt_number') FROM outbox o JOIN sales s "
                "ON s.uuid = o.entity_uuid"),
            "sale.recorded|1|shift-1|1|1|NRB-000042");
  EXPECT_EQ(setting("sale.open"), std::nullopt);
  EXPECT_EQ(row("SELECT local_delta FROM stock_levels WHERE item_uuid = 'item-soap'"), "-2.000");
  // Bread does not track stock, so the sale writes no stock row for it.
  EXPECT_EQ(row("SELECT count(*) FROM stock_levels WHERE item_uuid = 'item-bread'"), "0");
  EXPECT_EQ(row("SELECT next_value FROM receipt_counter"), "43");
  EXPECT_EQ(row("SELECT kind, source_uuid = '" + uuid + "', status, uuid = '" + done->print_job_uuid.value_or("") +
                "' FROM print_jobs"),
            "receipt|1|queued|1");
}

// Hyphens at the end of the prefix are reduced to one, and one is added where there is none, so
// NRB1-, NRB1 and NRB1-- all give the same form. The counter is padded to six digits but not cut:
// 1234567 keeps its seven. An empty prefix leaves just the hyphen.
TEST_F(CompleteSale, NumbersTheReceiptFromThePrefixAndTheCounter) {
  struct Case {
    const char* prefix;
    std::int64_t counter;
    const char* number;
  };
  const std::vector<Case> cases = {
      {"NRB1-", 42, "NRB1-000042"}, {"NRB1", 43, "NRB1-000043"}, {"NRB1--", 7, "NRB1-000007"},
      {"", 8, "-000008"},           {"NRB1", 1234567, "NRB1-1234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    exec("UPDATE device_state SET receipt_prefix = '" + std::string(c.prefix) + "'");
    // The counter is set by hand in each round, because the sale of the round before has moved it
    // on.
    exec("UPDATE receipt_counter SET next_value = " + std::to_string(c.counter));
    auto done = sell(basket(), {cash(850)});
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(done->receipt_number, c.number);
    EXPECT_EQ(row("SELECT receipt_counter FROM sales WHERE uuid = '" + done->sale_uuid + "'"),
              std::to_string(c.counter));
  }
}

// One cash tender is enough to open the drawer, even 50 cents next to 800 by card, provided the
// printer has a drawer pin. The pulse travels inside the print job, so without a printer there is
// neither a job nor a kick.
TEST_F(CompleteSale, KicksTheDrawerOnlyForCashOnAPrinterWithADrawer) {
  struct Case {
    const char* name;
    std::vector<pricing::Tender> tenders;
    // No value means a printer with no drawer attached.
    std::optional<std::int64_t> drawer_pin;
    bool printer = true;
    bool drawer_opened;
  };
  const std::vector<Case> cases = {
      {"cash, drawer on pin 2", {cash(850)}, 2, true, true},
      {"card and cash, drawer on pin 5", {tender(PaymentMethod::Card, 800), cash(50)}, 5, true, true},
      {"card, drawer on pin 2", {tender(PaymentMethod::Card, 850)}, 2, true, false},
      {"cash, printer without a drawer", {cash(850)}, std::nullopt, true, false},
      {"cash, no printer", {cash(850)}, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the jobs of earlier rounds, so that the drawer pulses counted below belong to this
    // sale alone.
    exec("DELETE FROM print_jobs");
    add_printer(c.drawer_pin);
    if (!c.printer) exec("DELETE FROM printers");
    auto done = sell(basket(), c.tenders);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(done->drawer_opened, c.drawer_opened);
    EXPECT_EQ(done->print_job_uuid.has_value(), c.printer);
    // ESC p pulses the drawer.
    EXPECT_EQ(row("SELECT count(*) FROM print_jobs WHERE instr(payload, X'1B70') > 0"), c.drawer_opened ? "1" : "0");
  }
}

// The approval is marked used in the database while the till still holds it as open. It therefore
// passes the first look and fails late, which makes this a check of the rollback and not of an
// early refusal.
TEST_F(CompleteSale, AFailureLeavesEveryCounterAsItWas) {
  set_setting("sale.open", R"({"staff_uuid":"staff-1","saved_at":1,"sale":{}})");
  const auto approval = open_approval("approval-used", Permission::StaffActivityView);
  {
    // The extra connection lives only in this block, so it is gone before the sale starts its own
    // write.
    auto conn = connection();
    ASSERT_TRUE(repo::people::mark_approval_used(conn, "approval-used", kManager, "tenant.staff.activity.view",
                                                 "earlier-sale", 1)
                    .has_value());
  }
  // Taken after the approval was marked used, so that row is part of the state the failed sale has
  // to return to.
  const std::string before = counters();
  // Used before: refused when it is recorded, after the counter, mutation, rows and stock were written.
  auto done = sell(basket(), {cash(850)}, {approval});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code(), "approval_invalid");
  EXPECT_EQ(counters(), before);
  EXPECT_TRUE(approval_open("approval-used")) << "a failed sale consumes no approval";
}

// With its closing time set, the till's shift no longer counts as open. The refused sale must not
// use up a receipt number either, or the numbers would have a gap.
TEST_F(CompleteSale, RefusesWithoutAnOpenShiftAndWritesNothing) {
  exec("UPDATE shifts SET closed_at = 2");
  const std::string before = counters();
  auto done = sell(basket(), {cash(850)});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code(), "no_open_shift");
  EXPECT_EQ(counters(), before);
}

// This basket sells without approvals, yet each one presented is recorded against the sale and
// cannot be used again. The used_for comparison gives 1,1 when both rows name this sale.
TEST_F(CompleteSale, RecordsEveryApprovalAsUsedAndConsumesThemAll) {
  const auto first = open_approval("approval-1", Permission::StaffActivityView);
  const auto second = open_approval("approval-2", Permission::PosWeightsTypeIn);
  auto done = sell(basket(), {cash(850)}, {first, second});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM sales"), "manager-1");
  EXPECT_EQ(row("SELECT count(*), group_concat(used_for = '" + done->sale_uuid + "') FROM used_approvals"), "2|1,1");
  EXPECT_FALSE(approval_open("approval-1"));
  EXPECT_FALSE(approval_open("approval-2"));
}

// A till can price the same cart again and again with the same approvals, and they are still there
// when the sale completes.
TEST_F(CompleteSale, PricingTheCartWritesNothingAndKeepsTheApprovals) {
  const auto approval = open_approval("approval-1", Permission::StaffActivityView);
  const std::string before = counters();
  auto quote = selling::price_cart(*till, session, basket(), {approval});
  ASSERT_TRUE(quote.has_value()) << quote.error().message();
  EXPECT_EQ(quote->priced.total_cents, 850);
  EXPECT_EQ(counters(), before);
  EXPECT_TRUE(approval_open("approval-1"));
}

TEST_F(CompleteSale, IsPricedAtTheCatalogueAsItStandsWhenCompletedNotWhenLastPriced) {
  // Each round prices the cart, then the bread's price changes, then the sale completes at the new price.
  const std::int64_t bread_prices[] = {270, 310, 250};
  for (std::int64_t bread : bread_prices) {
    SCOPED_TRACE(bread);
    auto quote = selling::price_cart(*till, session, basket(), {});
    ASSERT_TRUE(quote.has_value()) << quote.error().message();
    exec("UPDATE catalogue_items SET price_cents = " + std::to_string(bread) + " WHERE uuid = 'item-bread'");
    // The tender matches the new total. In the first round that is 600 + 270 = 870, while the
    // quote taken just before was still 850, so a sale that reused the quote would come out with
    // the wrong total.
    auto done = sell(basket(), {cash(600 + bread)});
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(done->total_cents, 600 + bread);
    EXPECT_EQ(row("SELECT unit_price_cents FROM sale_lines WHERE sale_uuid = '" + done->sale_uuid +
                  "' AND item_uuid = 'item-bread'"),
              std::to_string(bread));
  }
}

TEST_F(CompleteSale, ChecksTheSessionTheTillKeepsNotThePermissionsPresented) {
  // The copy keeps its real session UUID and gains a permission the till did not grant.
  // Permissions are taken from the session the till holds, so one added by the caller has no
  // effect.
  auth::Session forged = session;
  forged.permissions.insert("tenant.staff.activity.view");
  Cart cart = basket();
  // The price set by hand brings the total to 600 + 1 = 601, which is the amount tendered below,
  // so a wrong payment cannot be the reason for the refusal.
  cart.lines[1].unit_price_override_cents = 1;
  auto quote = selling::price_cart(*till, forged, cart, {});
  ASSERT_FALSE(quote.has_value());
  auto done = selling::complete_sale(*till, forged, cart, {cash(601)}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(row("SELECT count(*) FROM sales"), "0");
}

// The link needs the tenant setting, a till that is online and a named customer. The three sales
// share the setting and vary the other two. The phone number comes back masked except for its last
// three digits.
TEST_F(CompleteSale, SendsAReceiptLinkOnlyOnlineToANamedCustomer) {
  tenant_settings({{"receipt", {{"sms_link", true}}}});
  exec("INSERT INTO customers (uuid, phone, name, points_balance, credit_enabled, is_placeholder_phone, is_walk_in, "
       "is_active, created_locally, updated_seq) VALUES ('c-1', '+254700123456', 'Amina', 0, 0, 0, 0, 1, 0, 1), "
       "('walk-in', '0000', NULL, 0, 0, 1, 1, 1, 0, 1)");
  set_online(true);
  Cart cart = basket();
  cart.customer_uuid = "c-1";
  auto done = sell(cart, {cash(850)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_FALSE(done->sold_offline);
  EXPECT_EQ(done->receipt_sms_to, "*********456");
  EXPECT_EQ(row("SELECT customer_uuid FROM sales WHERE uuid = '" + done->sale_uuid + "'"), "c-1");

  // The walk-in customer is stored as no customer at all: the sale row holds NULL, and there is
  // nobody to send a link to.
  cart.customer_uuid = "walk-in";
  done = sell(cart, {cash(850)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->receipt_sms_to, std::nullopt);
  EXPECT_EQ(row("SELECT customer_uuid FROM sales WHERE uuid = '" + done->sale_uuid + "'"), "NULL");

  // The customer is the one from the first sale again, so being offline is the only difference.
  set_online(false);
  cart.customer_uuid = "c-1";
  done = sell(cart, {cash(850)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_TRUE(done->sold_offline);
  EXPECT_EQ(done->receipt_sms_to, std::nullopt);
}

// Two soaps against a stock of 1.000 are refused. Against 2.000 they sell, since going down to
// exactly zero is allowed. The final delta of -2.000 covers one sale, so the refused try moved
// nothing.
TEST_F(CompleteSale, RefusesStockItDoesNotHaveWhenNegativeStockIsRefused) {
  tenant_settings({{"negative_stock_policy", "refuse"}});
  exec("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
       "VALUES ('item-soap', '', '1.000', 1, '0.000')");
  auto done = sell(basket(), {cash(850)});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code(), "insufficient_stock");
  exec("UPDATE stock_levels SET quantity = '2.000'");
  done = sell(basket(), {cash(850)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(row("SELECT local_delta FROM stock_levels"), "-2.000");
}

// Beef costs 80000 a kilogram, so 0.500 and 0.250 come to 40000 + 20000 = 60000. The first line
// points at a scale reading. The second has only a typed weight, which the tenant setting forbids
// unless an approval for it comes with the sale.
TEST_F(CompleteSale, ClaimsScaleReadingsAndAuditsTypedWeightsAManagerAllowed) {
  exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, price_unit, tracks_stock, "
       "is_active, is_custom, sort_order, age_restricted, is_deposit, deposit_quantity, package_items, updated_seq, "
       "counts_as_visit, search_text) VALUES ('beef', 'Beef', 'product', 80000, 'per_unit', 'kg', 0, 1, 0, 0, 0, 0, 1, "
       "'[]', 1, 0, '')");
  tenant_settings({{"pos_forbid_typed_weights", true}});
  exec("INSERT INTO scales (id, name, protocol, port, baud_rate, data_bits, parity, stop_bits, capacity_grams, "
       "division_grams, minimum_grams, make, model, serial_number, is_active, created_at, updated_at) VALUES ('s1', "
       "'Counter', 'mettler_8217', '/dev/ttyUSB0', 9600, 7, 'even', 1, 15000, 5, 40, 'Acme', 'PW-15', 'SN-1', 1, 1, "
       "1)");
  // The reading agrees with the line that claims it in item and quantity, and was taken a minute
  // ago by the staff member who is selling.
  exec("INSERT INTO scale_readings (uuid, scale_id, scale_serial_number, item_uuid, grams, quantity, staff_uuid, "
       "read_at) VALUES ('reading-1', 's1', 'SN-1', 'beef', 500, '0.500', 'staff-1', " +
       std::to_string(time_util::now_ms() - 60'000) + ")");
  Cart cart;
  cart.lines = {line("0192f0a0-0000-7000-8000-0000000000e1", "beef", 500),
                line("0192f0a0-0000-7000-8000-0000000000e2", "beef", 250)};
  cart.lines[0].scale_reading_uuid = "reading-1";
  const auto typed_ok = open_approval("approval-typed", Permission::PosWeightsTypeIn);
  auto done = sell(cart, {tender(PaymentMethod::Card, 60000)}, {typed_ok});
  ASSERT_TRUE(done.has_value()) << done.error().message();

  EXPECT_EQ(row("SELECT used_by_sale_uuid = '" + done->sale_uuid + "', used_by_line_uuid FROM scale_readings"),
            "1|0192f0a0-0000-7000-8000-0000000000e1");
  // Only the typed line carries an approver. The weighed line needs none and names its reading
  // instead.
  EXPECT_EQ(row("SELECT group_concat(weight_source || ':' || coalesce(scale_reading_uuid, '-') || ':' || "
                "coalesce(weight_approved_by_staff_uuid, '-'), ' ') FROM (SELECT * FROM sale_lines ORDER BY position)"),
            "scale:reading-1:- typed_approved:-:manager-1");
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, json_extract(detail, '$.quantity'), "
                "json_extract(detail, '$.approved_through') FROM audit_log "
                "WHERE action = 'scale.typed_weight_allowed'"),
            "staff-1|manager-1|0192f0a0-0000-7000-8000-0000000000e2|0.250|manager_approval");
  // The audit entry is also queued in the outbox as a mutation of its own, beside the one for the
  // sale.
  EXPECT_EQ(row("SELECT count(*), json_extract(payload, '$.action') FROM outbox WHERE kind = 'device.audit' AND "
                "json_extract(payload, '$.action') = 'scale.typed_weight_allowed'"),
            "1|scale.typed_weight_allowed");

  // The reading is spent: a second sale with it is refused whole.
  const std::string before = counters();
  // Dropping the typed line removes the need for an approval, and the tender equals the 40000 that
  // remain, so the spent reading is the only ground left for refusal.
  cart.lines.pop_back();
  auto again = sell(cart, {tender(PaymentMethod::Card, 40000)});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "scale_reading_invalid");
  EXPECT_EQ(counters(), before);
}

TEST_F(CompleteSale, TwoBottleLinesSentWithOneUuidEachKeepTheirOwnDepositLine) {
  exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, "
       "is_custom, sort_order, age_restricted, is_deposit, deposit_item_uuid, deposit_quantity, package_items, "
       "updated_seq, counts_as_visit, search_text) VALUES "
       "('crate-deposit', 'Bottle deposit', 'product', 50, 'fixed', 1, 1, 0, 0, 0, 1, NULL, 1, '[]', 1, 0, ''), "
       "('soda', 'Soda', 'product', 100, 'fixed', 1, 1, 0, 0, 0, 0, 'crate-deposit', 1, '[]', 1, 0, '')");
  // Both lines arrive with this UUID but have to be stored under different ones. A deposit line
  // points at its bottle by UUID, and with a shared one it could not tell which bottle line it
  // belongs to.
  const std::string bottle = "0192f0a0-0000-7000-8000-0000000000f1";
  Cart cart;
  cart.lines = {line(bottle, "soda"), line(bottle, "soda", 2000)};
  // Three bottles at 100 and three deposits at 50 make 450.
  auto done = sell(cart, {cash(450)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // Each deposit line sits directly after its bottle, so the join on the position before it gives
  // the pair. The result reads as two deposit lines, two different parents, and both parents being
  // the line just before.
  EXPECT_EQ(row("SELECT count(*), count(DISTINCT d.deposit_for_line_uuid), sum(d.deposit_for_line_uuid = b.uuid) "
                "FROM sale_lines d JOIN sale_lines b ON b.position = d.position - 1 "
                "WHERE d.deposit_for_line_uuid IS NOT NULL"),
            "2|2|2");
  // Stock moves by stock quantity, deposit lines too.
  EXPECT_EQ(row("SELECT group_concat(item_uuid || '=' || local_delta, ' ') FROM "
                "(SELECT * FROM stock_levels ORDER BY item_uuid)"),
            "crate-deposit=-3.000 soda=-3.000");
}

// Each case starts from a sale that would go through, one bread at 250 paid with 250 in cash, and
// breaks it in one way or two. Where two things are wrong, the code returned shows which check
// comes first.
TEST(CompleteSaleRefusals, RefuseBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    // Changes the fresh till, or the arguments of the sale, just before the sale is tried.
    std::function<void(SaleTill&, auth::Session&, std::vector<auth::Approval>&, Cart&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a migration waits for the shift to close",
       [](SaleTill& t, auth::Session&, std::vector<auth::Approval>&, Cart&) {
         // This flag is kept in memory on the open device, unlike the download and wipe marks in
         // the next two cases, which are columns of the device row.
         t.till->opened().value()->migration_pending.store(true);
       },
       "migration_pending"},
      {"the first download has not finished",
       [](SaleTill& t, auth::Session&, std::vector<auth::Approval>&, Cart&) {
         t.exec("UPDATE device_state SET bootstrap_completed_at = NULL");
       },
       "not_bootstrapped"},
      {"a wipe is requested",
       [](SaleTill& t, auth::Session&, std::vector<auth::Approval>&, Cart&) {
         t.exec("UPDATE device_state SET wipe_requested_at = 5");
       },
       "wipe_in_progress"},
      {"a session the till does not know",
       [](SaleTill&, auth::Session& s, std::vector<auth::Approval>&, Cart&) { s.session_uuid = "made-up"; },
       "session_expired"},
      {"a kitchen screen, before its approvals are looked at",
       [](SaleTill& t, auth::Session&, std::vector<auth::Approval>& a, Cart&) {
         // The station's screen device is this till, which makes it a kitchen screen. The approval
         // added below was never given, so getting kitchen_screen_till and not approval_invalid
         // fixes the order of the two checks.
         t.tenant_settings({{"capabilities", {"tables", "quantity_on_any_item"}}});
         t.exec("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
                "updated_seq, ticket_output, screen_device_uuid) VALUES ('grill', 'Grill', 'usb', 80, 1, 1, 1, "
                "'screen', 'till-1')");
         a.push_back(auth::Approval{"never-given", SaleTill::kManager, "Otieno", 1, Permission::StaffActivityView});
       },
       "kitchen_screen_till"},
      {"a session the till does not know, on a kitchen screen",
       [](SaleTill& t, auth::Session& s, std::vector<auth::Approval>&, Cart&) {
         // The till is a kitchen screen here as well, yet the unknown session is what gets
         // reported, so the session is checked before the kind of till.
         t.tenant_settings({{"capabilities", {"tables", "quantity_on_any_item"}}});
         t.exec("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
                "updated_seq, ticket_output, screen_device_uuid) VALUES ('grill', 'Grill', 'usb', 80, 1, 1, 1, "
                "'screen', 'till-1')");
         s.session_uuid = "made-up";
       },
       "session_expired"},
      {"an approval the till never gave",
       [](SaleTill&, auth::Session&, std::vector<auth::Approval>& a, Cart&) {
         a.push_back(auth::Approval{"never-given", SaleTill::kManager, "Otieno", 1, Permission::StaffActivityView});
       },
       "approval_invalid"},
      {"a customer who is gone",
       [](SaleTill&, auth::Session&, std::vector<auth::Approval>&, Cart& c) { c.customer_uuid = "gone"; },
       "customer_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new till for each case, because what arrange changes is not undone.
    SaleTill t;
    auth::Session session = t.session;
    std::vector<auth::Approval> approvals;
    Cart cart;
    cart.lines = {SaleTill::line("0192f0a0-0000-7000-8000-0000000000c1", "item-bread")};
    c.arrange(t, session, approvals, cart);
    auto done = selling::complete_sale(*t.till, session, cart, {cash(250)}, approvals);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code(), c.error);
    // No sale row exists, and the receipt counter still stands at its starting value of 42.
    EXPECT_EQ(t.row("SELECT (SELECT count(*) FROM sales), (SELECT next_value FROM receipt_counter)"), "0|42");
  }
}

TEST_F(CompleteSale, AFullDiskRefusesTheSaleAndSaysSoButStillPrices) {
  ::database::Options options;
  // Reports 4096 free bytes whatever the disk really has, so the refusal does not depend on the
  // machine running the test.
  options.free_disk_bytes = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(4096); };
  auto full = ::database::Database::open(device_dir / "till.db", testing_support::test_key(), 1'000'000, options);
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(full->fill_reader_pool().has_value());
  // Replaces the device that the fixture installed with one on the same database file, now using
  // the reported free space.
  ASSERT_TRUE(till->install_device(std::make_shared<till::OpenTill>(device_dir, std::move(*full), "Front till",
                                                                    std::nullopt,
                                                                    std::make_unique<secrets::MemoryStore>(), nullptr,
                                                                    false))
                  .has_value());

  auto done = sell(basket(), {cash(850)});
  ASSERT_FALSE(done.has_value());
  ASSERT_NE(done.error().get<errors::kinds::DiskFull>(), nullptr);
  EXPECT_EQ(done.error().get<errors::kinds::DiskFull>()->free_bytes, 4096u);
  // The shortage is told in two ways, as the error to the caller and as a single event, and both
  // carry the same figure.
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_NE(seen[0].get<events::kinds::DiskFull>(), nullptr);
  EXPECT_EQ(seen[0].get<events::kinds::DiskFull>()->free_bytes, 4096u);
  EXPECT_TRUE(selling::price_cart(*till, session, basket(), {}).has_value());
}

TEST_F(CompleteSale, NamesALineByItsPlaceInTheCartAsSentNotAfterDepositLinesWereAdded) {
  exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, price_unit, tracks_stock, "
       "is_active, is_custom, sort_order, age_restricted, is_deposit, deposit_item_uuid, deposit_quantity, "
       "package_items, updated_seq, counts_as_visit, search_text) VALUES "
       "('crate-deposit', 'Bottle deposit', 'product', 50, 'fixed', NULL, 0, 1, 0, 0, 0, 1, NULL, 1, '[]', 1, 0, ''), "
       "('soda', 'Soda', 'product', 100, 'fixed', NULL, 0, 1, 0, 0, 0, 0, 'crate-deposit', 1, '[]', 1, 0, ''), "
       "('beef', 'Beef', 'product', 80000, 'per_unit', 'kg', 0, 1, 0, 0, 0, 0, NULL, 1, '[]', 1, 0, '')");
  exec("INSERT INTO scales (id, name, protocol, port, baud_rate, data_bits, parity, stop_bits, capacity_grams, "
       "division_grams, minimum_grams, make, model, serial_number, is_active, created_at, updated_at) VALUES ('s1', "
       "'Counter', 'mettler_8217', '/dev/ttyUSB0', 9600, 7, 'even', 1, 15000, 5, 40, 'Acme', 'PW-15', 'SN-1', 1, 1, "
       "1)");
  tenant_settings({{"pos_forbid_typed_weights", true}});
  Cart cart;
  cart.lines = {line("0192f0a0-0000-7000-8000-0000000000f1", "soda"),
                line("0192f0a0-0000-7000-8000-0000000000f2", "beef", 250)};
  // Soda brings a deposit line with it, which moves beef from index 1 to index 2 once lines are
  // added. The caller knows only the cart it sent, so the error has to say 1. The tender is the
  // right total, 100 + 50 + 20000 = 20150, and no approval for the typed weight is given.
  auto done = sell(cart, {tender(PaymentMethod::Card, 20150)});
  ASSERT_FALSE(done.has_value());
  const auto* typed = done.error().get<errors::kinds::TypedWeightNotAllowed>();
  ASSERT_NE(typed, nullptr) << done.error().message();
  EXPECT_EQ(typed->line_index, 1u);
}

TEST_F(CompleteSale, ABirthdayTreatIsCheckedMarkedUsedAndNamedInThePayload) {
  exec("INSERT INTO customers (uuid, phone, name, points_balance, updated_seq) VALUES ('c-1', '+254700123456', "
       "'Amina', 0, 1)");
  // The dates lie far apart so that the grant is valid on whatever day the test runs.
  exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, valid_to) "
       "VALUES ('grant-1', 'c-1', 'percent_off', '10% off', 10, '2000-01-01', '2999-12-31')");
  Cart cart = basket();
  cart.customer_uuid = "c-1";
  cart.birthday_treat = CartBirthdayTreat{"grant-1", "10% off", BirthdayTreatKind{BirthdayTreatKind::PercentOff{10}},
                                          std::nullopt, {}};
  auto quote = selling::price_cart(*till, session, cart, {});
  ASSERT_TRUE(quote.has_value()) << quote.error().message();
  ASSERT_TRUE(quote->priced.treat.has_value());
  // Taking the total from the quote makes the tender follow the discount, so the refusals below
  // are not about the payment.
  const std::int64_t total = quote->priced.total_cents;

  // Taking the treat needs the permission to confirm a redemption.
  auto refused = sell(cart, {cash(total)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");

  const auto confirm = open_approval("approval-treat", Permission::PointsRedeemConfirm);
  auto done = sell(cart, {cash(total)}, {confirm});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(row("SELECT used_on_sale_uuid = '" + done->sale_uuid + "' FROM birthday_grants"), "1");
  EXPECT_EQ(row("SELECT json_extract(payload, '$.birthday_grant_uuid') FROM outbox WHERE kind = 'sale.recorded'"),
            "grant-1");

  // Used once, it is not taken again.
  const auto again = open_approval("approval-treat-2", Permission::PointsRedeemConfirm);
  refused = sell(cart, {cash(total)}, {again});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "birthday_treat_not_usable");
}

// The exchange and bill forms, run inside a write transaction as their callers run them.
class RecordedForms : public CompleteSale {
 protected:
  // The receipt argument chooses the form: Given for an exchange, Bill for a bill. No approvals
  // are passed, and the sale is recorded under the fixed UUID sale-x, which also appears in the
  // payload.
  std::expected<selling::CompletedSale, errors::PosError> record(const Cart& cart,
                                                                 const std::vector<pricing::Tender>& tenders,
                                                                 const selling::SaleReceiptNumber& receipt) {
    auto device = till->opened();
    EXPECT_TRUE(device.has_value());
    return (*device)->db.write([&](db::Connection& conn) {
      return selling::price_and_record(conn, session, cart, tenders, {}, time_util::now_ms(), "sale-x", receipt);
    });
  }
};

TEST_F(RecordedForms, AnExchangeSaleTakesNoCounterAndHandsThePayloadBack) {
  auto done = record(basket(), {cash(850)}, selling::receipt_numbers::Given{"NRB-R000005-X", std::nullopt});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->receipt_number, "NRB-R000005-X");
  ASSERT_TRUE(done->payload.has_value());
  EXPECT_FALSE(done->payload->contains("receipt_number"));
  EXPECT_EQ((*done->payload)["uuid"], "sale-x");
  EXPECT_EQ(row("SELECT receipt_number, receipt_counter, device_seq FROM sales"), "NRB-R000005-X|0|0");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'sale.recorded'"), "0");
  EXPECT_EQ(row("SELECT next_value FROM receipt_counter"), "42");
}

TEST_F(RecordedForms, AnExchangeCreditTenderIsNotHeldToTheAcceptedMethods) {
  tenant_settings({{"sale_settings", {{"payment_methods", {"cash"}}}}});
  // The second part of Given is the position of the exchange credit among the tenders. Without it
  // the 500 by card is refused, because only cash is accepted. With 0 the first tender is exempt,
  // and 500 + 350 covers the 850.
  const std::vector<pricing::Tender> tenders = {tender(PaymentMethod::Card, 500, "NRB-R000005"), cash(350)};
  auto refused = record(basket(), tenders, selling::receipt_numbers::Given{"NRB-R000005-X", std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "payment_method_not_accepted");
  auto done = record(basket(), tenders, selling::receipt_numbers::Given{"NRB-R000005-X", 0});
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// The bill's number and counter are stored as given, and unlike for an exchange the payload
// includes the number. The device sequence stays 0 because nothing is queued in the outbox. Stock
// still goes down by the two soaps; only the refusal that the policy would bring is left out.
TEST_F(RecordedForms, ABillKeepsItsNumberAndPayloadAndSkipsTheStockCheck) {
  tenant_settings({{"negative_stock_policy", "refuse"}});
  auto done = record(basket(), {cash(850)}, selling::receipt_numbers::Bill{"NRB-000077", 77});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_TRUE(done->payload.has_value());
  EXPECT_EQ((*done->payload)["receipt_number"], "NRB-000077");
  EXPECT_EQ(row("SELECT receipt_counter, device_seq FROM sales"), "77|0");
  EXPECT_EQ(row("SELECT count(*) FROM outbox"), "0");
  EXPECT_EQ(row("SELECT local_delta FROM stock_levels WHERE item_uuid = 'item-soap'"), "-2.000");
}

}  // namespace
}  // namespace complete_sale_test
