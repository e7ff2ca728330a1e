/*
 * Checks returns from the smallest step to the whole: taking a number, laying out the refund slip,
 * storing a computed return, and recording one through a live till. The last tests send a request
 * through session, permission and till checks, then expect the return, its outbox entry, stock,
 * audit and print job to appear together or not at all. Sessions and open approvals live in the
 * till's memory behind locks, while the return counter lives in local settings. Quantities are in
 * thousandths and money in cents throughout, so 2000 is two units and 1533 is 15.33.
 */
#include "selling/record_return.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/local_settings.hpp"
#include "db/printers.hpp"
#include "db/stock.hpp"
#include "records/time_util.hpp"
#include "tests/selling/return_fixture.hpp"

namespace record_return_test {
namespace {

using pricing::PaymentMethod;
using pricing::Quantity;
using testing_support::first_row;
using testing_support::return_input;
using testing_support::return_line;
using testing_support::return_sale;
using testing_support::RETURN_SALE;

// Asks for part of a sale line, in thousandths: 1000 is one unit. The line is put back into stock
// unless the caller says otherwise.
ReturnLineInput take(std::string line_uuid, std::int64_t quantity, bool restock = true) {
  return ReturnLineInput{std::move(line_uuid), Quantity{quantity}, restock};
}

// Builds a row as if the refund had already been worked out, so the slip and storing tests do not
// depend on that calculation. The stock quantity equals the returned quantity, and any field not
// set here keeps its default.
returns_ops::ReturnLineRow computed_row(std::string line_uuid, std::int64_t quantity, std::int64_t refund_cents) {
  returns_ops::ReturnLineRow row;
  row.uuid = "row-" + line_uuid;
  row.return_uuid = "ret-1";
  row.original_line_uuid = std::move(line_uuid);
  row.quantity = {quantity};
  row.refund_cents = refund_cents;
  row.stock_quantity = {quantity};
  row.restock = true;
  return row;
}

// ---- numbers ----

class ReturnNumbers : public testing_support::ReturnDb {};

// Hyphens at the end of the prefix are dropped before "-R" is added, so "T01", "T01-" and "T01--"
// lead to the same form, while the hyphen inside "SHOP-01-" stays. Six digits is a minimum:
// 1234567 is written in full. A counter that is missing, below one or not a number starts again at
// 1.
TEST_F(ReturnNumbers, PrefixThenRThenTheCounterOfAtLeastSixDigits) {
  struct Case {
    std::optional<std::string> stored;
    std::string prefix;
    std::int64_t counter;
    std::string number;
  };
  const Case cases[] = {
      {"42", "T01-", 42, "T01-R000042"},
      {"42", "T01", 42, "T01-R000042"},
      {std::nullopt, "T01", 1, "T01-R000001"},
      {std::nullopt, "SHOP-01-", 1, "SHOP-01-R000001"},
      {"1234567", "T01--", 1234567, "T01-R1234567"},
      {"0", "T01", 1, "T01-R000001"},
      {"-5", "T01", 1, "T01-R000001"},
      {"seven", "T01", 1, "T01-R000001"},
  };
  for (const Case& c : cases) {
    // The cases share one database, so a case without a counter has to remove the one the case
    // before it left behind.
    if (c.stored)
      ASSERT_TRUE(repo::local_settings::set(conn, "returns.next_counter", *c.stored, 1).has_value());
    else
      ASSERT_TRUE(repo::local_settings::remove(conn, "returns.next_counter").has_value());
    auto taken = returns_ops::next_return_number(conn, c.prefix, 5'000);
    ASSERT_TRUE(taken.has_value()) << c.number;
    EXPECT_EQ(taken->first, c.counter);
    EXPECT_EQ(taken->second, c.number);
    // The setting holds the next number to hand out, not the last one used: after "-5" the return
    // gets 1 and the setting becomes 2. The time passed in is stored with it.
    EXPECT_EQ(first_row(conn, "SELECT value, updated_at FROM local_settings WHERE key = 'returns.next_counter'"),
              std::to_string(c.counter + 1) + "|5000")
        << c.number;
  }
}

// ---- the slip ----

TEST(RefundSlip, ListsEachRowWithDepositsIndentedThenTheTotalAndTheReason) {
  SaleLineRow soda = return_line("soda", 6000, 3000);
  soda.name = "Soda";
  SaleLineRow deposit = return_line("deposit", 6000, 600);
  deposit.name = "Bottle deposit";
  // This link, not the name or the position, marks the line as a deposit, and the slip indents
  // such a line by two spaces.
  deposit.deposit_for_line_uuid = "soda";
  SaleLineRow cheese = return_line("cheese", 1500, 150'000);
  cheese.name = "Cheese";
  const SaleRecord sale = return_sale({soda, deposit, cheese});
  returns_ops::ComputedReturn computed;
  computed.rows = {computed_row("soda", 2000, 1000), computed_row("deposit", 2000, 200),
                   computed_row("cheese", 1500, 150'000)};
  // The sum of the rows: 1000 + 200 + 150,000.
  computed.refund_cents = 151'200;

  // Quantities lose their trailing zeros, so 2000 prints as 2 and 1500 as 1.5. Amounts always show
  // two decimals and group thousands, so 150,000 cents prints as 1,500.00.
  const std::vector<Block> want = {
      Block{Block::Text{"REFUND", Align::Centre, true, true, true}},
      Block{Block::Columns{"Return", "NRB-R000007"}},
      Block{Block::Columns{"Original receipt", "NRB1-000042"}},
      Block{Block::Divider{}},
      Block{Block::Columns{"Soda x 2", "10.00"}},
      Block{Block::Columns{"  Bottle deposit x 2", "2.00"}},
      Block{Block::Columns{"Cheese x 1.5", "1,500.00"}},
      Block{Block::Columns{"REFUND KES", "1,512.00", true}},
      Block{Block::Text{"Reason: Wrong size"}},
      Block{Block::Feed{3}},
      Block{Block::Cut{true}},
  };
  // The spaces around the reason are trimmed before it is printed.
  EXPECT_EQ(returns_ops::refund_slip(sale, computed, "NRB-R000007", "  Wrong size "), want);
}

// ---- storing ----

TEST_F(ReturnNumbers, TheReturnHalfOfAnExchangeNamesItsSaleAndCarriesItsPayload) {
  const SaleRecord sale = return_sale({return_line("a", 2000, 1000)});
  store(sale);
  returns_ops::ComputedReturn computed;
  computed.rows = {computed_row("a", 1000, 500)};
  computed.refund_cents = 500;
  returns_ops::ReturnHeader header;
  header.return_uuid = "ret-1";
  header.return_number = "NRB-R000003";
  header.return_counter = 3;
  header.reason = " Swap ";
  header.now_ms = 1'700'000'000'000;
  header.refund_method = PaymentMethod::Credit;
  header.restock = true;
  // The two parts go to different places: the sale uuid into its own column of the return, the
  // JSON unchanged into the outbox payload under "exchange".
  header.exchange = returns_ops::ReturnExchange{"exchange-sale", nlohmann::json{{"sale_uuid", "exchange-sale"}}};
  // The return row takes its device_seq from this sequence, which is why 1 is expected below.
  ASSERT_TRUE(repo::device_state::raise_device_sequence(conn, 1).has_value());
  auto stored = returns_ops::store_return(conn, "staff-1", sale, computed, std::string(testing_support::SHIFT_UUID),
                                          header);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();

  EXPECT_EQ(first_row(conn, "SELECT exchange_sale_uuid, reason, refund_method, device_seq FROM sale_returns"),
            "exchange-sale|Swap|credit|1");
  const auto payload = nlohmann::json::parse(first_row(conn, "SELECT payload FROM outbox"));
  EXPECT_EQ(payload["exchange"], (nlohmann::json{{"sale_uuid", "exchange-sale"}}));
  // The local row keeps "credit", while the payload uses the back office's name for the same
  // method.
  EXPECT_EQ(payload["refund_method"], "credit_account");
  EXPECT_EQ(first_row(conn, "SELECT local_delta FROM stock_levels WHERE item_uuid = 'item-a'"), "1.000");
}

// ---- recording ----

class RecordReturn : public testing_support::ReturnTill {
 protected:
  // The base class goes first, since storing the sale needs its till. The sale has six sodas for
  // 3000, a deposit on each for 600 in total, and three breads for 1000. One bread is therefore a
  // third of 1000, which does not divide evenly, and the tests on shares rely on that.
  void SetUp() override {
    ReturnTill::SetUp();
    SaleLineRow soda = return_line("soda", 6000, 3000, 414);
    soda.name = "Soda";
    // Only the soda has a variant, so the stock test can tell a movement on a variant from one on
    // a plain item.
    soda.variant_uuid = "soda-cold";
    SaleLineRow deposit = return_line("deposit", 6000, 600);
    deposit.name = "Bottle deposit";
    deposit.deposit_for_line_uuid = "soda";
    SaleLineRow bread = return_line("bread", 3000, 1000, 138);
    bread.name = "Bread";
    sale = return_sale({soda, deposit, bread});
    store(sale);
    set_receipt_printer(2);
  }

  // Sets up the default receipt printer. With a drawer pin set, a cash refund's job begins with
  // the drawer pulse.
  void set_receipt_printer(std::optional<std::int64_t> drawer_pin) {
    auto conn = t.connection();
    PrinterConfig printer;
    printer.id = "receipt-1";
    printer.name = "Front";
    printer.transport = "network";
    printer.address = "127.0.0.1:9";
    printer.characters_per_line = 48;
    printer.code_page = "cp437";
    printer.drawer_pin = drawer_pin;
    printer.role = "receipt";
    printer.is_default = true;
    ASSERT_TRUE(repo::printers::save(conn, printer).has_value());
  }
  void remove_printers() { t.exec("DELETE FROM printers"); }

  // Puts a session straight into the till's live sessions. The key is made from the staff uuid, so
  // signing in the same person again replaces the earlier session along with its permissions.
  // Tests use this to change what a cashier may do between two calls.
  auth::Session sign_in(std::set<std::string> permissions = {"tenant.points.void"},
                        std::string staff_uuid = "staff-1") {
    auth::Session s;
    s.session_uuid = "session-" + staff_uuid;
    s.staff_uuid = std::move(staff_uuid);
    s.staff_name = "Wanjiru";
    s.role = "cashier";
    s.permissions = std::move(permissions);
    s.started_at = time_util::now_ms();
    // The guard must stay in scope while the map is written; it unlocks when the function returns.
    auto guard = t.till->sessions.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    t.till->sessions.value[s.session_uuid] = till::LiveSession{s, s.started_at};
    return s;
  }
  // Opens a manager's approval in the till's memory only. Nothing reaches used_approvals until a
  // return takes it up. The uuid is fixed, so a test can have one such approval open at a time.
  auth::Approval approve() {
    auth::Approval a;
    a.approval_uuid = "approval-1";
    a.manager_staff_uuid = "manager-1";
    a.manager_name = "Otieno";
    a.approved_at = time_util::now_ms();
    a.permission = Permission::PointsVoid;
    auto guard = t.till->approvals.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    t.till->approvals.value[a.approval_uuid] = till::OpenApproval{a, a.approved_at};
    return a;
  }
  bool approval_open() {
    auto guard = t.till->approvals.mutex.lock();
    // A failed lock also reads as false, so a test that expects the approval to be gone cannot
    // tell the two apart.
    return guard && t.till->approvals.value.contains("approval-1");
  }

  // Records as staff-1, signing in afresh on each call. By default the cashier holds the
  // permission for returns; an empty set leaves one who needs an approval.
  std::expected<returns_ops::ReturnResult, errors::PosError> record(
      const ReturnInput& input, std::set<std::string> permissions = {"tenant.points.void"},
      const std::optional<auth::Approval>& approval = std::nullopt) {
    return returns_ops::record_return(*t.till, sign_in(std::move(permissions)), input, approval);
  }

  std::string row(const std::string& sql) { return t.row(sql); }
  // The traces a return leaves, as one text.
  std::string traces() {
    // Seven counts in a fixed order, joined by bars, so a return that left nothing reads
    // 0|0|0|0|0|0|0. The counter is not among them and has to be checked separately.
    return row("SELECT (SELECT count(*) FROM sale_returns), (SELECT count(*) FROM sale_return_lines), "
               "(SELECT count(*) FROM outbox WHERE kind = 'return.recorded'), (SELECT count(*) FROM print_jobs), "
               "(SELECT count(*) FROM audit_log WHERE action = 'return_recorded'), (SELECT count(*) FROM stock_levels), "
               "(SELECT count(*) FROM used_approvals)");
  }

  SaleRecord sale;
};

TEST_F(RecordReturn, RecordsRowsMutationStockAuditAndSlipAndAnswersInFieldOrder) {
  auto result = record(return_input({take("soda", 2000), take("bread", 1000)}, "  Flat soda "));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->print_job_uuid);
  const std::string uuid = result->return_uuid;
  // Compared as text, because the order of the fields is part of what is checked.
  EXPECT_EQ(result->to_json(), R"({"return_uuid":")" + uuid +
                                   R"(","receipt_number":"NRB-R000001","refund_cents":1533,"refund_method":"cash",)"
                                   R"("print_job_uuid":")" + *result->print_job_uuid + R"("})");
  // Soda 1000, its two deposits 200, bread 333.
  EXPECT_EQ(t.setting("returns.next_counter"), "2");
  // Tax is shared in the same proportion as the price: two of six sodas carry 138 of 414 and one
  // of three breads 46 of 138, which makes 184. The reason is stored without its outer spaces.
  EXPECT_EQ(row("SELECT original_sale_uuid, receipt_number, receipt_counter, device_seq > 0, shift_uuid, staff_uuid, "
                "approved_by_staff_uuid, reason, refund_cents, tax_cents, refund_method, refund_reference, "
                "exchange_sale_uuid FROM sale_returns"),
            std::string(RETURN_SALE) + "|NRB-R000001|1|1|" + std::string(testing_support::SHIFT_UUID) +
                "|staff-1|NULL|Flat soda|1533|184|cash|NULL|NULL");
  // The request named only soda and bread. The deposit row was added for the two sodas and comes
  // after the requested lines, with no tax, because its sale line has none.
  EXPECT_EQ(row("SELECT group_concat(original_line_uuid || ':' || quantity || ':' || refund_cents || ':' || "
                "discount_cents || ':' || ifnull(tax_cents, 'none') || ':' || stock_quantity || ':' || restock, ' ') "
                "FROM (SELECT * FROM sale_return_lines ORDER BY rowid)"),
            "soda:2.000:1000:0:138:2.000:1 bread:1.000:333:0:46:1.000:1 deposit:2.000:200:0:none:2.000:1");

  const auto payload = nlohmann::json::parse(row("SELECT payload FROM outbox WHERE kind = 'return.recorded'"));
  // The time differs from run to run, so it is read from the payload and put into the expected
  // text. Only its length is checked, against the 20 characters of the form YYYY-MM-DDThh:mm:ssZ.
  const auto returned_at = payload["returned_at"].get<std::string>();
  // The parsed object sorts its keys by name when dumped, so this checks the contents but not the
  // key order in the outbox. The lines are an array and do keep their order.
  EXPECT_EQ(payload.dump(),
            R"({"lines":[{"line_uuid":"soda","quantity":"2.000"},{"line_uuid":"bread","quantity":"1.000"},)"
            R"({"line_uuid":"deposit","quantity":"2.000"}],"pos_shift_uuid":")" +
                std::string(testing_support::SHIFT_UUID) +
                R"(","reason":"Flat soda","refund_cents":1533,"refund_method":"cash","refund_reference":null,)"
                R"("restock":true,"returned_at":")" + returned_at + R"(","sale_uuid":")" + std::string(RETURN_SALE) +
                R"(","uuid":")" + uuid + R"("})");
  EXPECT_EQ(returned_at.size(), 20u);
  // The entry depends on the original sale.
  EXPECT_EQ(row("SELECT entity_uuid, depends_on_entity_uuid, actor_staff_uuid FROM outbox "
                "WHERE kind = 'return.recorded'"),
            uuid + "|" + std::string(RETURN_SALE) + "|staff-1");

  // Returned goods raise the local stock, so the deltas are positive. An item without a variant is
  // stored under an empty one, hence "item-bread/".
  EXPECT_EQ(row("SELECT group_concat(item_uuid || '/' || variant_uuid || '=' || local_delta, ' ') "
                "FROM (SELECT * FROM stock_levels ORDER BY item_uuid)"),
            "item-bread/=1.000 item-deposit/=2.000 item-soda/soda-cold=2.000");
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'return_recorded'"),
            "staff-1|NULL|" + uuid + R"(|{"refund_cents":1533})");
  // The slip is queued as an ordinary receipt whose source is the return, not the sale. 1B70 is
  // the drawer pulse, which comes before the text.
  EXPECT_EQ(row("SELECT kind, source_uuid, hex(substr(payload, 1, 2)) FROM print_jobs"),
            "receipt|" + uuid + "|1B70");
}

