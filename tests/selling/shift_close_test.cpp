// The X report of the open shift and the counted close with its Z report, held migrations and backup.
#include "selling/shift_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/backup.hpp"
#include "tests/selling/shift_fixture.hpp"

namespace shift_close_test {
namespace {

using shift_fixture::code_of;
using Breakdown = std::map<std::string, std::int64_t>;

CashCount count_of(std::int64_t cents, std::optional<std::string> note = std::nullopt,
                   std::optional<Breakdown> breakdown = std::nullopt) {
  // CashCount takes the breakdown before the note, while this helper takes the note first because
  // more tests need it.
  return CashCount{cents, std::move(breakdown), std::move(note)};
}

class CloseShift : public shift_fixture::ShiftTest {
 protected:
  std::expected<shift_reports::ShiftReport, errors::PosError> close(const CashCount& count) {
    return shift_ops::close_shift(*till, cashier(), count);
  }
  // Gives the error code, or "closed" on success, in which case the shift really has been closed.
  std::string refusal(const auth::Session& by, const CashCount& count) {
    auto closed = shift_ops::close_shift(*till, by, count);
    return closed ? "closed" : code_of(closed.error());
  }
  // True when exactly one shift is open.
  bool is_open() { return row("SELECT count(*) FROM shifts WHERE closed_at IS NULL") == "1"; }
  // A listing that fails counts as no backups, so a test expecting one still fails.
  std::size_t shift_close_backups() {
    auto listed = backup::list_backups(device_dir / "backups", backup::BackupReason::ShiftClose);
    return listed ? listed->size() : 0;
  }
  // A shift whose expected cash is `expected` (float 10000 and one cash sale).
  std::string shift_expecting(std::int64_t expected) {
    // For 150000 the float supplies 10000 and a cash sale the other 140000. The sale's id is
    // fixed, so a second call in one test needs the earlier sale deleted first.
    const std::string uuid = open_shift(10000);
    add_sale(uuid, "sale-1", expected - 10000, {{"cash", expected - 10000}});
    return uuid;
  }
};

TEST_F(CloseShift, AShiftFromOpenToZReport) {
  // Turns blind cash-up off, so that the cashier's own reports may show the expected cash.
  business(R"({"name": "Corner Cafe", "pos_blind_cash_up": false})");
  const std::string uuid = open_shift(10000);
  add_sale(uuid, "sale-1", 50000, {{"cash", 30000}, {"card", 20000}});
  ASSERT_TRUE(shift_ops::record_cash_event(*till, cashier(),
                                           {shift_ops::CashEventKind::Drop, 15000, {}, {}, {}, {}}, std::nullopt)
                  .has_value());
  ASSERT_TRUE(shift_ops::record_cash_event(
                  *till, cashier(), {shift_ops::CashEventKind::PayIn, 2000, std::string("change"), {}, {}, {}},
                  std::nullopt)
                  .has_value());
  add_cash_refund(uuid, 1000);
  // Comes to 26000. The 20000 paid by card is left out because it never reaches the drawer, the
  // pay-in adds to it, and the refund and the drop take from it.
  const std::int64_t expected = 10000 + 30000 + 2000 - 1000 - 15000;

  // The X report is a reading in the middle of the shift: it prints, but has no counted cash and
  // leaves the shift open.
  auto x = shift_ops::x_report(*till, cashier());
  ASSERT_TRUE(x.has_value()) << x.error().message();
  EXPECT_EQ(x->kind, "x");
  EXPECT_EQ(x->expected_cash_cents, expected);
  EXPECT_EQ(x->counted_cash_cents, std::nullopt);
  ASSERT_TRUE(x->print_job_uuid.has_value());
  EXPECT_TRUE(job_prints("x_report", "Shift summary"));
  EXPECT_TRUE(is_open());

  // The breakdown matches the count: 26 * 1000 + 15 * 20 = 26300, which is 300 over the expected
  // 26000. The spaces around the note are there to show that it is trimmed.
  auto z = close(count_of(expected + 300, std::string(" two coins found "), Breakdown{{"1000", 26}, {"20", 15}}));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(z->kind, "close");
  EXPECT_EQ(z->sale_count, 1);
  EXPECT_EQ(z->tenders, (std::map<std::string, std::int64_t>{{"card", 20000}, {"cash", 30000}}));
  EXPECT_EQ(z->expected_cash_cents, expected);
  EXPECT_EQ(z->counted_cash_cents, expected + 300);
  EXPECT_EQ(z->over_short_cents, 300);
  EXPECT_EQ(z->shift.z_report_number, 1);
  // Stays empty when cashiers close their own shift; a name appears when somebody else does it.
  EXPECT_EQ(z->shift.closed_by_staff_name, std::nullopt);
  ASSERT_TRUE(z->shift.closed_at.has_value());

  // Closing raises the row's version to 2, while the queued message below still carries 1, the
  // version the close was made against.
  EXPECT_EQ(row("SELECT counted_cash_cents, expected_cash_cents, count_breakdown, closing_note, closed_by_staff_uuid, "
                "version, z_report_number FROM shifts"),
            std::to_string(expected + 300) + "|" + std::to_string(expected) +
                R"(|{"1000":26,"20":15}|two coins found|staff-1|2|1)");
  EXPECT_EQ(setting("shift.saved_count." + uuid), std::nullopt);

  const std::string closed = mutation("shift.closed");
  // The first 36 characters are the mutation's own uuid, which must differ from the shift's. The
  // next 38 are the shift's uuid between two bars.
  EXPECT_NE(closed.substr(0, 36), uuid);
  EXPECT_EQ(closed.substr(36, 38), "|" + uuid + "|");
  const nlohmann::json p = payload("shift.closed");
  // The closing time comes from the clock, so it is copied from the payload into the expected
  // value, and its length is checked separately.
  EXPECT_EQ(p, nlohmann::json::parse(R"({"shift_uuid": ")" + uuid + R"(", "counted_cash_cents": )" +
                                     std::to_string(expected + 300) +
                                     R"(, "counted_breakdown": {"1000": 26, "20": 15}, "blind": false,
                                         "note": "two coins found", "version": 1, "closed_at": )" +
                                     p["closed_at"].dump() + "}"));
  EXPECT_EQ(p["closed_at"].get<std::string>().size(), 20u);

