/*
 * Runs selling::void_sale against a till with a real database and checks what it leaves behind:
 * sale status, stock deltas, outbox mutation, audit entries, used approvals and the queued slip.
 * SetUp() stores one completed sale in an open shift and gives the till a cashier session; a test
 * then grants the void permission or opens an approval, calls void_it() and compares the one-line
 * summary from written(). The table of refusals at the end uses the same fixture: each case spoils
 * one condition, and the summary has to be the same before and after the call.
 */
#include "selling/void_sale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "db/shifts.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/shift_rows.hpp"

namespace void_sale_test {
namespace {

using testing_support::StaffTill;

constexpr const char* SALE = "0192f0a0-0000-7000-8000-0000000000s1";
constexpr const char* RECEIPT = "NRB-000042";

// Quantities are in thousandths. quantity is what was sold and stock_quantity what left the stock;
// the two differ when one sold unit holds several pieces, as 1000 against 24000 for a crate.
SaleLineRow line(std::string uuid, std::int64_t position, std::optional<std::string> item,
                 std::optional<std::string> variant, std::int64_t quantity, std::int64_t stock_quantity,
                 bool tracks_stock) {
  SaleLineRow l = testing_support::sample_line(SALE, uuid, position);
  l.item_uuid = std::move(item);
  l.variant_uuid = std::move(variant);
  // Clears links the sample row may carry, so that neither a sale unit nor a deposit line takes
  // part in these cases.
  l.item_unit_uuid.reset();
  l.deposit_for_line_uuid.reset();
  l.quantity = {quantity};
  l.stock_quantity = {stock_quantity};
  l.tracks_stock = tracks_stock;
  return l;
}

class VoidSale : public ::testing::Test {
 public:
  void SetUp() override {
    auto conn = t.connection();
    ASSERT_TRUE(repo::shifts::open(conn, testing_support::test_shift()).has_value());

    SaleRecord sale = testing_support::sample_sale(SALE, RECEIPT);
    // Ties the sale to the open shift: void_sale refuses it with sale_from_closed_shift once that
    // shift is closed, even if another one is open.
    sale.header.shift_uuid = "shift-1";
    // Only the first two lines may move stock. line-3 does not track stock, and line-4 has its
    // flag set but names no item, so the expected summaries list soap and soda alone.
    sale.lines = {
        line("line-1", 0, "soap", std::nullopt, 2000, 2000, true),
        // A crate of 24 sold as one unit: stock counts the bottles.
        line("line-2", 1, "soda", "soda-large", 1000, 24000, true),
        line("line-3", 2, "bag", std::nullopt, 1000, 1000, false),
        line("line-4", 3, std::nullopt, std::nullopt, 1000, 1000, true),
    };
    auto stored = repo::sales::insert_sale(conn, sale);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    // Soap already has a row at -2.000, which a void of 2000 thousandths brings to 0.000. Soda has
    // none, so the void must create the row, at 24.000. The default receipt printer is there for
    // the void slip.
    t.exec("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
           "VALUES ('soap', '', '10.000', 3, '-2.000');"
           "INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
           "supports_qr, role, is_default) VALUES ('p1', 'Counter', 'network', '127.0.0.1:9100', 80, 48, 'cp437', "
           "0, 'receipt', 1);");

    cashier.session_uuid = "sess-1";
    cashier.staff_uuid = "staff-1";
    cashier.staff_name = "Wanjiru";
    cashier.role = "cashier";
    cashier.started_at = time_util::now_ms();
    keep_session();
  }

  // void_sale does not rely on the session argument alone: once the till's own sessions are
  // cleared it answers session_expired, whatever permissions the argument holds. The till
  // therefore has to be given the session, and given it again after a change.
  void keep_session() {
    testing_support::keep_session(*t.till, cashier);
  }

  // The permission has to reach both the session passed to void_sale and, through keep_session(),
  // the one the till holds.
  void allow_void() {
    cashier.permissions.insert("tenant.points.void");
    keep_session();
  }

  // An approval of manager-1, open in the till as just issued.
  auth::Approval open_approval(Permission permission = Permission::PointsVoid) {
    return testing_support::open_approval(*t.till, "appr-1", permission);
  }

  // The lookup is done under the approvals' own lock, and a lock that cannot be taken counts as
  // not open. The uuid is the fixed one that open_approval() uses.
  bool approval_open() {
    auto guard = t.till->approvals.mutex.lock();
    return guard && t.till->approvals.value.contains("appr-1");
  }