TEST_F(RecordReturn, RefundMethodsKeepTheirOwnTextAndSendTheBackOfficeName) {
  struct Case {
    PaymentMethod method;
    std::string sent;
    bool drawer;
  };
  // Several methods lose detail on the way out: both M-Pesa kinds are sent as "mpesa" and a
  // voucher as "other". The local row keeps the exact method.
  const Case cases[] = {
      {PaymentMethod::Cash, "cash", true},       {PaymentMethod::Mpesa, "mpesa", false},
      {PaymentMethod::MpesaStk, "mpesa", false}, {PaymentMethod::Card, "card", false},
      {PaymentMethod::Credit, "credit_account", false}, {PaymentMethod::Account, "account", false},
      {PaymentMethod::Voucher, "other", false},  {PaymentMethod::BankTransfer, "bank_transfer", false},
  };
  int returned = 0;
  for (const Case& c : cases) {
    // Six sodas, then the bread.
    ReturnInput input = return_input({take(returned++ < 6 ? "soda" : "bread", 1000, false)}, "Stale", c.method);
    input.refund_reference = "QWE123";
    auto result = record(input);
    ASSERT_TRUE(result.has_value()) << c.sent << ": " << result.error().message();
    EXPECT_EQ(result->refund_method, c.method);
    const std::string where = " WHERE uuid = '" + result->return_uuid + "'";
    EXPECT_EQ(row("SELECT refund_method, refund_reference FROM sale_returns" + where),
              std::string(c.method.text()) + "|QWE123");
    const auto payload = nlohmann::json::parse(
        row("SELECT payload FROM outbox WHERE entity_uuid = '" + result->return_uuid + "'"));
    EXPECT_EQ(payload["refund_method"], c.sent);
    EXPECT_EQ(payload["refund_reference"], "QWE123");
    // Only a cash refund opens the drawer, although each of these slips goes to the same printer.
    EXPECT_EQ(row("SELECT hex(substr(payload, 1, 2)) = '1B70' FROM print_jobs WHERE source_uuid = '" +
                  result->return_uuid + "'"),
              c.drawer ? "1" : "0")
        << c.sent;
  }
}