  EXPECT_TRUE(job_prints("z_report", "Shift closed Z0001"));
  EXPECT_EQ(z->print_job_uuid, row("SELECT uuid FROM print_jobs WHERE kind = 'z_report'"));
  // The close also takes a backup filed under its own reason, and the empty flag below shows that
  // no failure was recorded.
  EXPECT_EQ(shift_close_backups(), 1u);
  EXPECT_EQ(row("SELECT COALESCE(diagnostics_flag, '-') FROM device_state"), "-");

  auto after = shift_ops::x_report(*till, cashier());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(code_of(after.error()), "no_open_shift");
}

TEST_F(CloseShift, ACountOffByMoreThanTheThresholdIsKeptUntilANoteComes) {
  business(R"({"pos": {"short_note_threshold_cents": 500}})");
  const std::string uuid = shift_expecting(150000);

  // The count is 600 short of 150000, over the threshold of 500, and has no note. The breakdown
  // does not add up to the count, and is kept as given.
  auto refused = close(count_of(149400, std::nullopt, Breakdown{{"500", 1}, {"1000", 1}, {"20", 1}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "count_needs_note");
  EXPECT_EQ(refused.error().message(), "the count is saved; add a note about it before the shift closes");
  EXPECT_TRUE(is_open());
  // The keys are in text order, so "1000" comes before "20" and "500".
  EXPECT_EQ(setting("shift.saved_count." + uuid),
            R"({"counted_cash_cents":149400,"breakdown":{"1000":1,"20":1,"500":1},"note":null})");
  auto saved = shift_ops::saved_shift_count(*till);
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->counted_cash_cents, 149400);
  // A count held back for a note must not leave the till or print, as the shift is still open.
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'shift.closed'"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM print_jobs WHERE kind = 'z_report'"), "0");

