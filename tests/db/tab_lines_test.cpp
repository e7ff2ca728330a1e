/*
 * Exercises storing, reading, moving, marking and deleting bill lines against a database seeded
 * with two bills. Lines go in through the fixture, the repository functions change them, and the
 * helpers read them back, turning a failed call into a test failure plus a fallback value. Raw SQL
 * steps in where a test needs a stored value seen or set exactly as the column holds it. Tests
 * that expect an error call the repository directly, because the helpers would report it as a
 * failure.
 */
#include "db/tab_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/rows.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace {

namespace rr = repo::restaurant;

class TabLines : public testing_support::TabsTest {
 protected:
  // The bills have to exist before any line is added, because a line that names an unknown bill is
  // refused.
  void SetUp() override {
    TabsTest::SetUp();
    add_bill(bill("sale-1", "R-0001"));
    add_bill(bill("sale-2", "R-0002"));
  }

  std::optional<TabLine> read(std::string_view uuid) {
    auto l = rr::tab_line(conn, uuid);
    // The message is built only when the check fails, so error() is not called on a result that
    // holds a value.
    EXPECT_TRUE(l.has_value()) << l.error().message();
    return l.value_or(std::nullopt);
  }

  // (uuid, position) of the bill's lines as listed.
  std::vector<std::pair<std::string, std::int64_t>> listed(std::string_view sale) {
    auto lines = rr::tab_lines(conn, sale);
    EXPECT_TRUE(lines.has_value()) << lines.error().message();
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& l : lines.value_or(std::vector<TabLine>{})) out.emplace_back(l.uuid, l.position);
    return out;
  }

  // Reads the column as text, because a parsed Quantity would hide how many decimals were written.
  std::string stored_quantity(std::string_view uuid) {
    auto q = repo::query_one_row(
        conn, "SELECT quantity FROM tab_lines WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, uuid);
    EXPECT_TRUE(q.has_value() && q->has_value());
    return q.value_or(std::nullopt).value_or("");
  }

  std::int64_t next_position(std::string_view sale) {
    auto p = rr::next_line_position(conn, sale);
    EXPECT_TRUE(p.has_value());
    // -1 cannot pass for a real answer here, since an empty bill already gives 0.
    return p.value_or(-1);
  }
};

TEST_F(TabLines, LineReadsBackWithEveryFieldAndNoArrivalTime) {
  TabLine l = line("line-1", "sale-1", 3);
  l.parent_line_uuid = "line-dish";
  l.deposit_for_line_uuid = "line-bottle";
  l.item_uuid = "item-1";
  l.variant_uuid = "variant-1";
  l.modifier_uuid = "modifier-1";
  l.quantity = pricing::Quantity{2500};
  l.discount_cents = 100;
  l.charged_cents = 1150;
  l.note = "no chilli";
  l.seat = 2;
  l.course = 1;
  l.sent_at = 1'714'577'600'000;
  l.package_name = "Harusi menu";
  l.awaiting_confirmation = true;
  l.quantity_fixed = true;
  add_line(l);
  EXPECT_EQ(read("line-1"), l);
  EXPECT_EQ(read("line-unknown"), std::nullopt);

  auto arrived =
      repo::query_one_row(conn, "SELECT arrived_at FROM tab_lines WHERE uuid = 'line-1'",
                          [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); });
  // Three layers are unwrapped: the query result, the row and the column. The row must exist
  // first, so that the empty optional left at the end means a NULL column and not a missing line.
  ASSERT_TRUE(arrived.has_value() && arrived->has_value());
  EXPECT_EQ(**arrived, std::nullopt);
}