TEST_F(RecordReturn, WithoutRestockNoStockMovesAndThePayloadSaysSo) {
  auto result = record(return_input({take("soda", 1000, false)}));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The choice made for the soda also covers the deposit that was added for it.
  EXPECT_EQ(row("SELECT group_concat(restock) FROM sale_return_lines"), "0,0");  // the soda and its deposit
  EXPECT_EQ(row("SELECT count(*) FROM stock_levels"), "0");
  EXPECT_EQ(nlohmann::json::parse(row("SELECT payload FROM outbox WHERE kind = 'return.recorded'"))["restock"], false);
}

// One bread alone refunds 333, and three times that would leave a cent unpaid. Later shares must
// take earlier returns into account, so that all three come to exactly 1000. The tax needs no such
// correction, as 138 divides into three times 46.
TEST_F(RecordReturn, SharesOfSuccessiveReturnsAddUpToTheLine) {
  std::int64_t refunded = 0;
  for (int i = 0; i < 3; ++i) {
    auto result = record(return_input({take("bread", 1000)}));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    refunded += result->refund_cents;
    EXPECT_EQ(result->receipt_number, "NRB-R00000" + std::to_string(i + 1));
  }
  EXPECT_EQ(refunded, 1000);
  EXPECT_EQ(row("SELECT sum(tax_cents) FROM sale_return_lines"), "138");
}