  // A recount cannot replace the first count; only the note is added.
  EXPECT_EQ(code_of(close(count_of(150000)).error()), "count_needs_note");
  // This call brings 150000 along with the note, yet the close uses the first count of 149400 and
  // its breakdown. The cashier cannot adjust the figure after learning that it was off.
  auto z = close(count_of(150000, std::string("gave change twice")));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(z->counted_cash_cents, 149400);
  EXPECT_EQ(z->over_short_cents, std::nullopt);  // blind shift, no permission to see it
  EXPECT_EQ(row("SELECT counted_cash_cents, closing_note, count_breakdown FROM shifts"),
            R"(149400|gave change twice|{"1000":1,"20":1,"500":1})");
  EXPECT_EQ(payload("shift.closed")["counted_cash_cents"], 149400);
  // The saved count goes with the close, since it is kept per shift and has served its purpose.
  EXPECT_EQ(setting("shift.saved_count." + uuid), std::nullopt);
}

TEST_F(CloseShift, WhenANoteIsNeeded) {
  struct Case {
    std::string settings;
    std::int64_t counted;
    std::optional<std::string> note;
    std::string outcome;
  };
  // The expected cash is 150000. A difference of exactly 500 passes either way, while 501 over or
  // 600 short needs a note, and a note of spaces does not count as one. A threshold of 0 asks for
  // a note on any difference. With no threshold, or a negative one, even a count of 0 closes
  // without a note.
  const Case cases[] = {
      {R"({"pos": {"short_note_threshold_cents": 500}})", 149400, std::string("miscount"), "closed"},
      {R"({"pos": {"short_note_threshold_cents": 500}})", 149500, std::nullopt, "closed"},
      {R"({"pos": {"short_note_threshold_cents": 500}})", 150500, std::nullopt, "closed"},
      {R"({"pos": {"short_note_threshold_cents": 500}})", 150501, std::nullopt, "count_needs_note"},
      {R"({"pos": {"short_note_threshold_cents": 500}})", 149400, std::string("   "), "count_needs_note"},
      {R"({"pos_over_short_note_cents": 0})", 150001, std::nullopt, "count_needs_note"},
      {R"({})", 0, std::nullopt, "closed"},
      {R"({"pos_short_note_threshold_cents": -1})", 1, std::nullopt, "closed"},
  };
  for (const Case& c : cases) {
    // Refused cases leave an open shift and a saved count behind, and the sale's id is reused, so
    // these tables are emptied before each case. Payments go before the sales they belong to.
    exec("DELETE FROM sale_payments; DELETE FROM sales; DELETE FROM local_settings; DELETE FROM shifts;");
    business(c.settings);
    shift_expecting(150000);
    EXPECT_EQ(refusal(cashier(), count_of(c.counted, c.note)), c.outcome) << c.settings << " " << c.counted;
  }
}

TEST_F(CloseShift, OnlyTheCashierOrAManagerCloses) {
  open_shift();
  EXPECT_EQ(refusal(session_of(shift_fixture::kOtherCashier), count_of(10000)), "shift_belongs_to_another");
  EXPECT_TRUE(is_open());
  // The person is checked before the count is stored, so a stranger's attempt cannot fix the
  // figure for the rightful cashier.
  EXPECT_EQ(setting("shift.saved_count." + row("SELECT uuid FROM shifts")), std::nullopt);

  auto z = shift_ops::close_shift(*till, manager(), count_of(10000));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(z->shift.closed_by_staff_name, "Otieno");
  EXPECT_EQ(z->expected_cash_cents, 10000);  // the manager may see it
  // The printed report names both the shift's cashier and the person who closed it.
  EXPECT_TRUE(job_prints("z_report", "Amina, closed by Otieno"));
}

TEST_F(CloseShift, ANegativeCountIsRefusedAndZeroIsACount) {
  open_shift(0);
  // The refusal must come without closing the shift, so that a proper count can follow.
  EXPECT_EQ(refusal(cashier(), count_of(-1)), "amount_invalid");
  EXPECT_TRUE(is_open());
  // An empty drawer is a real result: the shift began with a float of 0 and sold nothing.
  EXPECT_EQ(refusal(cashier(), count_of(0)), "closed");
}