  // The defaults make up a valid request by uuid without an approval, so a test names just the
  // argument it varies.
  std::expected<void, errors::PosError> void_it(std::string_view reference = SALE,
                                                std::string_view reason = "Wrong items",
                                                const std::optional<auth::Approval>& approval = std::nullopt) {
    return selling::void_sale(*t.till, cashier, reference, reason, approval);
  }

  // What a void writes, in one line: sale status, stock deltas, mutations, audit actions, print jobs.
  std::string written() {
    // The inner ORDER BY keeps soap ahead of soda in the joined text. An empty variant shows as
    // "soap/=0.000". The audit count covers both actions, so it is 1 when the cashier's own
    // permission is enough and 2 when a manager's approval adds its manager_override entry.
    return t.row("SELECT status FROM sales WHERE uuid = '" + std::string(SALE) + "'") + "; stock " +
           t.row("SELECT group_concat(item_uuid || '/' || variant_uuid || '=' || local_delta, ' ') FROM "
                 "(SELECT * FROM stock_levels ORDER BY item_uuid)") +
           "; outbox " + t.row("SELECT count(*) FROM outbox WHERE kind = 'sale.voided'") + "; audit " +
           t.row("SELECT count(*) FROM audit_log WHERE action IN ('sale_voided', 'manager_override')") +
           "; used " + t.row("SELECT count(*) FROM used_approvals") + "; jobs " +
           t.row("SELECT count(*) FROM print_jobs");
  }

  // For each text, whether the queued slip's bytes hold it: "1|0|...".
  std::string slip_shows(std::initializer_list<std::string> texts) {
    // The payload is a BLOB, so each text is cast to one and instr() compares bytes. The texts are
    // pasted into the SQL between single quotes and so must not contain one.
    std::string sql = "SELECT ";
    for (const auto& text : texts) {
      // "SELECT " is 7 characters long, so only the first text goes without a comma.
      if (sql.size() > 7) sql += ", ";
      sql += "instr(payload, CAST('" + text + "' AS BLOB)) > 0";
    }
    return t.row(sql + " FROM print_jobs");
  }