TEST_F(RecordReturn, AFailureInsideTheTransactionLeavesNoTrace) {
  t.set_setting("returns.next_counter", "42");
  const auth::Approval approval = approve();
  // The bread could be returned, but seven sodas are more than the six sold, and one bad line
  // refuses the whole request. The empty permission set makes the approval necessary, so the test
  // also shows what a refusal does to it.
  auto refused = record(return_input({take("bread", 1000), take("soda", 7000)}), {}, approval);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "return_quantity_too_high");
  EXPECT_EQ(traces(), "0|0|0|0|0|0|0");
  // The number is given back with everything else, so the next return gets 42 and leaves no gap.
  // The approval stays open too and serves the second attempt.
  EXPECT_EQ(t.setting("returns.next_counter"), "42");
  EXPECT_TRUE(approval_open());

  auto recorded = record(return_input({take("bread", 1000)}), {}, approval);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  EXPECT_EQ(recorded->receipt_number, "NRB-R000042");
}

TEST_F(RecordReturn, AManagersApprovalIsRecordedAndRemoved) {
  const auth::Approval approval = approve();
  auto result = record(return_input({take("bread", 1000)}), {}, approval);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM sale_returns"), "manager-1");
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM audit_log WHERE action = 'return_recorded'"), "manager-1");
  // The approval is tied to the one return it was used for, and it leaves the till's memory once
  // that return is recorded.
  EXPECT_EQ(row("SELECT approval_uuid, used_for FROM used_approvals"), "approval-1|" + result->return_uuid);
  EXPECT_FALSE(approval_open());

  // With neither the permission nor an approval, the same request is refused.
  auto without = record(return_input({take("bread", 1000)}), {});
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().code(), "permission_required");
}