TEST_F(CloseShift, ABlindShiftKeepsTheExpectedCashFromItsCashier) {
  shift_expecting(25000);
  auto z = close(count_of(24000));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_TRUE(z->shift.blind);
  EXPECT_EQ(z->expected_cash_cents, std::nullopt);
  EXPECT_EQ(z->over_short_cents, std::nullopt);
  EXPECT_EQ(z->counted_cash_cents, 24000);
  // The database keeps the expected 25000 and the fact that the shift was blind, so the shortfall
  // of 1000 can still be worked out later. It is withheld from the cashier's answer and from the
  // printed report.
  EXPECT_EQ(row("SELECT expected_cash_cents, was_blind FROM shifts"), "25000|1");
  EXPECT_FALSE(job_prints("z_report", "Expected cash"));
}

TEST_F(CloseShift, ZNumbersCountTheClosesOfThisTill) {
  // The older shift holds number 6 although it is the one closed row here. The next close gets 7,
  // so numbers continue from the stored one and are not a count of rows, which would give 2.
  exec("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, closed_at, "
       "was_blind, z_report_number) VALUES ('old-shift', 1, 'staff-1', 9999999999999, 0, 'drawer', 9999999999999, 1, "
       "6)");
  open_shift();
  auto z = close(count_of(10000));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(z->shift.z_report_number, 7);
  // On paper the number is padded to four digits.
  EXPECT_TRUE(job_prints("z_report", "Shift closed Z0007"));
}

TEST_F(CloseShift, AFailedBackupStillAnswersTheZReport) {
  open_shift();
  // Puts a plain file where the backup folder belongs, so that the backup cannot be written.
  std::filesystem::remove_all(device_dir / "backups");
  std::ofstream(device_dir / "backups") << "not a folder";

  auto z = close(count_of(10000));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  // The close stands although the backup failed. The failure is reported through the device flag
  // and an event instead of the return value.
  EXPECT_FALSE(is_open());
  EXPECT_EQ(row("SELECT diagnostics_flag FROM device_state"), "backup_failed");
  const auto kinds = event_kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "backup_failed"), kinds.end());
}

TEST_F(CloseShift, PendingMigrationsWaitForTheCloseAndThenRun) {
  open_shift();
  // Keeps the opened device at hand, so that its flag can be set here and read again after the
  // close.
  const auto device = *till->opened();
  device->migration_pending = true;
  auto refused = shift_ops::open_shift(*till, cashier(), 0, "drawer", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "migration_pending");
  // Waiting migrations stop new shifts, but the running one can still be reported on and closed.
  EXPECT_TRUE(shift_ops::x_report(*till, cashier()).has_value());

  EXPECT_EQ(refusal(cashier(), count_of(10000)), "closed");
  // The close has run the migrations and cleared the flag, which is what lets the next shift open.
  EXPECT_FALSE(device->migration_pending.load());
  EXPECT_TRUE(shift_ops::open_shift(*till, cashier(), 0, "drawer", std::nullopt).has_value());
}

// The shift is closed before the held migrations run: their failure leaves them pending, not the close refused.
TEST_F(CloseShift, FailingHeldMigrationsStillAnswerTheZReport) {
  open_shift();
  const auto device = *till->opened();
  ASSERT_TRUE(device->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // Moves SQLite's schema number far ahead, which makes the held migrations fail when the close
    // starts them.
    if (auto set = conn.execute_batch("PRAGMA user_version = 999999"); !set)
      return std::unexpected(errors::PosError::from_db_error(set.error()));
    return {};
  }));
  device->migration_pending = true;

  auto z = close(count_of(10000));
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_FALSE(is_open());
  // The flag survives the failure, so opening another shift stays refused until the migrations
  // succeed.
  EXPECT_TRUE(device->migration_pending.load());
  EXPECT_EQ(code_of(shift_ops::open_shift(*till, cashier(), 0, "drawer", std::nullopt).error()), "migration_pending");
}

TEST_F(CloseShift, NothingToReportOrCloseWithoutAnOpenShift) {
  EXPECT_EQ(refusal(cashier(), count_of(100)), "no_open_shift");
  EXPECT_EQ(code_of(shift_ops::x_report(*till, cashier()).error()), "no_open_shift");
  // Saved counts are keyed by the shift's uuid, and a close attempted without a shift must not
  // leave one behind.
  EXPECT_EQ(row("SELECT count(*) FROM local_settings WHERE key LIKE 'shift.saved_count.%'"), "0");
}

}  // namespace
}  // namespace shift_close_test
