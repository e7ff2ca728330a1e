/*
 * Checks the paying back of deposits at the counter: one call takes an item, a quantity and a
 * method, and on success leaves a refund row, an outbox mutation, an audit row and, with a receipt
 * printer, a print job. The tests read those rows back with SQL on a separate connection. Refusals
 * are checked by error code, and mostly also by counting the four tables to show that nothing was
 * kept. The slip layout is tested on its own, without a till.
 */
#include "selling/deposit_refunds.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/selling/counter_fixture.hpp"

namespace deposit_refunds_test {
namespace {

using deposit_ops::DepositRefundInput;
using pricing::PaymentMethod;
using pricing::Quantity;

// The spelling that sessions hold and that serialised errors show for Permission::PointsVoid.
constexpr const char* kVoidPermission = "tenant.points.void";

// Quantities are in thousandths of a unit, so 12'000 stands for 12 crates.
DepositRefundInput crates(std::int64_t thousandths, PaymentMethod method = PaymentMethod::Cash,
                          std::optional<std::string> reference = std::nullopt) {
  return DepositRefundInput{.item_uuid = "crate",
                            .quantity = Quantity{thousandths},
                            .refund_method = method,
                            .refund_reference = std::move(reference)};
}

// One unit of the given item, paid back in cash, so that the item is what decides the outcome.
DepositRefundInput of_item(std::string item_uuid) {
  DepositRefundInput input = crates(1'000);
  input.item_uuid = std::move(item_uuid);
  return input;
}

class DepositRefunds : public ::testing::Test {
 protected:
  // One item for each case: an active deposit item at 1000 cents, an ordinary item, and a deposit
  // item that is no longer active. The printer has a drawer, so cash refunds can be told from
  // others by the drawer pulse.
  void SetUp() override {
    t.open_shift();
    t.add_item("crate", "Soda crate", 1000, true);
    t.add_item("soda", "Soda", 80, false);
    t.add_item("old-crate", "Old crate", 500, true, false);
    t.add_receipt_printer(true);
  }

  // Signs the cashier in again on each call with exactly the given permissions. By default the
  // void permission is held and there is no approval, so tests of other rules are not stopped by
  // the permission check.
  std::expected<deposit_ops::DepositRefund, errors::PosError> refund(
      const DepositRefundInput& input, std::set<std::string> permissions = {kVoidPermission},
      const std::optional<auth::Approval>& approval = std::nullopt) {
    return deposit_ops::refund_deposits(*t.till, t.cashier(std::move(permissions)), input, approval);
  }

  // What a refund leaves behind: refund rows, outbox rows, audit rows, print jobs.
  std::string traces() {
    // Reads as refunds|outbox|audit|print jobs: "1|1|1|0" is a refund without a slip, and
    // "0|0|0|0" means nothing was written.
    return t.row("SELECT (SELECT count(*) FROM deposit_refunds) || '|' || (SELECT count(*) FROM outbox) || '|' || "
                 "(SELECT count(*) FROM audit_log) || '|' || (SELECT count(*) FROM print_jobs)");
  }

  testing_support::CounterTill t;
};

TEST_F(DepositRefunds, RecordsTheRowMutationAuditAndSlip) {
  auto done = refund(crates(12'000));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const std::string& uuid = done->refund_uuid;
  EXPECT_EQ(uuid.size(), 36U);
  // 12 crates at 1000 cents each.
  EXPECT_EQ(done->amount_cents, 12'000);
  ASSERT_TRUE(done->print_job_uuid.has_value());
  EXPECT_EQ(done->to_json(), R"({"refund_uuid":")" + uuid + R"(","amount_cents":12000,"refund_method":"cash",)"
                                 R"("print_job_uuid":")" + *done->print_job_uuid + R"("})");

  // The quantity is stored in whole units, 12 and not 12000. The row must share its device_seq
  // with its outbox mutation, and the item's name is kept in the row itself.
  EXPECT_EQ(t.row("SELECT shift_uuid, item_uuid, item_name, quantity, unit_refund_cents, amount_cents, refund_method, "
                  "refund_reference IS NULL, staff_uuid, approved_by_staff_uuid IS NULL, "
                  "device_seq = (SELECT device_seq FROM outbox WHERE entity_uuid = d.uuid), device_seq > 0 "
                  "FROM deposit_refunds d WHERE uuid = '" + uuid + "'"),
            "shift-1|crate|Soda crate|12|1000|12000|cash|1|staff-1|1|1|1");
  // The time of the refund is not known beforehand, so it is read out of the payload and put into
  // the expected text. Its length of 20 fits a UTC time in whole seconds, YYYY-MM-DDTHH:MM:SSZ.
  const std::string payload = t.row("SELECT payload FROM outbox WHERE entity_uuid = '" + uuid + "'");
  const std::string occurred_at = nlohmann::json::parse(payload).at("occurred_at").get<std::string>();
  EXPECT_EQ(occurred_at.size(), 20U);
  // Compared as text, so the keys must stay in alphabetical order. The payload has the unit amount
  // and the quantity but no total.
  EXPECT_EQ(payload, R"({"catalogue_item_uuid":"crate","occurred_at":")" + occurred_at +
                         R"(","pos_shift_uuid":"shift-1","quantity":12,"refund_method":"cash","refund_reference":null,)"
                         R"("unit_refund_cents":1000,"uuid":")" + uuid + R"("})");
  // The mutation names the shift as the entity it depends on.
  EXPECT_EQ(t.row("SELECT kind, depends_on_entity_uuid, actor_staff_uuid FROM outbox WHERE entity_uuid = '" + uuid +
                  "'"),
            "deposit.refunded|shift-1|staff-1");
  EXPECT_EQ(t.row("SELECT staff_uuid, approved_by_staff_uuid IS NULL, subject_uuid, detail FROM audit_log "
                  "WHERE action = 'deposit_refunded'"),
            "staff-1|1|" + uuid + R"(|{"amount_cents":12000,"item_uuid":"crate","quantity":12,"refund_method":"cash"})");
  // The drawer pulse (ESC p) goes before the slip of a cash refund.
  EXPECT_EQ(t.row("SELECT kind, source_uuid, hex(substr(payload, 1, 2)) FROM print_jobs WHERE uuid = '" +
                  *done->print_job_uuid + "'"),
            "receipt|" + uuid + "|1B70");
}

// A crate costs 1000 cents, so the amount in cents happens to equal the thousandths: 12'000
// thousandths are 12 crates, or 12'000 cents. Both ends are covered, with 1 and 1000 units
// accepted and 0 and 1001 refused. 500 and 1'500 are half and one and a half crates, which must be
// refused and not rounded.
TEST_F(DepositRefunds, QuantityMustBeAWholeNumberFromOneToAThousand) {
  const struct {
    std::int64_t thousandths;
    std::optional<std::int64_t> amount;  // none: refused
  } cases[] = {{12'000, 12'000}, {1'000, 1'000},         {1'000'000, 1'000'000}, {500, std::nullopt},
               {0, std::nullopt}, {1'001'000, std::nullopt}, {-1'000, std::nullopt}, {1'500, std::nullopt}};
  for (const auto& c : cases) {
    auto done = refund(crates(c.thousandths));
    if (c.amount) {
      ASSERT_TRUE(done.has_value()) << c.thousandths << ": " << done.error().message();
      EXPECT_EQ(done->amount_cents, *c.amount) << c.thousandths;
    } else {
      ASSERT_FALSE(done.has_value()) << c.thousandths;
      EXPECT_EQ(done.error().code(), "deposit_quantity_invalid") << c.thousandths;
      EXPECT_EQ(done.error().message(), "enter a whole number of 1 to 1000");
    }
  }
}

// The caller gets back the method it asked for, MpesaStk, while the row and the payload both say
// "mpesa". The reference is stored without its surrounding spaces.
TEST_F(DepositRefunds, MpesaStkIsPaidBackAsMpesaWithoutTheDrawer) {
  auto done = refund(crates(2'000, PaymentMethod::MpesaStk, " QK12AB34CD "));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->refund_method, PaymentMethod::MpesaStk);
  const std::string uuid = done->refund_uuid;
  EXPECT_EQ(t.row("SELECT refund_method, refund_reference FROM deposit_refunds WHERE uuid = '" + uuid + "'"),
            "mpesa|QK12AB34CD");
  const auto payload = nlohmann::json::parse(t.row("SELECT payload FROM outbox WHERE entity_uuid = '" + uuid + "'"));
  EXPECT_EQ(payload.at("refund_method"), "mpesa");
  EXPECT_EQ(payload.at("refund_reference"), "QK12AB34CD");
  // A job is still queued for the slip, but it must not begin with the drawer pulse, as no cash is
  // handed out.
  EXPECT_NE(t.row("SELECT hex(substr(payload, 1, 2)) FROM print_jobs WHERE source_uuid = '" + uuid + "'"), "1B70");
}

TEST_F(DepositRefunds, OnlyCashAndMpesaArePaidBack) {
  // All else in the request is valid, so the method alone is refused.
  for (PaymentMethod method : {PaymentMethod::Card, PaymentMethod::Credit, PaymentMethod::Voucher}) {
    auto done = refund(crates(1'000, method));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code(), "deposit_refund_method_invalid");
    EXPECT_EQ(done.error().message(), "deposits are paid back in cash or M-Pesa");
  }
  EXPECT_EQ(traces(), "0|0|0|0");
}

// A cash refund may carry a reference too. One of 150 characters is cut to 100 and not refused,
// and one of nothing but spaces is stored as NULL.
TEST_F(DepositRefunds, ReferenceIsTrimmedAndCutToAHundredCharacters) {
  const std::string long_reference(150, 'R');
  const struct {
    std::optional<std::string> given;
    std::string stored;  // "null" for none
  } cases[] = {{"  CASH-7  ", "CASH-7"}, {long_reference, long_reference.substr(0, 100)}, {"   ", "null"}};
  for (const auto& c : cases) {
    auto done = refund(crates(1'000, PaymentMethod::Cash, c.given));
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(t.row("SELECT COALESCE(refund_reference, 'null') FROM deposit_refunds WHERE uuid = '" +
                    done->refund_uuid + "'"),
              c.stored);
  }
}

// The slip is built from the request, the item name and the amount alone, so it is compared block
// by block. 12'000 cents print as 120.00.
TEST(RefundSlip, ListsTheItemTheAmountAndHowItWasPaidBack) {
  deposit_ops::RefundRequest request;
  request.method = PaymentMethod::Cash;
  request.units = 12;
  request.staff_name = "Wanjiru";
  const Block head{Block::Text{.content = "DEPOSIT REFUND",
                               .align = Align::Centre,
                               .bold = true,
                               .double_height = true,
                               .double_width = true}};
  const auto row = [](std::string left, std::string right, bool bold = false) {
    return Block{Block::Columns{.left = std::move(left), .right = std::move(right), .bold = bold}};
  };
  const std::vector<Block> without_reference{head,
                                             row("Paid by", "Wanjiru"),
                                             Block{Block::Divider{}},
                                             row("Soda crate x 12", "120.00"),
                                             row("REFUND KES", "120.00", true),
                                             row("Paid back in", "Cash"),
                                             Block{Block::Feed{.lines = 3}},
                                             Block{Block::Cut{.partial = true}}};
  EXPECT_EQ(deposit_ops::refund_slip(request, "Soda crate", 12'000), without_reference);

  request.method = PaymentMethod::Mpesa;
  // A reference adds one row. Index 5 is the "Paid back in" row, and the new row goes in at 6,
  // directly after it and before the feed and the cut.
  request.reference = "QK12AB34CD";
  std::vector<Block> with_reference = without_reference;
  with_reference[5] = row("Paid back in", "M-Pesa");
  with_reference.insert(with_reference.begin() + 6, row("Reference", "QK12AB34CD"));
  EXPECT_EQ(deposit_ops::refund_slip(request, "Soda crate", 12'000), with_reference);
}

// Three ways through the permission check: an approval without the permission, the permission with
// a spare approval, and neither of them. The order matters for the audit queries, which expect a
// single refund at that point.
TEST_F(DepositRefunds, PermissionFromTheSessionOrTheManagersApproval) {
  const auth::Approval approval = t.approve(Permission::PointsVoid);
  auto approved = refund(crates(1'000), {}, approval);
  ASSERT_TRUE(approved.has_value()) << approved.error().message();
  EXPECT_EQ(t.row("SELECT approved_by_staff_uuid FROM deposit_refunds WHERE uuid = '" + approved->refund_uuid + "'"),
            "manager-1");
  EXPECT_EQ(t.row("SELECT approved_by_staff_uuid FROM audit_log WHERE action = 'deposit_refunded'"), "manager-1");
  // Using an approval writes a second audit row, manager_override, tied to the refund by its uuid.
  EXPECT_EQ(t.row("SELECT count(*) FROM audit_log WHERE action = 'manager_override' AND subject_uuid = '" +
                  approved->refund_uuid + "'"),
            "1");
  // The approval is used up by the refund, so it cannot cover a second one.
  EXPECT_FALSE(t.approval_open("appr-1"));

  // Held by the session: an approval handed along is neither used nor removed.
  const auth::Approval unused = t.approve(Permission::PointsVoid, "appr-2");
  auto held = refund(crates(1'000), {kVoidPermission}, unused);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(t.row("SELECT approved_by_staff_uuid IS NULL FROM deposit_refunds WHERE uuid = '" + held->refund_uuid +
                  "'"),
            "1");
  EXPECT_TRUE(t.approval_open("appr-2"));

  // Two refunds have gone through by now, so the counts are compared with this value and not with
  // zeros.
  const std::string before = traces();
  auto refused = refund(crates(1'000), {});
  ASSERT_FALSE(refused.has_value());
  const auto* needed = refused.error().get<errors::kinds::PermissionRequired>();
  ASSERT_NE(needed, nullptr) << refused.error().message();
  EXPECT_EQ(needed->permission, Permission::PointsVoid);
  EXPECT_EQ(refused.error().message(), "this needs PointsVoid");
  EXPECT_EQ(refused.error().serialize().at("permission"), "tenant.points.void");
  EXPECT_EQ(traces(), before);
}

// Switching the till off first lets one table cover all four cases. The three item cases pay in
// cash, which a switched-off till still allows, so they fail on the item. The M-Pesa case uses the
// valid crate, so it fails on the method.
TEST_F(DepositRefunds, RefusalsInsideTheTransactionKeepNothing) {
  t.exec("UPDATE device_state SET revoked_at = 5");
  const struct {
    const char* label;
    DepositRefundInput input;
    const char* code;
  } refused[] = {
      {"not a deposit item", of_item("soda"), "not_a_deposit_item"},
      {"inactive deposit item", of_item("old-crate"), "not_a_deposit_item"},
      {"unknown item", of_item("nothing"), "not_a_deposit_item"},
      {"M-Pesa on a switched-off till", crates(1'000, PaymentMethod::Mpesa), "revoked_cash_only"},
  };
  for (const auto& c : refused) {
    auto done = refund(c.input);
    ASSERT_FALSE(done.has_value()) << c.label;
    EXPECT_EQ(done.error().code(), c.code) << c.label;
    EXPECT_EQ(traces(), "0|0|0|0") << c.label;
  }
  // A switched-off till still pays back in cash.
  auto cash = refund(crates(1'000));
  ASSERT_TRUE(cash.has_value()) << cash.error().message();

  // Closes the shift after the cash refund has succeeded, so the same request now fails for want
  // of an open shift.
  t.exec("UPDATE shifts SET closed_at = 9");
  const std::string before = traces();
  auto no_shift = refund(crates(1'000));
  ASSERT_FALSE(no_shift.has_value());
  EXPECT_EQ(no_shift.error().code(), "no_open_shift");
  EXPECT_EQ(traces(), before);
}

// The refund itself does not need a printer: the row, mutation and audit are still written, and
// print_job_uuid is simply empty.
TEST_F(DepositRefunds, WithoutAReceiptPrinterNoJobIsQueued) {
  t.exec("DELETE FROM printers");
  auto done = refund(crates(3'000));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->print_job_uuid, std::nullopt);
  EXPECT_EQ(traces(), "1|1|1|0");
}

// The conditions are added one after another and not undone. The bootstrap mark is still missing
// in the last call, yet it reports migration_pending, so the migration check has to come before
// the bootstrap check.
TEST_F(DepositRefunds, NeedsALiveSessionAndAReadyTill) {
  // Holds the permission, so the unknown session uuid is what gets it refused.
  auth::Session stranger = t.cashier({kVoidPermission});
  stranger.session_uuid = "sess-unknown";
  auto expired = deposit_ops::refund_deposits(*t.till, stranger, crates(1'000), std::nullopt);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code(), "session_expired");

  t.exec("UPDATE device_state SET bootstrap_completed_at = NULL");
  auto not_ready = refund(crates(1'000));
  ASSERT_FALSE(not_ready.has_value());
  EXPECT_EQ(not_ready.error().code(), "not_bootstrapped");

  (*t.till->opened())->migration_pending = true;
  auto waiting = refund(crates(1'000));
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().code(), "migration_pending");
  EXPECT_EQ(traces(), "0|0|0|0");
}

}  // namespace
}  // namespace deposit_refunds_test