// The cashier holds the permission, so no manager is named on the return. The approval is still
// used up and cannot serve a later one.
TEST_F(RecordReturn, AnApprovalHandedInWithoutNeedIsTakenUpButApprovesNothing) {
  const auth::Approval approval = approve();
  auto result = record(return_input({take("bread", 1000)}), {"tenant.points.void"}, approval);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM sale_returns"), "NULL");
  EXPECT_EQ(row("SELECT used_for FROM used_approvals"), result->return_uuid);
  EXPECT_FALSE(approval_open());
}

TEST_F(RecordReturn, RefusalsBeforeAndInsideTheTransaction) {
  struct Case {
    std::string label;
    std::function<void()> before;
    ReturnInput input;
    std::string code;
  };
  // The changes add up from case to case, so their order matters. The till stays revoked, which
  // the later cash refunds pass. Once the shift is closed it stays closed, so the fourth case
  // shows that the first download is checked before the shift, and the fifth that a waiting update
  // is checked before both. A new case has to fit the state left by those above it.
  const Case cases[] = {
      {"card refund on a revoked till", [&] { t.exec("UPDATE device_state SET revoked_at = 5"); },
       return_input({take("bread", 1000)}, "Stale", PaymentMethod::Card), "revoked_cash_only"},
      {"sale known from recent receipts only",
       [&] {
         // The receipt is known here, but without a row in sales there is nothing to return
         // against.
         t.exec("INSERT INTO recent_receipts (sale_uuid, receipt_number, payload, fetched_at) "
                "VALUES ('elsewhere', 'MSA-000001', '{}', 1)");
       },
       [] {
         auto in = return_input({take("bread", 1000)});
         in.sale_uuid = "elsewhere";
         return in;
       }(),
       "sale_not_found"},
      {"no open shift", [&] { t.exec("UPDATE shifts SET closed_at = 9"); }, return_input({take("bread", 1000)}),
       "no_open_shift"},
      {"first download not finished", [&] { t.exec("UPDATE device_state SET bootstrap_completed_at = NULL"); },
       return_input({take("bread", 1000)}), "not_bootstrapped"},
      {"update waiting for the shift to close", [&] { (*t.till->opened())->migration_pending = true; },
       return_input({take("bread", 1000)}), "migration_pending"},
  };
  for (const Case& c : cases) {
    c.before();
    auto refused = record(c.input);
    ASSERT_FALSE(refused.has_value()) << c.label;
    EXPECT_EQ(refused.error().code(), c.code) << c.label;
  }
  // Checked once at the end, which covers all the cases, as none of them may leave a row.
  EXPECT_EQ(traces(), "0|0|0|0|0|0|0");
}