TEST_F(TabLines, QuantitiesAreStoredWithThreeDecimalsByInsertAndBySetAmounts) {
  struct Case {
    std::int64_t thousandths;
    const char* text;
  };
  // -250 is the telling case: its whole part is 0, so the minus sign has to be written separately
  // to get "-0.250".
  const Case cases[] = {{1500, "1.500"},  {1, "0.001"},      {0, "0.000"},
                        {-250, "-0.250"}, {-1000, "-1.000"}, {12000, "12.000"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string inserted = "inserted-" + std::to_string(n);
    // The increment comes after both names are built, so they share a number while the position is
    // one higher: the first pass makes inserted-0 and changed-0 at position 1.
    const std::string changed = "changed-" + std::to_string(n++);
    TabLine l = line(inserted, "sale-1", n);
    l.quantity = pricing::Quantity{c.thousandths};
    add_line(l);
    add_line(line(changed, "sale-1", n));
    ASSERT_TRUE(rr::set_line_amounts(conn, changed, pricing::Quantity{c.thousandths}, 30, 70).has_value());
    EXPECT_EQ(stored_quantity(inserted), c.text);
    EXPECT_EQ(stored_quantity(changed), c.text);
  }
}

TEST_F(TabLines, SetAmountsChangesOnlyQuantityDiscountAndCharge) {
  TabLine l = line("line-1", "sale-1", 0);
  l.note = "well done";
  l.sent_at = 5;
  add_line(l);
  ASSERT_TRUE(rr::set_line_amounts(conn, "line-1", pricing::Quantity{3000}, 150, 1350).has_value());
  // The expected line is the original with just these three fields replaced, so a lost note or
  // sent_at would break the comparison.
  l.quantity = pricing::Quantity{3000};
  l.discount_cents = 150;
  l.charged_cents = 1350;
  EXPECT_EQ(read("line-1"), l);
  // Success does not prove that a line was changed: an unknown uuid is no error.
  EXPECT_TRUE(rr::set_line_amounts(conn, "line-unknown", pricing::Quantity{1000}, 0, 0).has_value());
}

TEST_F(TabLines, StoredQuantityThatIsNoNumberReadsAsOne) {
  struct Case {
    const char* stored;
    std::int64_t thousandths;
  };
  // Fallback is one unit, 1000 thousandths, also for a number too large for 64 bits. Surrounding
  // spaces are ignored, and a fourth decimal is rounded: 1.2345 is 1234.5 thousandths and becomes
  // 1235.
  const Case cases[] = {{"abc", 1000}, {"", 1000}, {" 2.5 ", 2500}, {"1.2345", 1235}, {"99999999999999999999", 1000}};
  add_line(line("line-1", "sale-1", 0));
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.execute("UPDATE tab_lines SET quantity = ?1 WHERE uuid = 'line-1'", c.stored).has_value());
    auto l = read("line-1");
    ASSERT_TRUE(l.has_value()) << c.stored;
    EXPECT_EQ(l->quantity.thousandths, c.thousandths) << '"' << c.stored << '"';
  }
}

TEST_F(TabLines, StoredValueOfTheWrongTypeFailsTheReadAndTheWholeList) {
  add_line(line("line-1", "sale-1", 0));
  add_line(line("line-2", "sale-1", 1));
  // SQLite keeps text it cannot convert even in a numeric column, so the update succeeds and the
  // mismatch shows only on reading.
  sql("UPDATE tab_lines SET seat = 'window' WHERE uuid = 'line-2'");
  auto one = rr::tab_line(conn, "line-2");
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().is<db::dberr::Sqlite>());
  // line-1 is still readable, but the list fails as a whole instead of leaving out line-2.
  auto all = rr::tab_lines(conn, "sale-1");
  ASSERT_FALSE(all.has_value());
  EXPECT_TRUE(all.error().is<db::dberr::Sqlite>());
}

TEST_F(TabLines, LinesComeByPositionThenInInsertionOrder) {
  add_line(line("x", "sale-1", 2));
  add_line(line("z", "sale-1", 1));
  add_line(line("y", "sale-1", 1));
  add_line(line("other", "sale-2", 0));
  // z and y share position 1, and z comes first because it was inserted first, not by its uuid.
  EXPECT_EQ(listed("sale-1"), (std::vector<std::pair<std::string, std::int64_t>>{{"z", 1}, {"y", 1}, {"x", 2}}));
  EXPECT_TRUE(listed("sale-unknown").empty());
}