  StaffTill t;
  auth::Session cashier;
};

const std::string UNTOUCHED = "completed; stock soap/=-2.000; outbox 0; audit 0; used 0; jobs 0";

// The cashier's own permission comes first: an approval sent along stays open, nothing goes into
// used_approvals, and the slip names no approver.
TEST_F(VoidSale, CashierWithThePermissionVoidsWithoutUsingTheApproval) {
  allow_void();
  const auth::Approval sent = open_approval();
  // The blanks and the line break around the reason must be trimmed before it is written anywhere:
  // the sale, the outbox payload, the audit detail and the slip are all expected to hold the bare
  // text.
  auto got = void_it(SALE, "  Wrong items\n", sent);
  ASSERT_TRUE(got.has_value()) << got.error().message();

  EXPECT_EQ(written(), "voided; stock soap/=0.000 soda/soda-large=24.000; outbox 1; audit 1; used 0; jobs 1");
  EXPECT_EQ(t.row("SELECT status, void_reason, voided_by_staff_uuid, voided_at > 0 FROM sales"),
            "voided|Wrong items|staff-1|1");
  // The mutation has an entity uuid of its own; the sale's uuid appears as the entity it depends
  // on and inside the payload.
  EXPECT_EQ(t.row("SELECT entity_uuid != '" + std::string(SALE) +
                  "', depends_on_entity_uuid, actor_staff_uuid, payload FROM outbox WHERE kind = 'sale.voided'"),
            "1|" + std::string(SALE) + "|staff-1|{\"reason\":\"Wrong items\",\"sale_uuid\":\"" + SALE + "\"}");
  EXPECT_EQ(t.row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                  "WHERE action = 'sale_voided'"),
            "staff-1|NULL|" + std::string(SALE) + "|{\"reason\":\"Wrong items\",\"total_cents\":8850}");
  EXPECT_EQ(t.row("SELECT kind, source_uuid, status FROM print_jobs"), "void_slip|" + std::string(SALE) + "|queued");
  EXPECT_EQ(slip_shows({"Reason: Wrong items", "Cashier", "Wanjiru", "Approved by"}), "1|1|1|0");
  EXPECT_TRUE(approval_open());
}

// With an approval the sale is voided in the manager's name, while the outbox mutation and the
// audit entry keep the cashier as the one acting and the audit entry adds the manager as approver.
// The approval leaves the till's open ones and is recorded as used for this sale.
TEST_F(VoidSale, ManagerApprovalVoidsInTheManagersName) {
  const auth::Approval approval = open_approval();
  auto got = void_it(SALE, "Wrong items", approval);
  ASSERT_TRUE(got.has_value()) << got.error().message();

  EXPECT_EQ(written(), "voided; stock soap/=0.000 soda/soda-large=24.000; outbox 1; audit 2; used 1; jobs 1");
  EXPECT_EQ(t.row("SELECT voided_by_staff_uuid FROM sales"), "manager-1");
  EXPECT_EQ(t.row("SELECT approval_uuid, manager_staff_uuid, permission, used_for FROM used_approvals"),
            "appr-1|manager-1|tenant.points.void|" + std::string(SALE));
  EXPECT_EQ(t.row("SELECT staff_uuid, approved_by_staff_uuid FROM audit_log WHERE action = 'sale_voided'"),
            "staff-1|manager-1");
  EXPECT_EQ(t.row("SELECT actor_staff_uuid FROM outbox WHERE kind = 'sale.voided'"), "staff-1");
  EXPECT_EQ(slip_shows({"Approved by", "Otieno"}), "1|1");
  EXPECT_FALSE(approval_open());
}

// The reference may be a receipt number, but it has to be resolved before the writes: outbox,
// audit log and print job must all name the sale by its uuid.
TEST_F(VoidSale, ByReceiptNumberTheRecordsCarryTheSalesUuid) {
  allow_void();
  ASSERT_TRUE(void_it(RECEIPT).has_value());
  EXPECT_EQ(t.row("SELECT depends_on_entity_uuid, json_extract(payload, '$.sale_uuid') FROM outbox"),
            std::string(SALE) + "|" + SALE);
  EXPECT_EQ(t.row("SELECT subject_uuid FROM audit_log WHERE action = 'sale_voided'"), SALE);
  EXPECT_EQ(t.row("SELECT source_uuid FROM print_jobs"), SALE);
}

TEST_F(VoidSale, WakesThePrintWorker) {
  allow_void();
  ASSERT_TRUE(void_it().has_value());
  // Stays false, so the wait below cannot end through the stop flag.
  const std::atomic<bool> stop{false};
  const auto started = std::chrono::steady_clock::now();
  // The void has already finished here, so its wake must be remembered until somebody waits. If it
  // were lost, this call would last the full 5 seconds and break the 2 second limit.
  t.till->print_wake.wait_timeout(std::chrono::seconds(5), stop);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(VoidSale, FailureLateInTheBodyLeavesNothingWritten) {
  allow_void();
  // The trigger fails the audit insert inside the void. The status, stock and outbox changes must
  // not survive that, so they have to share one transaction with it.
  t.exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END;");
  auto got = void_it();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is<errors::kinds::Database>()) << got.error().message();
  EXPECT_EQ(written(), UNTOUCHED);
}

TEST_F(VoidSale, WaitsForTheDeviceGate) {
  allow_void();
  // Declared outside the block on purpose: the destructor of a future from std::async waits for
  // its task, so if it ran while the lock was still held, the test would hang.
  std::future<std::expected<void, errors::PosError>> voiding;
  {
    auto exclusive = t.till->sale_lock.lock();
    ASSERT_TRUE(exclusive.has_value());
    voiding = std::async(std::launch::async, [&] { return void_it(); });
    EXPECT_EQ(voiding.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  }
  EXPECT_TRUE(voiding.get().has_value());
}

TEST(VoidSaleWithoutDevice, IsNotEnrolled) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  // The empty session would be refused as well, so the code not_enrolled shows that the device is
  // checked first.
  auto got = selling::void_sale(*till, auth::Session{}, SALE, "Wrong items", std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "not_enrolled");
}

// One refused void: arrange changes the state left by SetUp(), the fields after it are the
// arguments of void_it(), and code is the expected error. Without arrange the cashier has no void
// permission.
struct Refusal {
  std::string label;
  std::function<void(VoidSale&, StaffTill&)> arrange{};
  std::string reference = SALE;
  std::string reason = "Wrong items";
  std::optional<Permission> approval{};  // of an approval sent along
  std::string code;
};

class VoidRefusal : public VoidSale, public ::testing::WithParamInterface<Refusal> {};

TEST_P(VoidRefusal, WritesNothingAndKeepsTheApproval) {
  const Refusal& c = GetParam();
  if (c.arrange) c.arrange(*this, t);
  const std::optional<auth::Approval> approval =
      c.approval ? std::optional(open_approval(*c.approval)) : std::nullopt;
  // Taken after arrange and after the approval is opened, because some cases write rows
  // themselves, such as an earlier void. Comparing with UNTOUCHED would fail for those.
  const std::string before = written();
  auto got = void_it(c.reference, c.reason, approval);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), c.code) << got.error().message();
  EXPECT_EQ(written(), before);
  if (c.approval) {
    EXPECT_TRUE(approval_open());
  }
}