TEST_F(RecordReturn, WithTablesOnlyTheShiftsCashierOrAShiftManagerMayReturn) {
  set_features({"returns", "tables"});
  const ReturnInput input = return_input({take("bread", 1000)});
  struct Case {
    std::string staff;
    std::set<std::string> permissions;
    bool allowed;
  };
  // The shift belongs to staff-1, who needs no extra permission. Staff-2 is refused first and then
  // allowed once the new sign-in adds the right to manage shifts. The two returns that succeed
  // take two of the three breads, so the quantity never gets in the way.
  const Case cases[] = {
      {"staff-2", {"tenant.points.void"}, false},
      {"staff-2", {"tenant.points.void", "tenant.pos.shifts.manage"}, true},
      {"staff-1", {"tenant.points.void"}, true},
  };
  for (const Case& c : cases) {
    // Called directly, because record() signs in staff-1 each time.
    auto result = returns_ops::record_return(*t.till, sign_in(c.permissions, c.staff), input, std::nullopt);
    EXPECT_EQ(result.has_value(), c.allowed) << c.staff;
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error().code(), "shift_owner_only");
    }
  }
}

// The counterpart of the refused card refund: revoking a till leaves cash refunds open.
TEST_F(RecordReturn, ACashRefundOnARevokedTillIsRecorded) {
  t.exec("UPDATE device_state SET revoked_at = 5");
  auto result = record(return_input({take("bread", 1000)}));
  ASSERT_TRUE(result.has_value()) << result.error().message();
}

TEST_F(RecordReturn, WithoutAReceiptPrinterTheReturnIsRecordedWithNoJob) {
  remove_printers();
  auto result = record(return_input({take("bread", 1000)}));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_FALSE(result->print_job_uuid);
  // The field is written as null, not left out, so a reader of the answer can count on finding it.
  EXPECT_NE(result->to_json().find(R"("print_job_uuid":null)"), std::string::npos);
  EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM sale_returns"), "1");
}

}  // namespace
}  // namespace record_return_test
