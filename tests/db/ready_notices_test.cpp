/*
 * Exercises the notices that tell a waiter a dish is ready, from adding through listing and
 * marking seen to removal. A notice is identified by its order line: a second add for the same
 * line returns false and changes nothing until the first is removed. Listing does not mark
 * anything seen; that takes a separate call with the line uuids.
 */
#include "db/ready_notices.hpp"

#include <gtest/gtest.h>

#include "tests/support/kitchen_tickets_fixture.hpp"

namespace ready_notices_test {

namespace {

namespace ks = repo::kitchen_screen;
using testing_support::SENT_AT;

// Ticket, sale and table are the same for all notices. The values are matched to ReadyNotice by
// position, so a change in its field order must be followed here.
ks::ReadyNotice notice(std::string line, std::string waiter, std::int64_t created_at, std::string dish = "Ugali") {
  return {std::move(line), "t-1", "sale-1", std::move(waiter), "Table 4", std::move(dish), created_at};
}

class ReadyNotices : public testing_support::KitchenTicketsTest {
 protected:
  // Expects true, meaning a new notice was stored. Adding a line that already has one fails the
  // test here.
  void add(const ks::ReadyNotice& n) { ASSERT_EQ(ks::add_ready_notice(conn, n), true); }

  // Keeps the order in which the notices were returned, since the tests check that order.
  std::vector<std::string> unseen(std::string_view waiter) {
    auto got = ks::unseen_ready_notices(conn, waiter);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::string> out;
    for (const auto& n : got.value_or(std::vector<ks::ReadyNotice>{})) out.push_back(n.line_uuid);
    return out;
  }

  // Fails the test when the line has no notice. A notice not yet seen has a NULL here and gives
  // nullopt without a failure.
  std::optional<std::int64_t> seen_at(std::string_view line) {
    auto r = repo::query_one_row(
        conn, "SELECT seen_at FROM ready_notices WHERE line_uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); }, line);
    EXPECT_TRUE(r.has_value() && r->has_value()) << line;
    // The first value_or covers a failed query and the second a missing row, leaving the column's
    // own optional.
    return r.value_or(std::nullopt).value_or(std::nullopt);
  }
};

TEST_F(ReadyNotices, ALineGetsOneNoticeAndASecondAddChangesNothing) {
  const ks::ReadyNotice first = notice("line-1", "w-1", SENT_AT);
  EXPECT_EQ(ks::add_ready_notice(conn, first), true);
  ASSERT_TRUE(ks::mark_notice_seen(conn, {"line-1"}, SENT_AT + 5).has_value());

  // Waiter, time and dish all differ from the first notice, so overwriting any of them would show
  // in the stored text. The seen time is kept too, so the notice does not turn unseen again.
  EXPECT_EQ(ks::add_ready_notice(conn, notice("line-1", "w-2", SENT_AT + 9, "Pilau")), false);
  EXPECT_EQ(seen_at("line-1"), SENT_AT + 5);
  EXPECT_EQ(stored_text("SELECT waiter_staff_uuid || '|' || dish || '|' || created_at FROM ready_notices "
                        "WHERE line_uuid = ?1",
                        "line-1"),
            "w-1|Ugali|" + std::to_string(SENT_AT));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ready_notices"), 1);
}

TEST_F(ReadyNotices, AWaiterTakesTheirUnseenNoticesOldestFirst) {
  // Added latest first, so a list in insertion order would fail the check below.
  add(notice("line-late", "w-1", SENT_AT + 30));
  add(notice("line-early", "w-1", SENT_AT + 10));
  add(notice("line-seen", "w-1", SENT_AT + 20));
  add(notice("line-other", "w-2", SENT_AT + 15));
  ASSERT_TRUE(ks::mark_notice_seen(conn, {"line-seen"}, SENT_AT + 40).has_value());

  EXPECT_EQ(unseen("w-1"), (std::vector<std::string>{"line-early", "line-late"}));
  auto other = ks::unseen_ready_notices(conn, "w-2");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, std::vector<ks::ReadyNotice>{notice("line-other", "w-2", SENT_AT + 15)});
  EXPECT_TRUE(unseen("w-9").empty());

  // Taking them marks each seen, whatever it held before.
  ASSERT_TRUE(
      ks::mark_notice_seen(conn, {"line-early", "line-late", "line-seen", "line-none"}, SENT_AT + 50).has_value());
  EXPECT_TRUE(unseen("w-1").empty());
  // Marking again moves the time from +40 to +50. line-none has no notice and does not make the
  // call fail.
  EXPECT_EQ(seen_at("line-seen"), SENT_AT + 50);
  EXPECT_EQ(seen_at("line-other"), std::nullopt);
  // An empty list marks nothing, so line-early keeps +50 instead of taking SENT_AT.
  EXPECT_TRUE(ks::mark_notice_seen(conn, {}, SENT_AT).has_value());
  EXPECT_EQ(seen_at("line-early"), SENT_AT + 50);
}

TEST_F(ReadyNotices, RemovingNoticesFreesTheirLinesForANewNotice) {
  add(notice("line-1", "w-1", SENT_AT));
  add(notice("line-2", "w-1", SENT_AT + 1));
  add(notice("line-3", "w-1", SENT_AT + 2));
  // Again an unknown line is no error, and the empty list in the next call removes nothing, so
  // line-2 stays.
  ASSERT_TRUE(ks::remove_ready_notice(conn, {"line-1", "line-3", "line-none"}).has_value());
  ASSERT_TRUE(ks::remove_ready_notice(conn, {}).has_value());
  EXPECT_EQ(unseen("w-1"), std::vector<std::string>{"line-2"});
  // True shows that the line counts as new again once its notice is removed.
  EXPECT_EQ(ks::add_ready_notice(conn, notice("line-1", "w-1", SENT_AT + 3)), true);
}

}  // namespace

}  // namespace ready_notices_test