// Has the signature of Refusal::arrange, so a case that needs nothing but the permission can name
// it directly.
void permitted(VoidSale& v, StaffTill&);

const Refusal REFUSALS[] = {
    {.label = "poisoned_gate",
     .arrange =
         [](VoidSale& v, StaffTill& t) {
           // The permission is granted first here and in the cases below, so that the condition
           // under test is the only ground for refusal.
           permitted(v, t);
           try {
             // The exception has to leave the block while the lock is held: that is what poisons
             // it, where an ordinary release would not.
             auto poison = t.till->sale_lock.lock();
             throw std::runtime_error("crash while holding the gate");
           } catch (const std::runtime_error&) {
           }
         },
     .code = "lock_poisoned"},
    {.label = "migration_pending",
     .arrange =
         [](VoidSale& v, StaffTill& t) {
           permitted(v, t);
           (*t.till->opened())->migration_pending = true;
         },
     .code = "migration_pending"},
    {.label = "session_ended",
     .arrange =
         [](VoidSale& v, StaffTill& t) {
           permitted(v, t);
           auto guard = t.till->sessions.mutex.lock();
           t.till->sessions.value.clear();
         },
     .code = "session_expired"},
    {.label = "no_permission_no_approval", .code = "permission_required"},
    {.label = "approval_for_another_permission", .approval = Permission::PosCashPayOut, .code = "approval_invalid"},
    {.label = "blank_reason", .arrange = permitted, .reason = " \t\n ", .code = "reason_required"},
    {.label = "blank_reason_with_approval",
     .reason = "  ",
     .approval = Permission::PointsVoid,
     .code = "reason_required"},
    {.label = "unknown_sale", .arrange = permitted, .reference = "NRB-999999", .code = "sale_not_found"},
    {.label = "sale_already_voided",
     .arrange =
         [](VoidSale& v, StaffTill& t) {
           permitted(v, t);
           auto conn = t.connection();
           // Voids the sale straight through the repository, so the call under test is the second
           // void and meets a sale that is no longer completed.
           ASSERT_TRUE(repo::sales::void_sale(conn, SALE, 5000, "Earlier", "staff-1").has_value());
         },
     .code = "sale_already_voided"},
    {.label = "no_open_shift",
     .arrange =
         [](VoidSale& v, StaffTill& t) {
           permitted(v, t);
           t.exec("UPDATE shifts SET closed_at = 5000");
         },
     .code = "sale_from_closed_shift"},
    {.label = "sale_of_an_earlier_shift",
     .arrange =
         [](VoidSale&, StaffTill& t) {
           // Closes the sale's shift and opens another, so a shift is open but not the right one.
           // The approval is for the right permission, which shows that a manager's leave does not
           // reach back into a closed shift.
           t.exec("UPDATE shifts SET closed_at = 5000");
           auto shift = testing_support::test_shift();
           shift.uuid = "shift-2";
           shift.device_seq = 2;
           shift.opened_at = 6000;
           auto conn = t.connection();
           ASSERT_TRUE(repo::shifts::open(conn, shift).has_value());
         },
     .approval = Permission::PointsVoid,
     .code = "sale_from_closed_shift"},
    {.label = "sale_with_a_return",
     .arrange =
         [](VoidSale& v, StaffTill& t) {
           permitted(v, t);
           // A stored return header that names the sale is enough to block the void; the return is
           // inserted with an empty list.
           SaleReturnRow header;
           header.uuid = "ret-1";
           header.original_sale_uuid = SALE;
           header.receipt_number = "T01-R000001";
           header.receipt_counter = 1;
           header.device_seq = 9;
           header.shift_uuid = "shift-1";
           header.staff_uuid = "staff-1";
           header.reason = "Damaged";
           header.refund_cents = 1000;
           header.refund_method = pricing::PaymentMethod::Cash;
           header.created_at = 6000;
           auto conn = t.connection();
           ASSERT_TRUE(repo::sales::insert_return(conn, header, {}).has_value());
         },
     .code = "sale_has_returns"},
};

void permitted(VoidSale& v, StaffTill&) { v.allow_void(); }

// The label becomes part of the test name, and gtest takes only letters, digits and underscores
// there, with no name used twice.
INSTANTIATE_TEST_SUITE_P(Cases, VoidRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.label; });

}  // namespace
}  // namespace void_sale_test
