/*
 * Runs the shift and cash event queries against a real migrated database, one for each test.
 * Records built by the helpers go in through the repository calls and come back through
 * whole-record comparisons, so a column that is dropped, swapped or changed by accident shows up.
 * Results have two layers: the outer one fails on a database or JSON error, the inner optional is
 * empty when no row matches. Raw SQL is used where a test needs a state the repository calls would
 * not write, or has to see the stored form itself.
 */
#include "db/shifts.hpp"

#include <gtest/gtest.h>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace shifts = repo::shifts;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// The closing fields, was_blind, version and synced_at keep their defaults. Tests also use the
// result as the expected row after open, so those defaults have to equal what a freshly opened
// shift reads back as.
shifts::Shift open_shift(std::string uuid, std::int64_t opened_at) {
  shifts::Shift s;
  s.uuid = std::move(uuid);
  s.device_seq = 7;
  s.staff_uuid = "staff-1";
  s.opened_at = opened_at;
  s.opening_float_cents = 10'000;
  s.float_source = "safe";
  return s;
}

// Every optional column is filled, and the three staff columns hold three different uuids, so a
// statement that binds two of them in the wrong order cannot pass.
shifts::CashEvent cash_event(std::string uuid, std::string shift_uuid) {
  shifts::CashEvent e;
  e.uuid = std::move(uuid);
  e.shift_uuid = std::move(shift_uuid);
  e.device_seq = 9;
  e.kind = "pay_out";
  e.amount_cents = 1'250;
  e.reason = "Milk for the staff room";
  e.pay_out_purpose = "expense";
  e.expense_category_uuid = "cat-supplies";
  e.service_staff_uuid = "staff-3";
  e.staff_uuid = "staff-1";
  e.approved_by_staff_uuid = "staff-2";
  e.created_at = 1'700'000'123'000;
  return e;
}

class ShiftsRepo : public ::testing::Test {
 protected:
  // Reports a failed read or a missing row as a test failure and then returns a default Shift. The
  // fatal ASSERT macros need a void function, so EXPECT is used and the caller carries on.
  shifts::Shift stored(std::string_view uuid) {
    auto s = shifts::by_uuid(conn, uuid);
    // The streamed part is evaluated only when the expectation fails, so error() is never asked of
    // a result that holds a value.
    EXPECT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE(s.has_value() && s->has_value()) << uuid;
    return s.has_value() && s->has_value() ? **s : shifts::Shift{};
  }

  // Closes with 12'000 cents counted against 12'800 expected, no breakdown and no note. A failing
  // ASSERT here leaves only this helper; the calling test goes on.
  void close_shift(std::string_view uuid, std::int64_t closed_at) {
    ASSERT_TRUE(shifts::close(conn, uuid, closed_at, 12'000, 12'800, std::nullopt, std::nullopt, false, "staff-2")
                    .has_value());
  }

