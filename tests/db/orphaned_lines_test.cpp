/*
 * Checks the record of orphaned lines, from being recorded under a bill and a mutation to being
 * resolved. Each test writes through record and resolve, then reads the grouped view with open or
 * a single stored row with row. The times are small numbers passed in by the tests, so ordering
 * and the kept timestamps can be checked exactly.
 */
#include "db/orphaned_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/rows.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace orphaned_lines_test {

namespace {

namespace rr = repo::restaurant;
using Lines = std::vector<std::string>;
using rr::OrphanedLineGroup;

class OrphanedLines : public testing_support::TabsTest {
 protected:
  void record(std::string_view sale, std::string_view mutation, const Lines& lines, std::int64_t at) {
    auto r = rr::record_orphaned_line(conn, sale, mutation, lines, at);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  std::vector<OrphanedLineGroup> open() {
    auto groups = rr::open_orphaned_lines(conn);
    EXPECT_TRUE(groups.has_value()) << groups.error().message();
    return groups.value_or(std::vector<OrphanedLineGroup>{});
  }

  std::uint64_t resolve(const Lines& lines, std::int64_t at) {
    auto n = rr::resolve_orphaned_line(conn, lines, at);
    EXPECT_TRUE(n.has_value()) << n.error().message();
    // 99 is a count that no test expects, so a failed call cannot pass for a correct result.
    return n.value_or(99);
  }

  // (sale_uuid, mutation_uuid, created_at, resolved_at) of the line's row.
  using Row = std::tuple<std::string, std::string, std::int64_t, std::optional<std::int64_t>>;
  std::optional<Row> row(std::string_view line) {
    auto r = repo::query_one_row(
        conn, "SELECT sale_uuid, mutation_uuid, created_at, resolved_at FROM orphaned_lines WHERE line_uuid = ?1",
        [](const db::Statement& s) {
          return db::read_row<std::string, std::string, std::int64_t, std::optional<std::int64_t>>(s);
        },
        line);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // An unknown line is a normal outcome here and gives nullopt without a failure, which the
    // never-recorded check relies on.
    return r.value_or(std::nullopt);
  }
};

TEST_F(OrphanedLines, OpenLinesGroupByBillInTheOrderOfTheBillsEarliestRow) {
  EXPECT_TRUE(open().empty());
  record("bill-A", "m1", {"l1"}, 1);
  record("bill-B", "m2", {"l2"}, 2);
  record("bill-A", "m3", {"l3"}, 3);
  // Reuses m1 for the same bill: the group lists each mutation once but gains the new line. bill-A
  // stays first because its earliest row has time 1, although its latest comes after bill-B's.
  record("bill-A", "m1", {"l4"}, 4);
  EXPECT_EQ(open(), (std::vector<OrphanedLineGroup>{{"bill-A", {"m1", "m3"}, {"l1", "l3", "l4"}},
                                                    {"bill-B", {"m2"}, {"l2"}}}));
}

TEST_F(OrphanedLines, RowsOfOneTimeComeBySaleThenInTheOrderRecorded) {
  // With equal times the sale uuid decides between bills, so bill-Y precedes bill-Z. Within a bill
  // the recorded order holds: z-2, z-1, z-0, not sorted by name.
  record("bill-Z", "m1", {"z-2", "z-1"}, 5);
  record("bill-Y", "m2", {"y-1"}, 5);
  record("bill-Z", "m3", {"z-0"}, 5);
  EXPECT_EQ(open(), (std::vector<OrphanedLineGroup>{{"bill-Y", {"m2"}, {"y-1"}},
                                                    {"bill-Z", {"m1", "m3"}, {"z-2", "z-1", "z-0"}}}));
}

TEST_F(OrphanedLines, RecordingALineAgainKeepsItsFirstRowOpenOrResolved) {
  record("bill-A", "m1", {"l-resolved", "l-open"}, 10);
  ASSERT_EQ(resolve({"l-resolved"}, 20), 1u);

  // Lines already known keep their bill, mutation and time, and a resolved one is not reopened.
  // Only l-new gets a row, so the same call can safely be repeated with a longer list.
  record("bill-B", "m2", {"l-resolved", "l-open", "l-new"}, 30);
  // An empty list is accepted and adds no group.
  record("bill-C", "m3", {}, 40);
  EXPECT_EQ(row("l-resolved"), (Row{"bill-A", "m1", 10, 20}));
  EXPECT_EQ(row("l-open"), (Row{"bill-A", "m1", 10, std::nullopt}));
  EXPECT_EQ(row("l-new"), (Row{"bill-B", "m2", 30, std::nullopt}));
  EXPECT_EQ(open(), (std::vector<OrphanedLineGroup>{{"bill-A", {"m1"}, {"l-open"}}, {"bill-B", {"m2"}, {"l-new"}}}));
}

TEST_F(OrphanedLines, ResolvingCountsOnlyLinesThisCallResolved) {
  record("bill-A", "m1", {"l1", "l2"}, 10);
  EXPECT_EQ(resolve({}, 15), 0u);
  // The repeated l1 counts once and the unknown line not at all, giving 1.
  EXPECT_EQ(resolve({"l1", "l1", "never-recorded"}, 20), 1u);
  // l1 was resolved at 20 and keeps that time; only l2 is counted and gets 30.
  EXPECT_EQ(resolve({"l1", "l2"}, 30), 1u);
  EXPECT_EQ(row("l1"), (Row{"bill-A", "m1", 10, 20}));
  EXPECT_EQ(row("l2"), (Row{"bill-A", "m1", 10, 30}));
  EXPECT_EQ(row("never-recorded"), std::nullopt);
  EXPECT_TRUE(open().empty());
}

}  // namespace

}  // namespace orphaned_lines_test