TEST_F(TabLines, NextPositionIsOnePastTheHighestOrZero) {
  EXPECT_EQ(next_position("sale-1"), 0);
  add_line(line("a", "sale-1", 0));
  add_line(line("b", "sale-1", 1));
  add_line(line("c", "sale-1", 5));
  // Gaps are not filled: positions 0, 1 and 5 give 6, where counting the lines would give 3.
  EXPECT_EQ(next_position("sale-1"), 6);
  EXPECT_EQ(next_position("sale-2"), 0);
}

TEST_F(TabLines, MovedLinesFollowTheTargetsLinesInListOrderAndAnUnknownUuidLeavesAGap) {
  add_line(line("a", "sale-1", 7));
  add_line(line("b", "sale-1", 0));
  add_line(line("stays", "sale-1", 1));
  add_line(line("t0", "sale-2", 0));
  add_line(line("t3", "sale-2", 3));

  // Numbering starts after the target's highest position, 3: a gets 4, the unknown uuid uses up 5,
  // and b gets 6. The old positions, 7 and 0, play no part.
  ASSERT_TRUE(rr::move_tab_line(conn, {"a", "line-unknown", "b"}, "sale-2").has_value());
  EXPECT_EQ(listed("sale-2"),
            (std::vector<std::pair<std::string, std::int64_t>>{{"t0", 0}, {"t3", 3}, {"a", 4}, {"b", 6}}));
  EXPECT_EQ(listed("sale-1"), (std::vector<std::pair<std::string, std::int64_t>>{{"stays", 1}}));

  add_bill(bill("sale-3", "R-0003"));
  // An empty target starts at 0, and the order of the given list decides, so b now precedes a.
  ASSERT_TRUE(rr::move_tab_line(conn, {"b", "a"}, "sale-3").has_value());
  EXPECT_EQ(listed("sale-3"), (std::vector<std::pair<std::string, std::int64_t>>{{"b", 0}, {"a", 1}}));
}

TEST_F(TabLines, ALineCannotNameAnUnknownBill) {
  add_line(line("a", "sale-1", 0));
  auto inserted = rr::insert_tab_line(conn, line("b", "sale-unknown", 0));
  ASSERT_FALSE(inserted.has_value());
  EXPECT_TRUE(inserted.error().is<db::dberr::Sqlite>());
  auto moved = rr::move_tab_line(conn, {"a"}, "sale-unknown");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().is<db::dberr::Sqlite>());
  // A line uuid is unique across all bills: a is on sale-1, so it cannot be inserted on sale-2
  // either.
  auto duplicate = rr::insert_tab_line(conn, line("a", "sale-2", 0));
  EXPECT_FALSE(duplicate.has_value());
}

TEST_F(TabLines, MarkingSentKeepsTheFirstSentTime) {
  TabLine sent = line("sent", "sale-1", 0);
  sent.sent_at = 100;
  add_line(sent);
  add_line(line("unsent", "sale-1", 1));
  // The unknown uuid in the middle does not stop the call, so the line after it is still marked.
  ASSERT_TRUE(rr::mark_line_sent(conn, {"sent", "line-unknown", "unsent"}, 200).has_value());
  EXPECT_EQ(read("sent")->sent_at, 100);
  EXPECT_EQ(read("unsent")->sent_at, 200);
}

TEST_F(TabLines, DeleteRemovesTheListedLinesAndAnEmptyListRunsNoStatement) {
  add_line(line("a", "sale-1", 0));
  add_line(line("b", "sale-1", 1));
  add_line(line("c", "sale-1", 2));
  ASSERT_TRUE(rr::delete_tab_line(conn, {"c", "line-unknown", "a"}).has_value());
  EXPECT_EQ(listed("sale-1"), (std::vector<std::pair<std::string, std::int64_t>>{{"b", 1}}));

  // Without the table any statement would fail.
  sql("DROP TABLE tab_lines");
  EXPECT_TRUE(rr::delete_tab_line(conn, {}).has_value());
  // Confirms that the table is really gone, which gives the success of the empty list its meaning.
  EXPECT_FALSE(rr::delete_tab_line(conn, {"b"}).has_value());
}

}  // namespace