  // Has to stand before conn: the connection's initializer takes its path from dir, and members
  // are destroyed in reverse order, so the database is closed before the directory object goes.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(ShiftsRepo, OpenStoresAnOpenShiftWhateverClosingFieldsTheRecordHolds) {
  auto s = open_shift("shift-1", 1'000);
  s.was_blind = true;
  s.closed_at = 5;
  s.counted_cash_cents = 6;
  s.expected_cash_cents = 7;
  s.count_breakdown = nlohmann::json::object({{"50", 1}});
  s.closing_note = "note";
  s.closed_by_staff_uuid = "staff-9";
  s.z_report_number = 8;
  s.version = 9;
  s.synced_at = 10;
  ASSERT_TRUE(shifts::open(conn, s).has_value());

  // Of all the extra values set above, was_blind alone may survive. The closing fields, Z report
  // number, version 9 and sync time must all be ignored by open.
  auto expected = open_shift("shift-1", 1'000);
  expected.was_blind = true;
  EXPECT_EQ(stored("shift-1"), expected);
}

TEST_F(ShiftsRepo, AbsentShiftsAreNoError) {
  auto none = shifts::current(conn);
  // The outer result has to hold a value even though nothing was found; callers tell "no shift"
  // from "the query failed" by this difference.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto missing = shifts::by_uuid(conn, "no-such-shift");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ShiftsRepo, CurrentIsTheNewestOpenShift) {
  ASSERT_TRUE(shifts::open(conn, open_shift("older", 1'000)).has_value());
  ASSERT_TRUE(shifts::open(conn, open_shift("newer", 2'000)).has_value());
  // Has the latest opened_at of the three, so a query that only sorted by opening time and forgot
  // to leave out closed shifts would return this one.
  ASSERT_TRUE(shifts::open(conn, open_shift("newest-but-closed", 3'000)).has_value());
  close_shift("newest-but-closed", 4'000);

  auto current = shifts::current(conn);
  ASSERT_TRUE(current.has_value());
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->uuid, "newer");

  // With both remaining shifts closed the table still has three rows, yet current has to come back
  // empty.
  close_shift("newer", 5'000);
  close_shift("older", 5'000);
  current = shifts::current(conn);
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->has_value());
}

TEST_F(ShiftsRepo, CloseWritesTheCountOnceAndRaisesTheVersion) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  // The keys are deliberately out of order. nlohmann::json keeps object keys sorted as strings,
  // which fixes the order of the stored text checked below.
  const nlohmann::json breakdown = {{"1000", 10}, {"50", 4}, {"100", 3}};
  ASSERT_TRUE(shifts::close(conn, "shift-1", 9'000, 10'500, 10'450, breakdown, std::string("short by nothing"),
                            true, "staff-2")
                  .has_value());

  auto expected = open_shift("shift-1", 1'000);
  expected.closed_at = 9'000;
  expected.counted_cash_cents = 10'500;
  expected.expected_cash_cents = 10'450;
  expected.count_breakdown = breakdown;
  expected.closing_note = "short by nothing";
  expected.was_blind = true;
  expected.closed_by_staff_uuid = "staff-2";
  // Closing raises the version by one from the value a newly opened row has, here to 2.
  expected.version = 2;
  EXPECT_EQ(stored("shift-1"), expected);

  // Reads the column as raw text, because comparing parsed JSON objects would not reveal their key
  // order or spacing.
  auto text = repo::query_one_row(
      conn, "SELECT count_breakdown FROM shifts WHERE uuid = 'shift-1'",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); });
  ASSERT_TRUE(text.has_value() && text->has_value());
  // Keys sort as text and not as numbers: "100" is a prefix of "1000" and comes first, and both
  // come before "50" because '1' is less than '5'.
  EXPECT_EQ(**text, R"({"100":3,"1000":10,"50":4})");

  // A second close, even with other values, leaves the first one standing.
  ASSERT_TRUE(
      shifts::close(conn, "shift-1", 9'999, 1, 2, std::nullopt, std::nullopt, false, "staff-3").has_value());
  // The whole row is compared, so this also proves that the ignored close reported success without
  // raising the version past 2.
  EXPECT_EQ(stored("shift-1"), expected);
}

TEST_F(ShiftsRepo, CloseWithoutBreakdownOrNoteStoresNull) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  close_shift("shift-1", 2'000);
  const auto s = stored("shift-1");
  EXPECT_FALSE(s.count_breakdown.has_value());
  EXPECT_FALSE(s.closing_note.has_value());
}

TEST_F(ShiftsRepo, BreakdownThatCannotBeWrittenFailsBeforeAnyWrite) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  // These two bytes are not valid UTF-8, and dump() throws on such a string by default. The
  // exception must reach the caller as a dberr::Json value instead of escaping from close.
  const nlohmann::json bad = {{"note", std::string("\xff\xfe")}};
  auto closed = shifts::close(conn, "shift-1", 2'000, 1, 1, bad, std::nullopt, false, "staff-2");
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().is<db::dberr::Json>()) << closed.error().message();
  // The row still equals a newly opened one, so the breakdown has to be turned into text before
  // the update runs.
  EXPECT_EQ(stored("shift-1"), open_shift("shift-1", 1'000));
}

TEST_F(ShiftsRepo, StoredBreakdownThatIsNotJsonReadsAsAbsent) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  // Plants a cut-off JSON object directly. Reading it must cost only the breakdown; the rest of
  // the shift still loads, or stored would report a failure.
  ASSERT_TRUE(conn.execute("UPDATE shifts SET count_breakdown = '{\"50\":' WHERE uuid = 'shift-1'").has_value());
  EXPECT_FALSE(stored("shift-1").count_breakdown.has_value());
}

TEST_F(ShiftsRepo, ColumnOfTheWrongStorageTypeFailsTheRead) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  // SQLite accepts text in an integer column that is not strict when the text does not look like a
  // number, so the update succeeds and the mismatch appears only on reading.
  ASSERT_TRUE(conn.execute("UPDATE shifts SET opened_at = 'yesterday' WHERE uuid = 'shift-1'").has_value());
  auto s = shifts::by_uuid(conn, "shift-1");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is<db::dberr::Sqlite>());
  // This is the only open shift, so current reads the same damaged row. It must report the error
  // and not answer that no shift is open.
  EXPECT_FALSE(shifts::current(conn).has_value());
}

TEST_F(ShiftsRepo, UpdatesByKeySetTheirColumnAndIgnoreMissingShifts) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  close_shift("shift-1", 2'000);
  ASSERT_TRUE(shifts::set_z_report_number(conn, "shift-1", 41).has_value());
  ASSERT_TRUE(shifts::mark_synced(conn, "shift-1", 3'000).has_value());
  const auto s = stored("shift-1");
  EXPECT_EQ(s.z_report_number, 41);
  EXPECT_EQ(s.synced_at, 3'000);
  // Still the 2 left by closing: neither numbering the report nor marking the shift synced counts
  // as a new version.
  EXPECT_EQ(s.version, 2);

  // An update that matches no row is a success for all three calls, so their result does not tell
  // a caller whether the shift exists.
  EXPECT_TRUE(shifts::set_z_report_number(conn, "no-such-shift", 1).has_value());
  EXPECT_TRUE(shifts::mark_synced(conn, "no-such-shift", 1).has_value());
  EXPECT_TRUE(shifts::close(conn, "no-such-shift", 1, 1, 1, std::nullopt, std::nullopt, false, "s").has_value());
}

TEST_F(ShiftsRepo, NextZReportNumberFollowsTheHighestNumberOfAnyShift) {
  auto next = shifts::next_z_report_number(conn);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1);

  // A shift without a Z report number must not move the sequence, so the next number stays 1.
  ASSERT_TRUE(shifts::open(conn, open_shift("unnumbered", 1'000)).has_value());
  next = shifts::next_z_report_number(conn);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1);

  // Numbers held out of opening order, one of them by a shift that is still open.
  const std::int64_t numbers[] = {3, 1, 4, 2};
  // Gives shift-0 to shift-3, opened at 2'000 to 2'003, the numbers 3, 1, 4 and 2.
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const std::string uuid = "shift-" + std::to_string(i);
    ASSERT_TRUE(shifts::open(conn, open_shift(uuid, 2'000 + static_cast<std::int64_t>(i))).has_value());
    ASSERT_TRUE(shifts::set_z_report_number(conn, uuid, numbers[i]).has_value());
  }
  next = shifts::next_z_report_number(conn);
  ASSERT_TRUE(next.has_value());
  // The highest number is 4, held by shift-2, so the next is 5. Going by the last opened shift,
  // which holds 2, would give 3 and use a number twice.
  EXPECT_EQ(*next, 5);
}

TEST_F(ShiftsRepo, CashEventStoresAllItsColumns) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  const auto full = cash_event("event-1", "shift-1");
  // Leaves every optional field and both counters at their defaults, to check that absent values
  // are stored as NULL and read back as absent.
  shifts::CashEvent bare;
  bare.uuid = "event-2";
  bare.shift_uuid = "shift-1";
  bare.kind = "no_sale";
  bare.staff_uuid = "staff-1";
  ASSERT_TRUE(shifts::insert_cash_event(conn, full).has_value());
  ASSERT_TRUE(shifts::insert_cash_event(conn, bare).has_value());

  // SELECT * returns the columns in table order, so the type list and the tuple below have to
  // follow that order. A migration that adds or moves a column of cash_events needs both changed.
  auto stmt = conn.prepare("SELECT * FROM cash_events ORDER BY uuid");
  ASSERT_TRUE(stmt.has_value());
  auto rows = db::collect_rows<std::string, std::string, std::int64_t, std::string, std::int64_t,
                               std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>, std::string, std::optional<std::string>, std::int64_t>(
      *stmt);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& e = i == 0 ? full : bare;
    EXPECT_EQ((*rows)[i], std::make_tuple(e.uuid, e.shift_uuid, e.device_seq, e.kind, e.amount_cents, e.reason,
                                          e.pay_out_purpose, e.expense_category_uuid, e.service_staff_uuid,
                                          e.staff_uuid, e.approved_by_staff_uuid, e.created_at));
  }
}

TEST_F(ShiftsRepo, ConstraintsAreRefusedAsDatabaseErrors) {
  ASSERT_TRUE(shifts::open(conn, open_shift("shift-1", 1'000)).has_value());
  ASSERT_TRUE(shifts::insert_cash_event(conn, cash_event("event-1", "shift-1")).has_value());

  auto bad_source = open_shift("shift-2", 2'000);
  bad_source.float_source = "pocket";
  struct Case {
    const char* what;
    std::expected<void, db::DbError> result;
  };
  // Takes the event by value and alters the copy, so each case differs from a valid event in one
  // respect and can be refused for that reason alone.
  auto with = [](shifts::CashEvent e, auto change) {
    change(e);
    return e;
  };
  // All the calls run while this array is being built, from top to bottom; the loop afterwards
  // only looks at the collected results.
  const Case cases[] = {
      {"unknown float source", shifts::open(conn, bad_source)},
      {"duplicate shift", shifts::open(conn, open_shift("shift-1", 3'000))},
      {"event of a missing shift", shifts::insert_cash_event(conn, cash_event("event-2", "no-such-shift"))},
      {"duplicate event", shifts::insert_cash_event(conn, cash_event("event-1", "shift-1"))},
      {"unknown kind", shifts::insert_cash_event(
                           conn, with(cash_event("event-3", "shift-1"), [](auto& e) { e.kind = "refund"; }))},
      {"unknown pay-out purpose",
       shifts::insert_cash_event(
           conn, with(cash_event("event-4", "shift-1"), [](auto& e) { e.pay_out_purpose = "lunch"; }))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_TRUE(c.result.error().is<db::dberr::Sqlite>()) << c.what;
  }
  auto shift_count = repo::query_one_row(conn, "SELECT count(*) FROM shifts", [](const db::Statement& s) {
    return db::read_column<std::int64_t>(s, 0);
  });
  auto event_count = repo::query_one_row(conn, "SELECT count(*) FROM cash_events", [](const db::Statement& s) {
    return db::read_column<std::int64_t>(s, 0);
  });
  // A failed query becomes an empty optional here, which is unequal to 1, so it fails the check
  // without touching a missing value. The one row is the valid one from the start of the test.
  EXPECT_EQ(shift_count.value_or(std::nullopt), 1);
  EXPECT_EQ(event_count.value_or(std::nullopt), 1);
}

TEST_F(ShiftsRepo, SaleNeedsItsShift) {
  // Written as plain SQL because the rule belongs to the table. SQLite enforces foreign keys only
  // on connections where they are switched on, and by default they are off.
  auto inserted = conn.execute(
      "INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
      "status, subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, "
      "reward_discount_cents, prices_include_tax, total_cents, paid_cents, change_cents, catalogue_seq_used, "
      "priced_offline, created_at) "
      "VALUES ('sale-1', 'R-1', 1, 1, 'no-such-shift', 'staff-1', 'completed', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0)");
  ASSERT_FALSE(inserted.has_value());
  EXPECT_TRUE(inserted.error().is<db::dberr::Sqlite>());
}

}  // namespace
